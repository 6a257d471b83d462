// The check that a package file comes from whoever the cabinet trusts: a detached
// OpenPGP signature beside it ("<package>.deb.sig", binary or ASCII-armoured, as
// "gpg --detach-sign" writes it), checked by gpgv against the cabinet's keyring of
// trusted keys. A package without such a signature is never offered nor installed.
#pragma once

#include <string>

namespace krv::update {

// Setting (under Software\Korvane): the keyring of the keys updates may be signed with,
// a stored path mapped onto this machine. Absent: kDefaultKeyring under the install root.
// The keyring is not shipped: until it is put there, no package is trusted.
inline constexpr const char* kUpdateKeyringValue = "UpdateKeyring";
inline constexpr const char* kDefaultKeyring = "share/korvane/update-keyring.gpg";
// The signature of "<file>" is "<file>.sig".
inline constexpr const char* kSignatureSuffix = ".sig";
// The verifier (Debian package gpgv), found on PATH.
inline constexpr const char* kVerifyProgram = "gpgv";
// Hashing a large package takes a while.
inline constexpr unsigned kVerifyTimeoutMs = 120000;

// The keyring path: the UpdateKeyring setting, else <root>/kDefaultKeyring.
std::string updateKeyring(const std::string& root);

class SignatureCheck {
 public:
  // `homeFolder`: a private folder gpgv uses as its home, so that no keyring of the
  // calling user's own is consulted.
  SignatureCheck(std::string keyring, std::string homeFolder)
      : keyring_(std::move(keyring)), home_(std::move(homeFolder)) {}
  const std::string& keyring() const { return keyring_; }

  // True when "<file>.sig" is a good signature of the file by a key of the keyring;
  // else false with the reason in `why`.
  bool trusted(const std::string& file, std::string* why) const;

 private:
  std::string keyring_;
  std::string home_;
};

// A folder only this user can read (mode 0700, in TMPDIR), removed with what it holds
// when the object ends. Empty path() when it could not be made.
class PrivateFolder {
 public:
  PrivateFolder();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace krv::update
