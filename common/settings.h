// The cabinet's settings store: a tree of keys ("Software\Korvane\Apps") holding named
// DWORD and text values, shared by every process on the cabinet. Each operation is one
// transaction on the store's database (environment KRV_SETTINGS, else
// /var/lib/korvane/settings.db), so another process sees a write at its next operation
// and a process killed at any moment leaves the store whole.
//
// Key and value names compare without regard to case and keep the case they were
// created with. A null or empty value name addresses the key's unnamed value.
//
// A process that may only read the database file (its permissions, read-only media)
// reads normally and gets kSettingsAccessDenied for every change. Reading never creates
// a store: without one, reads fail with kSettingsStoreFailure (callers use their
// defaults), and an empty file or one that holds something else gives kSettingsNotAStore.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krv {

// Result codes of the store operations (0 = success). The numbers are the ones the
// original registry returns, so callers and logs read the same.
inline constexpr int kSettingsOk = 0;
inline constexpr int kSettingsNotFound = 2;         // key or value absent
inline constexpr int kSettingsAccessDenied = 5;     // the store refused the change
inline constexpr int kSettingsInvalidData = 13;     // a format that does not match the text
inline constexpr int kSettingsInvalidParameter = 87;
inline constexpr int kSettingsStoreFailure = 1009;  // the database cannot be opened or used
inline constexpr int kSettingsNotAStore = 1017;     // the file is empty or holds something else

// Stored value types, numbered as the registry numbers them.
inline constexpr uint32_t kSettingText = 1;
inline constexpr uint32_t kSettingDword = 4;

// Longest text the operations read or write (a 512-byte buffer with its terminator).
inline constexpr size_t kSettingTextMax = 511;

// The key every system value lives under.
inline constexpr const char* kRootKey = "Software\\Korvane";

// Reads value `name` of `key` into `destination`.
// - name and destination both null: succeeds exactly when the key exists;
// - destination null: succeeds when the value exists;
// - a DWORD value is copied as its 4 raw bytes whatever the format;
// - a text value (at most 511 characters) is parsed with the scanf `format`, or copied
//   whole (with its terminator) when format is null; destination then holds 512 chars.
// On failure the destination is untouched.
int readSetting(const char* key, const char* name, const char* format, void* destination);

// Writes value `name` of `key`, creating the key and its parents when needed. A new key
// or value name holding a control character is refused with kSettingsInvalidParameter
// (settings_names.h has the rules).
// An existing value keeps its type; a new one is DWORD without a format, text with one.
// DWORD: the 4 bytes at `source`. Text: the format's last character decides: 'd' prints
// the int at source, 'f' the float at source (widened to double), anything else copies
// the text at source; the result is cut to 511 characters.
int writeSetting(const char* key, const char* name, const char* format, const void* source);

// Deletes one value; an absent value or key is not an error.
int deleteSetting(const char* key, const char* name);

// Deletes the key with all its subkeys, depth first. Stops at the first subkey that
// cannot be deleted and returns that error; nothing is deleted then.
int deleteSettingsTree(const char* key);

// Clears `bits` of a DWORD in one transaction and gives the value it had in *before
// (when given), so that of several processes taking the same bit only one finds it set.
// An absent value stays absent (kSettingsNotFound); a text value is kSettingsInvalidData.
int clearDwordBits(const char* key, const char* name, uint32_t bits, uint32_t* before);

// Makes every committed write (of any process) durable against power loss. Never
// waits for readers or writers: it syncs the store's log, it does not checkpoint.
int flushSettings();

// Adds one to the DWORD `name` of "Software\Korvane\Log" (absent counts as 0).
int incrementCounter(const char* name);

// Enumeration of a key's children. Subkeys are sorted by name without regard to case;
// values come in the order they were created.
struct SettingValue {
  std::string name;      // "" for the unnamed value
  uint32_t type = 0;     // kSettingDword or kSettingText
  uint32_t dword = 0;    // when type is kSettingDword
  std::string text;      // when type is kSettingText (whole, not cut)
};
int enumSubkeys(const char* key, std::vector<std::string>& names);
int enumValues(const char* key, std::vector<SettingValue>& values);

// Reads one value whole with its type (texts are not cut).
int readSettingValue(const char* key, const char* name, SettingValue& out);

// A group of changes applied together (applySettingsChanges), e.g. an imported file.
struct SettingsChange {
  enum class Kind {
    kCreateKey,    // the key (and missing parents) exists afterwards
    kDeleteKey,    // the key with all its subkeys; an absent key is not an error
    kSetValue,     // value.name of key gets value.type with value.dword or value.text
    kDeleteValue,  // value.name of key; an absent value or key is not an error
  };
  Kind kind = Kind::kSetValue;
  std::string key;
  SettingValue value;  // name ("" = unnamed); type and data for kSetValue
};

// Applies the changes in order in one transaction: all of them or none. New names follow
// the rules of writeSetting (kSettingsInvalidParameter). A value that
// exists with the other type keeps it: the change fails with kSettingsInvalidData (delete
// the value first to change its type). Texts are stored whole, however long (a cabinet's
// export may hold longer ones than writeSetting makes); readSetting gives their first 511.
// Deleting the top of the tree fails with kSettingsInvalidParameter. On failure nothing
// is changed and *failedChange (when given) is the index of the change that failed.
int applySettingsChanges(const std::vector<SettingsChange>& changes, size_t* failedChange);

// Typed helpers over the operations above for the common cases. A missing value, a
// value of the other type or a failing store gives the default.
uint32_t readDword(const char* key, const char* name, uint32_t fallback);
std::string readText(const char* key, const char* name, const std::string& fallback);
int writeDword(const char* key, const char* name, uint32_t value);
int writeText(const char* key, const char* name, const std::string& value);

// The change that writeDword would make, for a group given to applySettingsChanges: a
// value kept as text gets the number as text (a DWORD otherwise).
SettingsChange dwordChange(const char* key, const char* name, uint32_t value);

// The machine's own store, used when KRV_SETTINGS is not set.
inline constexpr const char* kDefaultSettingsPath = "/var/lib/korvane/settings.db";
// Path of the database the operations use (KRV_SETTINGS or the default).
std::string settingsPath();

// Closes this process's connection to the database; the next operation opens the file
// again. For code that removes or replaces the file underneath (the test harness does
// between tests, at the same path).
void closeSettingsStore();

}  // namespace krv
