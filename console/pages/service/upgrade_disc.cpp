#include "console/pages/service/upgrade_disc.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "console/pages/service/key_value_text.h"

namespace krv::console {

namespace fs = std::filesystem;

namespace {

// sscanf-like number reads: leading blanks skipped, the longest number taken, the
// default kept when there is none.
float readFloat(const std::string& text, float fallback) {
  char* end = nullptr;
  float v = std::strtof(text.c_str(), &end);
  return end == text.c_str() ? fallback : v;
}

int32_t readInt(const std::string& text, int32_t fallback) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return fallback;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

uint32_t readHex(const std::string& text, uint32_t fallback) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (end == text.c_str()) return fallback;
  return uint32_t(v);
}

// Cuts UTF-8 text to at most `max` bytes without splitting a character.
std::string cutText(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::optional<diskIdentification> parseDiskIdentification(std::string_view raw) {
  const std::optional<std::string> readable = keyValueText(raw);
  if (!readable) return std::nullopt;
  const std::string& text = *readable;
  std::optional<std::string> title = lookupKey(text, "title");
  if (!title) return std::nullopt;
  diskIdentification id;
  id.title = cutText(*title, kDiskTitleMax);
  if (std::optional<std::string> v = lookupKey(text, "version")) id.version = readFloat(*v, 0);
  if (std::optional<std::string> v = lookupKey(text, "disk")) id.disk = readInt(*v, 1);
  if (std::optional<std::string> v = lookupKey(text, "ndisk")) id.ndisk = readInt(*v, 1);
  if (std::optional<std::string> v = lookupKey(text, "appid")) id.appid = readHex(*v, 0);
  return id;
}

std::optional<diskIdentification> readDiskIdentification(const std::string& folder) {
  std::optional<std::string> text = readFileStart(folder + "/" + kDiskIdFile, kDiskIdReadMax);
  if (!text) return std::nullopt;
  return parseDiskIdentification(*text);
}

std::string comparedLabel(const std::string& label) { return label.substr(0, kVolumeLabelMax); }

bool validUpgradeCd(const std::optional<std::string>& label, const std::optional<diskIdentification>& id) {
  return label && comparedLabel(*label) == kUpgradeLabel && id && !id->title.empty() && id->disk == 1;
}

bool validUpgradeFloppy(const std::optional<std::string>& label, const std::optional<diskIdentification>& id) {
  return label && comparedLabel(*label) == kUpgradeLabel && (!id || id->disk == 1);
}

installerCheck checkInstaller(const std::string& folder, const std::string& name, std::string* why) {
  auto refuse = [&](const std::string& reason) {
    if (why) *why = reason;
    return installerCheck::kRefused;
  };
  const fs::path relative(name);
  if (name.empty() || relative.is_absolute()) return refuse("not a name on the medium");
  for (const fs::path& part : relative)
    if (part == "..") return refuse("leads out of the medium");
  const fs::path path = fs::path(folder) / relative;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? installerCheck::kAbsent : refuse("cannot be read");
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return refuse("the medium's folder cannot be resolved");
  const fs::path target = fs::canonical(path, ec);
  if (ec) return refuse("is a link to nothing");
  const std::string rootText = root.string(), targetText = target.string();
  if (targetText.size() <= rootText.size() || targetText.compare(0, rootText.size(), rootText) != 0 ||
      targetText[rootText.size()] != '/')
    return refuse("leads out of the medium (to " + targetText + ")");
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse("is not a plain file");
  return installerCheck::kOnMedium;
}

std::string drawableText(std::string_view bytes) {
  if (validUtf8(bytes)) return std::string(bytes);
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace krv::console
