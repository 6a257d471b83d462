// The page stack that owns the console while it is open: every page built with it,
// the pages shown (top last), the drawing of each frame and the console's result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/menu/menu_style.h"
#include "platform/clock.h"

namespace krv::console {

class menuPage;

// Console results.
inline constexpr int kConsoleRunning = 0;
inline constexpr int kConsoleRunQueued = 1;  // leave; the shell ends with 1 so queued programs run
inline constexpr int kConsoleLeave = 2;      // leave normally

inline constexpr Rgb kTitleColor = rgb(0, 127, 255);
inline constexpr Rgb kStatusColor = rgb(192, 192, 192);

class menuStack {
 public:
  explicit menuStack(menuStyle& style, platform::Clock& clock = platform::systemClock());
  // Calls the top page's onLeave, then destroys every registered page, last first.
  ~menuStack();
  menuStack(const menuStack&) = delete;
  menuStack& operator=(const menuStack&) = delete;

  // Builds a page registered with (and owned by) this stack: new Page(this, args...).
  template <class Page, class... Args>
  Page* create(Args&&... args) {
    return new Page(this, std::forward<Args>(args)...);
  }

  void pushPage(menuPage* page);
  void popPage();
  // Draws one frame into the display's back buffer (the shell presents it).
  void update();
  void requestExit(int result) { result_ = result; }

  int result() const { return result_; }
  int depth() const { return int(pages_.size()); }
  menuPage* topPage() const { return pages_.empty() ? nullptr : pages_.back(); }
  menuStyle& style() const { return style_; }
  platform::Clock& clock() const { return clock_; }

  // The developer flag of the shell (adds " DEBUG" to the status line).
  void setDeveloper(bool developer) { developer_ = developer; }
  // Seconds added to the PC clock for the clock line; starts from ClockOffset.
  void setClockOffset(int32_t seconds) { clockOffset_ = seconds; }
  int32_t clockOffset() const { return clockOffset_; }

  // The texts of the root page's two bottom lines for this moment.
  std::string statusLine();
  std::string clockLine() const;

  // Page registry, used by menuPage's constructor and destructor.
  void registerPage(menuPage* page);
  void unregisterPage(menuPage* page);
  int registeredPages() const { return int(registry_.size()); }

 private:
  void drawFrame(DrawContext& dc);

  std::vector<menuPage*> pages_;
  std::vector<menuPage*> registry_;
  menuStyle& style_;
  platform::Clock& clock_;
  int result_ = kConsoleRunning;
  bool developer_ = false;
  int32_t clockOffset_ = 0;
  // Versions for the status line, read once.
  bool versionsRead_ = false;
  std::optional<float> softwareVersion_;
  std::optional<uint32_t> hardwareVersion_;
  std::optional<uint32_t> hardwareSubVersion_;
};

// Builds the status line from the versions; absent parts are left out.
std::string formatStatusLine(std::optional<float> softwareVersion, std::optional<uint32_t> hardwareVersion,
                             std::optional<uint32_t> hardwareSubVersion, bool developer);

}  // namespace krv::console
