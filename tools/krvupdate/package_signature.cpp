/*
 * Decides whether a package may be trusted by running gpgv on the file and its detached signature
 * and reading the status lines it prints. The caller makes the private folder first, passes its
 * path to the check as gpgv's home and keeps the folder alive while checks run. A refusal comes
 * back as false with a reason the caller can log.
 */
#include "tools/krvupdate/package_signature.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "common/settings.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace krv::update {
namespace fs = std::filesystem;

std::string updateKeyring(const std::string& root) {
  const std::string stored = readText(kRootKey, kUpdateKeyringValue, "");
  if (stored.empty()) return root + "/" + kDefaultKeyring;
  return platform::mapPath(stored, root);
}

bool SignatureCheck::trusted(const std::string& file, std::string* why) const {
  std::error_code ec;
  const std::string signature = file + kSignatureSuffix;
  if (!fs::is_regular_file(signature, ec)) {
    *why = "there is no \"" + signature + "\"";
    return false;
  }
  if (!fs::is_regular_file(keyring_, ec)) {
    *why = "the keyring \"" + keyring_ + "\" is not there";
    return false;
  }
  // Machine-readable status lines on standard output; the human ones go to the journal.
  std::string status, error;
  // The "--" ends the options, so a path that starts with a dash is still read as a file. gpgv
  // takes the signature first, then the signed data.
  auto code = platform::runCollectingOutput({kVerifyProgram, "--homedir", home_, "--status-fd", "1", "--keyring",
                                             keyring_, "--", signature, file},
                                            status, &error, kVerifyTimeoutMs);
  if (!code) {
    *why = error;
    return false;
  }
  bool valid = false;
  // ERRSIG and NODATA fill only an empty reason, the other keywords overwrite it: ERRSIG followed
  // by NO_PUBKEY ends as the key missing from the keyring.
  std::string refusal;
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string tag, keyword;
    words >> tag >> keyword;
    if (tag != "[GNUPG:]") continue;
    if (keyword == "VALIDSIG") valid = true;
    // Any signature in the file that does not hold refuses the file.
    else if (keyword == "BADSIG")
      refusal = "the file was changed after it was signed";
    else if (keyword == "NO_PUBKEY")
      refusal = "signed by a key that is not in the keyring";
    else if (keyword == "EXPKEYSIG" || keyword == "EXPSIG")
      refusal = "the signature or its key has expired";
    else if (keyword == "REVKEYSIG")
      refusal = "signed by a revoked key";
    else if (keyword == "ERRSIG" && refusal.empty())
      refusal = "the signature cannot be checked";
    else if (keyword == "NODATA" && refusal.empty())
      refusal = "\"" + signature + "\" holds no signature";
  }
  // One good signature is not enough: a file that yields both VALIDSIG and BADSIG is refused.
  if (*code == 0 && valid && refusal.empty()) return true;
  *why = !refusal.empty() ? refusal : "gpgv ended with code " + std::to_string(*code);
  return false;
}

PrivateFolder::PrivateFolder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string name = (base / "krvupdate-XXXXXX").string();
  // The X characters are replaced in place, so the name is kept only after success; on failure
  // path_ stays empty.
  if (mkdtemp(name.data())) path_ = name;  // mkdtemp makes it mode 0700
}

PrivateFolder::~PrivateFolder() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

}  // namespace krv::update
