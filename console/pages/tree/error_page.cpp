/*
 * Shows the pending error record and decides how the operator gets past it. onEnter() takes the
 * record into code_ and message_, and the other methods work from that copy. handleInput() and
 * prompts() also look at context_.consoleRequested on each call, so the way out and the prompts
 * change as soon as the console is requested.
 */
#include "console/pages/tree/error_page.h"

#include "common/error_record.h"
#include "console/menu/menu_stack.h"
#include "console/menu/menu_style.h"
#include "console/menu/shrink_text.h"
#include "console/pages/tree/console_context.h"

namespace krv::console {

std::vector<std::string> errorMessageLines(const std::string& message) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < message.size()) {
    size_t end = message.find('\n', pos);
    if (end == std::string::npos) end = message.size();
    lines.push_back(message.substr(pos, end - pos));
    // Stepping past the newline keeps empty rows and drops a final one: "a\n\nb" gives "a", "" and
    // "b", while "a\n" gives just "a" because pos then equals the size.
    pos = end + 1;
  }
  return lines;
}

errorPage::errorPage(menuStack* stack, consoleContext& context) : menuPage(stack, "Notice"), context_(context) {
  showBitmap_ = false;
}

void errorPage::onEnter() {
  message_.clear();
  code_ = getError(&message_);
  if (message_.size() > kErrorMessageMax) message_.resize(kErrorMessageMax);
  setError(0, nullptr);
  if (code_ & kErrorFlagError) title_ = "Error";
  else if (code_ & kErrorFlagWarning) title_ = "Warning";
  else title_ = "Notice";
  menuPage::onEnter();
}

void errorPage::handleInput(const ButtonStates& buttons) {
  bool anyPressed = false;
  for (int b = 0; b < 4; ++b) anyPressed = anyPressed || buttons.pressed(b);
  // An error ignores every button until the console is requested, and other codes wait for a
  // press. With code 0 there is nothing to show, so the page goes away without one.
  if (code_ != 0 && (((code_ & kErrorFlagError) && !context_.consoleRequested) || !anyPressed)) return;
  if (!stack_) return;
  if (context_.consoleRequested) {
    stack_->popPage();  // reveals the pages below
    return;
  }
  // Leave the console without entering it; each pop shortens the stack, and on the
  // last page popPage sets the result.
  while (stack_->result() != kConsoleLeave) stack_->popPage();
}

std::vector<std::string> errorPage::prompts() const {
  const bool notice = (code_ & kErrorFlagNotice) != 0;
  std::vector<std::string> out;
  out.push_back(context_.consoleRequested || notice ? kPromptAnyButton : kPromptTest);
  // A notice offers both ways on until the console is requested; after that the any-button prompt
  // stands alone.
  if (!context_.consoleRequested && notice) out.push_back(kPromptTest);
  return out;
}

void errorPage::draw(menuStyle& style) {
  DrawContext* dc = style.drawContext();
  if (!dc) return;
  const int width = style.width(), height = style.height();

  dc->setFont(&style.titleFont());
  dc->setBackColor(kBlack);
  dc->setBackgroundMode(BackgroundMode::kOpaque);
  dc->setTextColor(kErrorMessageColor);
  const std::vector<std::string> lines = errorMessageLines(message_);
  for (size_t k = 0; k < lines.size(); ++k) {
    const int top = kErrorMessageTop + kItemRowHeight * int(k);
    if (top >= height) break;
    // An empty line draws nothing but still uses up its row, which keeps paragraphs apart.
    if (lines[k].empty()) continue;
    // A line wider than the screen is shrunk to fit inside the margins rather than cut
    // at both edges; a line that fits is drawn centred on the whole row as before.
    const Rect row{0, top, width, top + kItemRowHeight};
    const unsigned format = kTextCenter | kTextTop | kTextSingleLine;
    const Rect inside{kErrorMessageMargin, top, width - kErrorMessageMargin, top + kItemRowHeight};
    if (dc->measureText(lines[k], row, format).width() <= inside.width()) {
      dc->drawText(lines[k], row, format);
    } else {
      drawShrinkingText(*dc, lines[k], inside, format);
    }
  }

  dc->setFont(&style.smallFont());
  dc->setTextColor(kCurrentValueColor);
  const std::vector<std::string> texts = prompts();
  const int tops[2] = {kErrorPromptTop, kErrorSecondPromptTop};
  // tops has two places, so the index must stay below 2 however many prompts there are.
  for (size_t i = 0; i < texts.size() && i < 2; ++i)
    dc->drawText(texts[i], Rect{0, tops[i], width - 20, tops[i] + kItemRowHeight},
                 kTextRight | kTextTop | kTextSingleLine);
}

}  // namespace krv::console
