// The page that shows the error record when the console opens: an error can only be
// dismissed by entering the console (TEST); a notice or warning by any button, which
// leaves the console unless the press entered it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/menu/menu_page.h"

namespace krv::console {

struct consoleContext;

inline constexpr size_t kErrorMessageMax = 511;
inline constexpr int kErrorMessageTop = 80;
// A line too wide for the screen is shrunk to fit between these margins, as the menu's
// labels are (the glyphs' overhang stays on the screen).
inline constexpr int kErrorMessageMargin = 8;
inline constexpr int kErrorPromptTop = 420;
inline constexpr int kErrorSecondPromptTop = 440;
inline constexpr Rgb kErrorMessageColor = rgb(192, 192, 192);
inline constexpr const char* kPromptAnyButton = "Press any button to continue.";
inline constexpr const char* kPromptTest = "Press Test to enter Operator Console.";

// The message's rows: cut at each "\n"; a final "\n" adds no row.
std::vector<std::string> errorMessageLines(const std::string& message);

class errorPage : public menuPage {
 public:
  // Reads context.consoleRequested every frame (a TEST press sets it in the frame it
  // is pressed).
  errorPage(menuStack* stack, consoleContext& context);

  void handleInput(const ButtonStates& buttons) override;
  void draw(menuStyle& style) override;
  // Takes the error record and clears it, so each problem is shown once.
  void onEnter() override;
  void onLeave() override {}

  uint32_t code() const { return code_; }
  const std::string& message() const { return message_; }
  // The prompts drawn under the message for the current state.
  std::vector<std::string> prompts() const;

 private:
  consoleContext& context_;
  uint32_t code_ = 0;
  std::string message_;
};

}  // namespace krv::console
