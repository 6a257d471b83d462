// The link settings page on a real link: three cabinets, each in a network namespace of
// its own on one private bridge (the link tests' lab). Cabinets 1 and 5 run the link
// demo; cabinet 2 is this test's link object, made by a thread that joined cabinet 2's
// namespace, and the page reads it through the shell's link view. Needs root (skips
// otherwise).
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/testing/test_world.h"
#include "console/pages/service/link_page.h"
#include "console/shell/link_view.h"
#include "link/krv_net.h"
#include "link/tests/netns_lab.h"
#include "console/pages/tree/tests/pages_world.h"

namespace krv::console {
namespace {

using testing::PagesWorld;

class LinkPageOnARealLink : public PagesWorld {
 protected:
  std::unique_ptr<link::lab::NetnsLab> lab;
  std::unique_ptr<KrvNet> net;
  linkPage* page = nullptr;
  menuPage* root = nullptr;

  void SetUp() override {
    PagesWorld::SetUp();
    writeDword(kRootKey, "CabinetID", 2);
    lab = std::make_unique<link::lab::NetnsLab>(3);
    if (!lab->available()) GTEST_SKIP() << "skipped: " << lab->reason();
    const std::string demo = testkit::buildBinDir() + "/krvnetdemo";
    lab->start(1, demo, {"--game", "OPCON", "--cabinet", "1", "--no-link"});
    lab->start(3, demo, {"--game", "OPCON", "--cabinet", "5", "--no-link"});
    bool joined = false;
    std::thread maker([&] {
      const std::string path = "/run/netns/" + lab->namespaceName(2);
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      joined = ::setns(fd, CLONE_NEWNET) == 0;
      ::close(fd);
      // The engine's socket and threads are made here, so they live in cabinet 2's namespace.
      if (joined) net = std::make_unique<KrvNet>();
    });
    maker.join();
    ASSERT_TRUE(joined && net) << "cannot join cabinet 2's namespace";
    ASSERT_EQ(net->startCode(), 0);
    net->SetGame("OPCON");
    context.linkObject = net.get();
    context.refreshLinkView = [this] {
      const linkView view = console::refreshLinkView(*net);
      context.linkConflict = view.conflict;
      context.linkCabinets = view.activeIds;
      context.localCabinetId = view.localId;
    };
    context.refreshLinkView();
    root = stack->create<menuPage>("Operator Console");
    root->add<menuItem_exitMenu>("Exit to Game");
    page = stack->create<linkPage>(context);
    stack->pushPage(root);
    stack->pushPage(page);
  }
  void TearDown() override {
    stack.reset();
    if (net) net->SetGame("");
    net.reset();
    lab.reset();
  }

  // Runs frames on the real link (20 ms apart, at most 15 s) until `done` holds.
  template <class Pred>
  bool framesUntil(Pred done) {
    for (int i = 0; i < 750; ++i) {
      frame(ButtonStates{}, 20);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(LinkPageOnARealLink, ThreeCabinetsAreShownAndTakingAnotherCabinetsIdIsAConflictUntilChangedBack) {
  ASSERT_TRUE(framesUntil([&] { return context.linkCabinets.size() == 3; }))
      << "the demos on cabinets 1 and 5 were not seen";
  EXPECT_EQ(context.linkCabinets, (std::vector<int32_t>{1, 2, 5}));
  EXPECT_EQ(page->countLine(), "3 linked cabinets found.");
  ASSERT_EQ(page->boxes().size(), 3u);
  EXPECT_EQ(page->boxes()[0].rect.width(), 196);
  EXPECT_EQ(page->boxes()[1].color, kLocalCabinetColor);
  EXPECT_FALSE(page->conflict());

  // Cabinet ID 2 -> 5, the ID of the demo on cabinet 3.
  focus("Cabinet ID");
  for (int i = 0; i < 3; ++i) press(kSetButton);
  EXPECT_EQ(readDword(kRootKey, "CabinetID", 0), 5u);
  int32_t local = 0;
  net->GetLocalCabinetID(&local);
  EXPECT_EQ(local, 5) << "the page changed the link object's cabinet ID";
  ASSERT_TRUE(framesUntil([&] { return page->conflict(); })) << "the clash with cabinet 5 was not seen";
  drawRecorded();
  EXPECT_TRUE(text(kConflictText));

  focus("Exit Menu");
  press(kSetButton);
  EXPECT_EQ(stack->topPage(), page) << "the page cannot be left during a conflict";

  focus("Cabinet ID");
  for (int i = 0; i < 3; ++i) press(kDecreaseButton);
  EXPECT_EQ(readDword(kRootKey, "CabinetID", 0), 2u);
  ASSERT_TRUE(framesUntil([&] { return !page->conflict() && context.linkCabinets.size() == 3; }));
  focus("Exit Menu");
  press(kSetButton);
  EXPECT_EQ(stack->topPage(), root);
}

}  // namespace
}  // namespace krv::console
