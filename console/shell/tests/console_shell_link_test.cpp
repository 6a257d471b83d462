// The shell on a real link: this test process gets a network namespace of its own with
// one interface, and a datagram from another cabinet that claims this cabinet's ID
// arrives while the press-test screen shows. Needs root (skips otherwise).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "common/error_record.h"
#include "console/menu/action_items.h"
#include "console/menu/menu_stack.h"
#include "console/pages/tree/error_page.h"
#include "console/shell/link_view.h"
#include "console/shell/tests/shell_world.h"
#include "link/krv_net.h"

namespace krv::console::testing {
namespace {

// Before any thread or bus exists: a namespace with a veth pair whose one end has
// 10.9.0.1/24, so datagrams to that address are delivered here and nothing leaves.
bool privateNetwork() {
  static const bool ok = [] {
    if (unshare(CLONE_NEWNET) != 0) return false;
    auto sh = [](const char* c) { return std::system((std::string(c) + " >/dev/null 2>&1").c_str()) == 0; };
    return sh("ip link set lo up") && sh("ip link add krvv0 type veth peer name krvv1") &&
           sh("ip addr add 10.9.0.1/24 dev krvv0") && sh("ip link set krvv1 up") && sh("ip link set krvv0 up");
  }();
  return ok;
}

// A list datagram from another node claiming `cabinet`.
void injectListFrom(uint8_t cabinet, uint32_t seq) {
  std::vector<uint8_t> d = {0xE1, 0xA3, 0x04, 0xCA, 9, 0, 1, 0, uint8_t(seq), uint8_t(seq >> 8), uint8_t(seq >> 16),
                            uint8_t(seq >> 24), 0x02, 0xEE, 0xEE, 0xEE, 0xEE, 0x07, cabinet, 1, 0, 0, 0, 0, 0};
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(3333);
  inet_pton(AF_INET, "10.9.0.1", &to.sin_addr);
  sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
}

class ShellOnALink : public ShellWorld {
 protected:
  void SetUp() override {
    if (!privateNetwork()) GTEST_SKIP() << "skipped: cannot create a private network namespace (needs root)";
    ShellWorld::SetUp();
    writeText(kRootKey, "KrvNetInterface", "10.9.0.1");
    writeDword(kRootKey, "CabinetID", 1);
  }
};

TEST_F(ShellOnALink, ConflictFoundAtTheEndOfThePressTestOpensTheErrorPage) {
  writeDword(kRootKey, "HardwareVersion", 1);
  writeDword(kRootKey, "ShellState", kShellBootRun);
  addGame("race");
  parts.pages.add(consoleEntry::link, [](menuStack& stack, consoleContext&) {
    menuPage* p = stack.create<menuPage>("Link Settings");
    p->add<menuItem_exitMenu>("Exit Menu");
    return p;
  });
  bool injected = false, sawError = false, sawLinkPage = false;
  std::vector<int32_t> idsAtTheEnd;
  system.onFrame = [&](scriptedWindow& w) {
    KrvNet* link = shell->context().linkObject;
    ASSERT_NE(link, nullptr);
    if (shell->pressTestShown()) {
      if (!injected) {
        injected = true;
        EXPECT_EQ(link->startCode(), 0);
        EXPECT_FALSE(shell->context().linkConflict);  // refreshed when the link object was made
        injectListFrom(1, 1);
        EXPECT_TRUE(input::testing::eventually([&] { return link->cabinetIdConflict(); }));
      }
      return;
    }
    if (errorPage* e = shell->stack() ? dynamic_cast<errorPage*>(shell->stack()->topPage()) : nullptr) {
      if (!sawError) {
        sawError = true;
        idsAtTheEnd = refreshLinkView(*link).activeIds;
        EXPECT_TRUE(shell->context().linkConflict);
        EXPECT_EQ(e->title(), "Error");
        EXPECT_EQ(e->message(), kLinkConflictMessage);
        saveFrame(w, "link-conflict");
        opSwitches({0});  // TEST enters the console
      }
      return;
    }
    if (sawError && shell->stack() && !sawLinkPage) {
      sawLinkPage = true;
      EXPECT_EQ(shell->stack()->topPage()->title(), "Link Settings");  // below the error page
      EXPECT_EQ(shell->stack()->depth(), 2);
      w.quit();
    }
  };
  run();
  EXPECT_TRUE(injected);
  EXPECT_TRUE(sawError);
  EXPECT_TRUE(sawLinkPage);
  EXPECT_EQ(idsAtTheEnd, (std::vector<int32_t>{1, 1}));
}

}  // namespace
}  // namespace krv::console::testing
