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

// Strips slashes on both sides of the seam, so "/opt/korvane/" and "\\a\\b" give
// "/opt/korvane/a/b". An empty rest gives the base without its trailing slash, and an empty base
// counts as the root folder.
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

bool equalNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && startsWithNoCase(a, b); }

// base + "/" + tail, where tail names Windows files, whose names have no case: a part of
// tail that does not exist as written takes the name of the entry of its folder that
// matches it without regard to case (the first in name order when several do). Parts
// that match nothing are kept as written. base is used as it is.
std::string joinNoCase(std::string_view base, std::string_view tail) {
  std::string out = join(base, "");
  if (out == "/") out.clear();
  std::string rest = slashes(tail);
  const bool folder = !rest.empty() && rest.back() == '/';
  size_t at = 0;
  bool resolving = true;
  while (at < rest.size()) {
    size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    std::string exact = out + "/" + part;
    std::error_code ec;
    if (resolving && part != "." && part != ".." &&
        std::filesystem::symlink_status(exact, ec).type() == std::filesystem::file_type::not_found) {
      std::string match;
      std::filesystem::directory_iterator it(out.empty() ? "/" : out, ec), done;
      for (; !ec && it != done; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (equalNoCase(name, part) && (match.empty() || name < match)) match = name;
      }
      if (match.empty())
        resolving = false;  // nothing below a missing folder can exist either
      else
        exact = out + "/" + match;
    }
    out = exact;
  }
  if (out.empty()) out = "/";
  if (folder && out.back() != '/') out.push_back('/');
  return out;
}

}  // namespace

std::string libraryBaseName(std::string_view name) {
  std::string base = baseName(name);
  // At most one ending goes: "x.so.dll" gives "x.so". A file named just ".so" keeps its name,
  // because the result must not become empty.
  for (std::string_view ext : {std::string_view(".dll"), std::string_view(".so")})
    if (base.size() > ext.size() && endsWithNoCase(base, ext)) {
      base.resize(base.size() - ext.size());
      break;
    }
  return base;
}

bool isSameLibrary(std::string_view a, std::string_view b) {
  std::string x = libraryBaseName(a), y = libraryBaseName(b);
  // With equal lengths the prefix test is a full comparison without case.
  return x.size() == y.size() && startsWithNoCase(x, y);
}

std::string mapPath(std::string_view stored, std::string_view root) {
  bool drivePath = stored.size() >= 2 && std::isalpha(static_cast<unsigned char>(stored[0])) && stored[1] == ':';
  std::string mapped;
  if (drivePath) {
    // The stored part names Windows files: it is matched without regard to case against
    // what is installed (joinNoCase), the install root and the media folders are not.
    char drive = char(std::tolower(static_cast<unsigned char>(stored[0])));
    std::string_view rest = stored.substr(2);
    if (endsWithNoCase(stored, ".dll")) {
      std::string name = baseName(stored);
      return joinNoCase(join(root, "lib"), name.substr(0, name.size() - 4) + ".so");
    }
    std::string base;
    std::string tail;
    if (drive == 'c') {
      if (startsWithNoCase(rest, "\\Korvane\\") || (rest.size() == 8 && startsWithNoCase(rest, "\\Korvane")))
        base = root, tail = rest.substr(8);
      else if (startsWithNoCase(rest, "\\Games\\"))
        base = join(root, "games"), tail = rest.substr(7);
      else if (startsWithNoCase(rest, "\\Rides\\"))
        base = join(root, "rides"), tail = rest.substr(7);
      else if (startsWithNoCase(rest, "\\Drivers\\"))
        base = join(root, "drivers"), tail = rest.substr(9);
      else
        base = root, tail = rest;
    } else if (drive == 'd') {
      base = "/media/cdrom", tail = rest;
    } else if (drive == 'a') {
      base = "/media/floppy", tail = rest;
    } else {
      base = std::string("/media/") + drive, tail = rest;
    }
    if (endsWithNoCase(tail, ".exe")) tail.resize(tail.size() - 4);  // programs lose ".exe"
    mapped = joinNoCase(base, tail);
    // A folder keeps its trailing separator ("D:\\" -> "/media/cdrom/").
    if ((rest.empty() || rest.back() == '\\') && mapped.back() != '/') mapped.push_back('/');
    return mapped;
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
  // The error_code overload reports a failed read without throwing; findLibrary then skips the
  // folders around the program.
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
  // A stored name ("MDI_NONE.DLL") is a Windows name: matched without regard to case.
  std::string inRoot = joinNoCase(join(root, "lib"), file);
  std::error_code ec;
  if (std::filesystem::exists(inRoot, ec)) return inRoot;
  std::string dir = programDirectory();
  if (!dir.empty()) {
    std::string beside = joinNoCase(dir, file);
    if (std::filesystem::exists(beside, ec)) return beside;
    // Build trees put plug-ins in lib/ next to bin/.
    std::string sibling = joinNoCase(join(std::filesystem::path(dir).parent_path().string(), "lib"), file);
    if (std::filesystem::exists(sibling, ec)) return sibling;
  }
  return inRoot;
}

}  // namespace krv::platform
