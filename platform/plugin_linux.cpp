#include "platform/plugin.h"

#include <dlfcn.h>

namespace krv::platform {
namespace {

class LinuxPlugin final : public Plugin {
 public:
  LinuxPlugin(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~LinuxPlugin() override { dlclose(handle_); }

  void* symbol(const char* name) const override {
    if (!name) return nullptr;
    return dlsym(handle_, name);
  }

  const std::string& path() const override { return path_; }

 private:
  void* handle_;
  std::string path_;
};

}  // namespace

std::unique_ptr<Plugin> Plugin::load(const std::string& path, std::string* error) {
  if (path.empty()) {
    if (error) *error = "no library given";
    return nullptr;
  }
  // Every symbol is resolved now, so a plug-in with a missing dependency fails here and
  // not in the middle of a call; its symbols stay private to it.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) {
      const char* why = dlerror();
      *error = why ? why : ("cannot load \"" + path + "\"");
    }
    return nullptr;
  }
  return std::make_unique<LinuxPlugin>(handle, path);
}

}  // namespace krv::platform
