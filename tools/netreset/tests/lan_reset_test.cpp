// lanconfig in a network namespace of the test's own (a veth pair "cab0"/"cab1" made
// there), with stand-ins for systemctl, networkctl and nmcli that record what they are
// asked and a configuration root in the test's folder: which manager's files it writes,
// for which interface, what it asks the manager to do, and what the console is told when
// it cannot reset. The machine's own interfaces and network settings are never touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/error_record.h"
#include "common/settings.h"
#include "common/testing/test_world.h"
#include "platform/process.h"
#include "tools/netreset/lan_reset.h"

namespace krv::netreset {
namespace {
namespace fs = std::filesystem;

void writeProgram(const std::string& path, const std::string& text) {
  std::ofstream(path) << "#!/bin/sh\n" << text;
  ::chmod(path.c_str(), 0755);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LanReset : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_ = world_.path("tools");
    config_ = world_.path("config");
    fs::create_directories(tools_);
    fs::create_directories(config_);
    fs::create_directories(world_.root() + "/" + kTemplateFolder);
    for (const char* t : {kNetworkdTemplate, kNetworkManagerTemplate})
      fs::copy_file(std::string(KRV_NETWORK_TEMPLATES) + "/" + t, world_.root() + "/" + kTemplateFolder + "/" + t);
    // systemctl answers is-active for the unit named in the file "running"; the managers'
    // tools record their arguments and the interfaces of the namespace they ran in.
    writeProgram(tools_ + "/systemctl",
                 "[ \"$1\" = is-active ] && grep -qx \"$3\" \"$(dirname \"$0\")/running\" 2>/dev/null\n");
    const std::string record =
        "echo \"$(basename \"$0\") $* [$(ip -o link show | cut -d: -f2 | tr -d ' ' | tr '\\n' ' ')]\" >> "
        "\"$(dirname \"$0\")/calls\"\nexit $(cat \"$(dirname \"$0\")/result\" 2>/dev/null || echo 0)\n";
    writeProgram(tools_ + "/networkctl", record);
    writeProgram(tools_ + "/nmcli", record);
    writeText(kRootKey, kNetworkToolFolderValue, tools_);
    writeText(kRootKey, kNetworkConfigRootValue, config_);
    writeText(kRootKey, kLanInterfaceValue, "cab0");
  }

  void running(const std::string& unit) { std::ofstream(tools_ + "/running") << unit << "\n"; }

  // Runs lanconfig in a new network namespace holding the veth pair cab0/cab1 only.
  int runInNamespace() {
    std::string out, error;
    auto code = platform::runCollectingOutput(
        {"unshare", "--net", "sh", "-c",
         "ip link add cab0 type veth peer name cab1 >/dev/null 2>&1 || exit 97; exec \"$0\"", KRV_LANCONFIG_PROGRAM},
        out, &error, 60000);
    EXPECT_TRUE(code) << error;
    return code.value_or(-1);
  }
  bool namespacesWork() {
    std::string out, error;
    auto code = platform::runCollectingOutput({"unshare", "--net", "ip", "link", "add", "t0", "type", "veth", "peer",
                                               "name", "t1"},
                                              out, &error, 20000);
    return code && *code == 0;
  }
  std::string calls() const { return readFile(tools_ + "/calls"); }

  testkit::TestWorld world_;
  std::string tools_, config_;
};

TEST_F(LanReset, UnderSystemdNetworkdTheShippedFileIsWrittenForTheLanAndApplied) {
  if (!namespacesWork()) GTEST_SKIP() << "network namespaces cannot be made here";
  running("systemd-networkd.service");
  EXPECT_EQ(runInNamespace(), 0);
  const std::string written = readFile(config_ + "/" + kNetworkdFile);
  EXPECT_NE(written.find("[Match]\nName=cab0\n"), std::string::npos) << written;
  EXPECT_NE(written.find("DHCP=ipv4"), std::string::npos);
  EXPECT_EQ(written.find("@INTERFACE@"), std::string::npos);
  // Only the namespace's own interfaces were there when the manager was asked.
  EXPECT_EQ(calls(), "networkctl reload [lo cab1@cab0 cab0@cab1 ]\n"
                     "networkctl reconfigure cab0 [lo cab1@cab0 cab0@cab1 ]\n");
  EXPECT_FALSE(fs::exists(config_ + "/" + kNetworkManagerFile));
  EXPECT_EQ(getError(nullptr), 0u);
}

TEST_F(LanReset, UnderNetworkManagerTheShippedKeyfileIsWrittenPrivateAndBroughtUp) {
  if (!namespacesWork()) GTEST_SKIP() << "network namespaces cannot be made here";
  running("NetworkManager.service");
  EXPECT_EQ(runInNamespace(), 0);
  const std::string file = config_ + "/" + kNetworkManagerFile;
  const std::string written = readFile(file);
  EXPECT_NE(written.find("interface-name=cab0\n"), std::string::npos) << written;
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(calls(), "nmcli connection reload [lo cab1@cab0 cab0@cab1 ]\n"
                     "nmcli connection up korvane-lan [lo cab1@cab0 cab0@cab1 ]\n");
}

TEST_F(LanReset, WhatCannotBeResetIsAnErrorForTheConsole) {
  if (!namespacesWork()) GTEST_SKIP() << "network namespaces cannot be made here";
  struct Case {
    const char* running;  // the unit that runs, "" none
    const char* lan;      // LanInterface
    const char* result;   // the managers' tools' exit code
    const char* message;
  } cases[] = {
      {"", "cab0", "0", "Neither systemd-networkd nor NetworkManager runs."},
      {"systemd-networkd.service", "eth9", "0", "No LAN interface was found."},
      {"systemd-networkd.service", "../x", "0", "No LAN interface was found."},
      {"systemd-networkd.service", "cab0", "1", "did not apply the settings to cab0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    setError(0, nullptr);
    running(c.running);
    writeText(kRootKey, kLanInterfaceValue, c.lan);
    std::ofstream(tools_ + "/result") << c.result << "\n";
    EXPECT_EQ(runInNamespace(), 1);
    std::string message;
    EXPECT_EQ(getError(&message), kResetFailedCode);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST_F(LanReset, ADevelopmentPcsNetworkIsNeverTouched) {
  writeDword(kRootKey, "_KrvDev", 1);
  running("systemd-networkd.service");
  writeText(kRootKey, kLanInterfaceValue, "lo");  // there in every namespace
  std::string out, error;
  auto code = platform::runCollectingOutput({KRV_LANCONFIG_PROGRAM}, out, &error, 60000);
  ASSERT_TRUE(code) << error;
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(calls(), "");
  EXPECT_FALSE(fs::exists(config_ + "/etc"));
}

}  // namespace
}  // namespace krv::netreset
