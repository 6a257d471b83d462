/*
 * Turns a FontSpec into a Pango font description that a DrawContext can select. The face name is
 * first mapped to a list of families, then size and weight are brought into range; the Font owns
 * the description until it is destroyed. resolvedFamily asks Pango which family that description
 * really loads.
 */
#include "console/display/font.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>

namespace krv::console {
namespace {

struct FaceMapping {
  const char* face;
  const char* families;
};

// Faces the console's pages name, and what draws them on this machine.
constexpr FaceMapping kFaceTable[] = {
    {"MS Sans Serif", "DejaVu Sans"},
    {"Elite", "Courier Prime,DejaVu Sans Mono"},
};

bool sameName(const std::string& a, const char* b) {
  std::string lb(b);
  // Sizes are compared first because std::equal is given no end for the second string.
  return a.size() == lb.size() &&
         std::equal(a.begin(), a.end(), lb.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char can hold.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Pango tries comma-separated families in order. "elite" matches the table whatever its case; an
// unknown fixed-pitch "Foo" becomes "Foo,DejaVu Sans Mono".
std::string installedFamiliesFor(const FontSpec& spec) {
  for (const auto& m : kFaceTable)
    if (sameName(spec.face, m.face)) return m.families;
  // Unknown faces: let fontconfig find the name, else a face of the right pitch.
  return spec.face + (spec.fixedPitch ? ",DejaVu Sans Mono" : ",DejaVu Sans");
}

Font::Font(const FontSpec& spec) : spec_(spec), families_(installedFamiliesFor(spec)) {
  description_ = pango_font_description_new();
  pango_font_description_set_family(description_, families_.c_str());
  // A height of 0 or less becomes 1 pixel.
  pango_font_description_set_absolute_size(description_, std::max(1, spec.pixelHeight) * PANGO_SCALE);
  pango_font_description_set_weight(description_, static_cast<PangoWeight>(std::clamp(spec.weight, 100, 1000)));
}

Font::~Font() { pango_font_description_free(description_); }

std::string Font::resolvedFamily() const {
  // The default map belongs to Pango and is not released here, unlike the context and font.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFont* font = pango_font_map_load_font(map, context, description_);
  std::string family;
  if (font) {
    PangoFontDescription* d = pango_font_describe(font);
    // The name points into d, so it is copied before d is freed; without a font the result stays
    // empty.
    if (const char* f = pango_font_description_get_family(d)) family = f;
    pango_font_description_free(d);
    g_object_unref(font);
  }
  g_object_unref(context);
  return family;
}

}  // namespace krv::console
