// The recording driver's records as an in-process test reads them: the test loads the
// same plug-in the motion object binds (the loader shares one copy), so the records
// outlive the object's unbinding as long as the test holds it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/test_world.h"
#include "motion/server/tests/recording_driver.h"
#include "platform/clock.h"
#include "platform/plugin.h"

namespace krv::motion::testing {

// The loader matches a plug-in by its file, so this path must name the file the motion object
// itself loads; any other copy would keep separate records.
inline std::string recorderPath(const std::string& name = "motion_recorder") {
  return testkit::buildLibDir() + "/" + name + ".so";
}

// The function pointers lead into the code plugin_ holds, so they are good only while it stays
// loaded. After a failed load they stay null, which only the destructor checks for.
class RecorderAccess {
 public:
  explicit RecorderAccess(const std::string& name = "motion_recorder") {
    std::string error;
    plugin_ = platform::Plugin::load(recorderPath(name), &error);
    EXPECT_TRUE(plugin_) << error;
    if (!plugin_) return;
    setTickSource_ = plugin_->function<RecorderSetTickSourceFn>("recorderSetTickSource");
    count_ = plugin_->function<RecorderCountFn>("recorderCount");
    get_ = plugin_->function<RecorderGetFn>("recorderGet");
    reset_ = plugin_->function<RecorderResetFn>("recorderReset");
    setInit_ = plugin_->function<RecorderSetResultFn>("recorderSetInitResult");
    setClose_ = plugin_->function<RecorderSetResultFn>("recorderSetCloseResult");
    initCalls_ = plugin_->function<RecorderCallsFn>("recorderInitCalls");
    closeCalls_ = plugin_->function<RecorderCallsFn>("recorderCloseCalls");
    settleCalls_ = plugin_->function<RecorderCallsFn>("recorderSettleCalls");
    // Another user of the shared copy may have left records, forced results or a tick source
    // behind, so each accessor starts from a reset.
    reset_();
  }
  // The body runs before plugin_ is destroyed, so reset_ can still be called. It also makes the
  // plug-in forget the test's clock.
  ~RecorderAccess() {
    if (reset_) reset_();
  }

  // Ticks of the recorded updates come from this clock.
  void useClock(platform::ManualClock& clock) {
    // A lambda without captures converts to the plain function pointer the plug-in takes, so the
    // clock travels as the context. It must live until the next reset.
    setTickSource_([](void* c) { return static_cast<platform::ManualClock*>(c)->tickMs(); }, &clock);
  }
  int count() const { return count_(); }
  RecordedUpdate at(int i) const {
    RecordedUpdate u{};
    EXPECT_EQ(get_(i, &u), 0) << "no update " << i;
    return u;
  }
  // With nothing recorded this asks for index -1, which recorderGet refuses: the test fails and
  // gets a zeroed update.
  RecordedUpdate last() const { return at(count() - 1); }
  std::vector<uint32_t> ticks() const {
    std::vector<uint32_t> t;
    for (int i = 0; i < count(); ++i) t.push_back(at(i).tick);
    return t;
  }
  void setInitResult(int32_t r) { setInit_(r); }
  void setCloseResult(int32_t r) { setClose_(r); }
  int initCalls() const { return initCalls_(); }
  int closeCalls() const { return closeCalls_(); }
  int settleCalls() const { return settleCalls_(); }

 private:
  std::unique_ptr<platform::Plugin> plugin_;
  RecorderSetTickSourceFn setTickSource_ = nullptr;
  RecorderCountFn count_ = nullptr;
  RecorderGetFn get_ = nullptr;
  RecorderResetFn reset_ = nullptr;
  RecorderSetResultFn setInit_ = nullptr, setClose_ = nullptr;
  RecorderCallsFn initCalls_ = nullptr, closeCalls_ = nullptr, settleCalls_ = nullptr;
};

}  // namespace krv::motion::testing
