/*
 * Loads a small test library through Plugin and calls its functions by name, then checks that
 * unknown symbols give null and that a library that cannot be loaded gives no plugin and a reason.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/test_world.h"
#include "platform/plugin.h"

using krv::platform::Plugin;

TEST(Plugin, LoadsALibraryAndCallsItsEntryPoints) {
  std::string error;
  auto plugin = Plugin::load(KRV_TEST_PLUGIN, &error);
  ASSERT_TRUE(plugin) << error;
  EXPECT_EQ(plugin->path(), KRV_TEST_PLUGIN);
  auto answer = plugin->function<int (*)(int)>("krvTestPluginAnswer");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer(20), 41);
  auto name = plugin->function<const char* (*)()>("krvTestPluginName");
  ASSERT_TRUE(name);
  EXPECT_STREQ(name(), "test plug-in");
}

TEST(Plugin, AMissingSymbolIsNull) {
  // The error argument may be null when the caller does not want the reason.
  auto plugin = Plugin::load(KRV_TEST_PLUGIN, nullptr);
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->symbol("InitInput"), nullptr);
  EXPECT_EQ(plugin->function<int (*)()>("nothing_here"), nullptr);
}

TEST(Plugin, AMissingOrBrokenLibraryIsRefusedWithAReason) {
  krv::testkit::TestWorld world;
  // This file exists but has no library format, which makes it fail differently from the absent
  // one.
  std::ofstream(world.path("broken.so")) << "not a library";
  struct Case {
    std::string path;
    std::string reasonFragment;
  } cases[] = {
      {world.path("absent.so"), "absent.so"},
      {world.path("broken.so"), "broken.so"},
      {"", "no library"},
  };
  for (auto& c : cases) {
    std::string error;
    EXPECT_FALSE(Plugin::load(c.path, &error)) << c.path;
    EXPECT_NE(error.find(c.reasonFragment), std::string::npos) << error;
  }
}
