#include "console/pages/service/key_value_text.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>

namespace krv::console {

namespace {
bool sameWithoutCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
}  // namespace

std::optional<std::string> lookupKey(std::string_view text, std::string_view key) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos && sameWithoutCase(line.substr(0, equals), key))
      return std::string(line.substr(equals + 1));
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> readFileStart(const std::string& path, size_t limit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(limit, '\0');
  in.read(text.data(), std::streamsize(limit));
  text.resize(size_t(in.gcount()));
  return text;
}

std::optional<std::string> keyValueText(std::string_view raw) {
  if (raw.find('\0') != std::string_view::npos) return std::nullopt;
  raw = raw.substr(0, raw.find(kDosEndOfFile));
  std::string text;
  text.reserve(raw.size());
  for (char ch : raw) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) continue;
    text.push_back(ch);
  }
  return text;
}

}  // namespace krv::console
