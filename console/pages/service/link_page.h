// "Link Settings": the cabinets linked with this one, this cabinet's ID, and a warning
// while another cabinet uses the same ID. It reads the shell's link view (the active
// cabinets' IDs, this cabinet's ID and the conflict flag in the context) and renews it
// every frame; the page cannot be left while the conflict lasts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/menu/action_items.h"
#include "console/menu/menu_page.h"

namespace krv::console {

struct consoleContext;

inline constexpr const char* kLinkTitle = "Link Settings";
inline constexpr const char* kConflictText = "Cabinet ID Conflict.";
inline constexpr const char* kNotLinkedText = "Cabinet is not linked.";
inline constexpr const char* kNetworkSetupTool = "C:\\Drivers\\lanconfig\\lanconfig.exe";
inline constexpr int32_t kMaxCabinetId = 8;
inline constexpr int32_t kMaxDeveloperCabinetId = 16;
inline constexpr uint32_t kConflictBlinkMs = 1500;
inline constexpr uint32_t kConflictBlinkBit = 0x80;  // 128 ms on, 128 ms off
inline constexpr Rgb kConflictColor = rgb(192, 64, 64);
inline constexpr Rgb kConflictDarkColor = rgb(48, 16, 16);
inline constexpr Rgb kLinkCountColor = rgb(192, 192, 192);
inline constexpr Rgb kLocalCabinetColor = rgb(63, 255, 63);
inline constexpr Rgb kCabinetColor = rgb(127, 127, 127);
inline constexpr int kCabinetRowWidth = 599;
inline constexpr Rect kConflictBox{20, 350, 620, 380};
inline constexpr Rect kLinkCountBox{20, 300, 620, 320};
inline constexpr int kCabinetBoxTop = 320;
inline constexpr int kCabinetBoxBottom = 350;

class linkPage;

// "Exit Menu" of the link page: leaves only while there is no conflict; during one it
// restarts the blink.
class exitLinkPage : public menuItem {
 public:
  exitLinkPage(std::string label, linkPage& page);
  void refresh(bool) override {}
  bool handleInput(const ButtonStates& buttons, bool isCurrent) override;

 private:
  linkPage& linkPage_;
};

// One cabinet box as drawn.
struct cabinetBox {
  int32_t id = 0;
  Rect rect;
  Rgb color;
};

class linkPage : public menuPage {
 public:
  linkPage(menuStack* stack, consoleContext& context);

  void handleInput(const ButtonStates& buttons) override;
  void draw(menuStyle& style) override;

  // The blink starts again now.
  void restartBlink();
  uint32_t blinkStart() const { return blinkStart_; }
  bool conflict() const;
  // What the page shows now: the count line, the boxes and the conflict text's colour.
  std::string countLine() const;
  std::vector<cabinetBox> boxes() const;
  Rgb conflictColor() const;

 private:
  static void setCabinetId(int32_t value, void* page);
  void renewLinkView();

  consoleContext& context_;
  uint32_t blinkStart_ = 0;
};

}  // namespace krv::console
