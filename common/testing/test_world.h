// A private world for one test: a temporary folder with its own settings database,
// install root and named-event namespace, chosen through the environment so that
// child processes started by the test share it. Everything is removed afterwards.
#pragma once

#include <string>

namespace krv::testkit {

class TestWorld {
 public:
  TestWorld();
  ~TestWorld();
  TestWorld(const TestWorld&) = delete;
  TestWorld& operator=(const TestWorld&) = delete;

  const std::string& dir() const { return dir_; }            // the temporary folder
  const std::string& settingsFile() const { return settings_; }
  const std::string& root() const { return root_; }          // install root (RootPath)
  const std::string& eventsName() const { return events_; }  // KRV_EVENTS value

  // Path of a file inside the world's folder.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  std::string settings_;
  std::string root_;
  std::string events_;
  std::string savedSettings_, savedEvents_, savedBus_;
  bool hadSettings_ = false, hadEvents_ = false, hadBus_ = false;
};

// Folder of the build tree's binaries and plug-ins (set by the build).
std::string buildBinDir();
std::string buildLibDir();

}  // namespace krv::testkit
