// A text face for the console's drawing contexts. The console asks for faces by the
// names its pages use; the font table maps them to the faces installed here
// ("MS Sans Serif" -> DejaVu Sans, "Elite" -> Courier Prime, else DejaVu Sans Mono).
#pragma once

#include <string>

typedef struct _PangoFontDescription PangoFontDescription;

namespace krv::console {

struct FontSpec {
  std::string face;        // the name the page asks for ("MS Sans Serif", "Elite")
  int pixelHeight = 16;    // character height (em size) in pixels
  int weight = 400;        // 400 normal, 700 bold
  bool fixedPitch = false; // every character the same width
};

class Font {
 public:
  explicit Font(const FontSpec& spec);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  const FontSpec& spec() const { return spec_; }
  // The fontconfig family list actually asked for ("DejaVu Sans").
  const std::string& families() const { return families_; }
  PangoFontDescription* description() const { return description_; }
  // The family fontconfig actually picks for this font on this machine.
  std::string resolvedFamily() const;

 private:
  FontSpec spec_;
  std::string families_;
  PangoFontDescription* description_;
};

// The installed family list used for a face name (with the generic fallback).
std::string installedFamiliesFor(const FontSpec& spec);

}  // namespace krv::console
