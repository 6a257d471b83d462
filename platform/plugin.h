// Loading a plug-in library and finding its entry points.
#pragma once

#include <memory>
#include <string>

namespace krv::platform {

class Plugin {
 public:
  // Loads the library at `path`; nullptr with a readable reason in `error` on failure.
  static std::unique_ptr<Plugin> load(const std::string& path, std::string* error);
  virtual ~Plugin() = default;  // unloads the library
  // Address of an exported symbol, nullptr when absent.
  virtual void* symbol(const char* name) const = 0;
  virtual const std::string& path() const = 0;

  template <class F>
  F function(const char* name) const {
    return reinterpret_cast<F>(symbol(name));
  }
};

}  // namespace krv::platform
