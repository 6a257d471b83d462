#include "platform/paths.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>

namespace krv::platform {
namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && startsWithNoCase(s.substr(s.size() - suffix.size()), suffix);
}

std::string slashes(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string join(std::string_view base, std::string_view rest) {
  std::string out(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  std::string tail = slashes(rest);
  while (!tail.empty() && tail.front() == '/') tail.erase(tail.begin());
  if (tail.empty()) return out.empty() ? "/" : out;
  return out + "/" + tail;
}

std::string baseName(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

std::string libraryBaseName(std::string_view name) {
  std::string base = baseName(name);
  for (std::string_view ext : {std::string_view(".dll"), std::string_view(".so")})
    if (base.size() > ext.size() && endsWithNoCase(base, ext)) {
      base.resize(base.size() - ext.size());
      break;
    }
  return base;
}

bool isSameLibrary(std::string_view a, std::string_view b) {
  std::string x = libraryBaseName(a), y = libraryBaseName(b);
  return x.size() == y.size() && startsWithNoCase(x, y);
}

std::string mapPath(std::string_view stored, std::string_view root) {
  bool drivePath = stored.size() >= 2 && std::isalpha(static_cast<unsigned char>(stored[0])) && stored[1] == ':';
  std::string mapped;
  if (drivePath) {
    char drive = char(std::tolower(static_cast<unsigned char>(stored[0])));
    std::string_view rest = stored.substr(2);
    if (endsWithNoCase(stored, ".dll")) {
      std::string name = baseName(stored);
      return join(join(root, "lib"), name.substr(0, name.size() - 4) + ".so");
    }
    if (drive == 'c') {
      if (startsWithNoCase(rest, "\\Korvane\\") || (rest.size() == 8 && startsWithNoCase(rest, "\\Korvane")))
        mapped = join(root, rest.substr(8));
      else if (startsWithNoCase(rest, "\\Games\\"))
        mapped = join(join(root, "games"), rest.substr(7));
      else if (startsWithNoCase(rest, "\\Rides\\"))
        mapped = join(join(root, "rides"), rest.substr(7));
      else if (startsWithNoCase(rest, "\\Drivers\\"))
        mapped = join(join(root, "drivers"), rest.substr(9));
      else
        mapped = join(root, rest);
    } else if (drive == 'd') {
      mapped = join("/media/cdrom", rest);
    } else if (drive == 'a') {
      mapped = join("/media/floppy", rest);
    } else {
      mapped = join(std::string("/media/") + drive, rest);
    }
    // A folder keeps its trailing separator ("D:\\" -> "/media/cdrom/").
    if ((rest.empty() || rest.back() == '\\') && mapped.back() != '/') mapped.push_back('/');
  } else {
    mapped = stored.empty() || stored[0] == '/' ? std::string(stored) : slashes(stored);
    if (endsWithNoCase(mapped, ".dll")) mapped = mapped.substr(0, mapped.size() - 4) + ".so";
  }
  if (endsWithNoCase(mapped, ".exe")) mapped.resize(mapped.size() - 4);
  return mapped;
}

std::string rootFromSetting(std::string_view stored) {
  std::string r = stored.size() >= 2 && stored[1] == ':' ? mapPath(stored, kDefaultRootPath) : std::string(stored);
  while (r.size() > 1 && (r.back() == '/' || r.back() == '\\')) r.pop_back();
  return r.empty() ? std::string(kDefaultRootPath) : r;
}

std::string programDirectory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

std::string findLibrary(std::string_view name, std::string_view root) {
  bool hasFolder = name.find_first_of("/\\") != std::string_view::npos;
  if (hasFolder) return mapPath(name, root);
  std::string file(name);
  if (endsWithNoCase(file, ".dll")) file = file.substr(0, file.size() - 4);
  if (!endsWithNoCase(file, ".so")) file += ".so";
  std::string inRoot = join(join(root, "lib"), file);
  std::error_code ec;
  if (std::filesystem::exists(inRoot, ec)) return inRoot;
  std::string dir = programDirectory();
  if (!dir.empty()) {
    std::string beside = join(dir, file);
    if (std::filesystem::exists(beside, ec)) return beside;
    // Build trees put plug-ins in lib/ next to bin/.
    std::string sibling = join(join(std::filesystem::path(dir).parent_path().string(), "lib"), file);
    if (std::filesystem::exists(sibling, ec)) return sibling;
  }
  return inRoot;
}

}  // namespace krv::platform
