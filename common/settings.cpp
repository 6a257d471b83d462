// The settings store on SQLite. One connection per process (settings_connection.h),
// guarded by a mutex, opened lazily and reopened when KRV_SETTINGS changes or after fork.
// Every operation runs in one transaction, so readers see the last committed state and a
// killed writer leaves either all or none of its operation.
#include "common/settings.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/settings_connection.h"
#include "common/settings_names.h"
#include "platform/debug_out.h"

namespace krv {
namespace {

using settings_detail::Access;
using settings_detail::Connection;
using namespace settings_detail;  // the statement names

// The lock is not recursive: code that holds it, such as a body run by withExistingKey, must stay
// with the internal helpers. Functions like writeDword call other public functions and therefore
// take no lock of their own.
std::mutex gMutex;  // the store is process-wide; so are its connection and lock
Connection gConnection;

// Splits "A\B\\C\" into its non-empty components.
std::vector<std::string_view> splitKey(const char* key) {
  // The parts are views into `key` and must not outlive it. A null key, an empty one and one of
  // backslashes alone give no parts, which findKey and createKey read as the top of the tree.
  std::vector<std::string_view> parts;
  if (!key) return parts;
  std::string_view s(key);
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('\\', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// One operation's transaction: BEGIN on construction, ROLLBACK unless committed.
class Transaction {
 public:
  // Needs gMutex held and the connection open. When BEGIN fails, ok_ stays false, the caller
  // returns error() and the destructor has nothing to roll back.
  Transaction(Connection& c, bool write) : c_(c) {
    int rc = c_.run(write ? kBeginWrite : kBeginRead);
    ok_ = rc == SQLITE_DONE;
    if (!ok_) error_ = storeError(c_.db(), rc);
  }
  ~Transaction() {
    // Statements are reset before the transaction ends, because a SELECT still standing on a row
    // can keep its read snapshot open. An operation that returns early ends here, which undoes
    // what it had written.
    c_.resetAll();
    if (ok_ && !done_) c_.run(kRollback);
  }
  bool ok() const { return ok_; }
  // Why the transaction could not begin.
  int error() const { return error_; }
  int commit() {
    // Set before COMMIT runs, so the destructor adds no second ROLLBACK. A failed COMMIT can leave
    // the transaction open; it is rolled back below, after its error is read, since ROLLBACK would
    // replace the connection's last error.
    done_ = true;
    c_.resetAll();
    int rc = c_.run(kCommit);
    if (rc != SQLITE_DONE) {
      int error = storeError(c_.db(), rc);
      c_.run(kRollback);
      return error;
    }
    return kSettingsOk;
  }

 private:
  Connection& c_;
  bool ok_ = false;
  bool done_ = false;
  int error_ = kSettingsOk;
};

// Result of a statement step that should not fail; maps SQLite errors to our codes.
int stepError(Connection& c, int rc) { return storeError(c.db(), rc); }

// The lookup form of a key path: components folded to lower case, joined by '\'.
std::string foldedPath(const std::vector<std::string_view>& parts, size_t count) {
  // `count` selects a prefix: for "Software\Korvane\Log" a count of 2 gives "software\korvane".
  // The cast to unsigned char matters, as std::tolower is undefined for negative char values.
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out.push_back('\\');
    for (char ch : parts[i]) out.push_back(char(std::tolower(static_cast<unsigned char>(ch))));
  }
  return out;
}

// Looks a folded path up in one query, without walking the tree. `error` must not be null and is
// written only when no id is returned.
std::optional<int64_t> lookupPath(Connection& c, const std::string& folded, int* error) {
  sqlite3_stmt* s = c.stmt(kFindKey);
  sqlite3_bind_text(s, 1, folded.data(), int(folded.size()), SQLITE_STATIC);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return sqlite3_column_int64(s, 0);
  *error = rc == SQLITE_DONE ? kSettingsNotFound : stepError(c, rc);
  return std::nullopt;
}

// Finds the key's id; 0 means the implicit top of the tree. nullopt when absent.
std::optional<int64_t> findKey(Connection& c, const char* key, int* error) {
  auto parts = splitKey(key);
  // Id 0 counts as found, so callers test the optional and not the number. It is also the parent
  // id createKey gives to a path's first component.
  if (parts.empty()) return 0;
  return lookupPath(c, foldedPath(parts, parts.size()), error);
}

// A name the store does not take: logged, and the operation fails with 87.
int refuseName(const std::string& problem) {
  platform::debugOut("settings: %s; refused", problem.c_str());
  return kSettingsInvalidParameter;
}

// Finds the key, creating it and its missing parents; a new name must be one the store takes.
std::optional<int64_t> createKey(Connection& c, const char* key, int* error) {
  auto parts = splitKey(key);
  if (parts.empty()) return 0;
  std::string whole = foldedPath(parts, parts.size());
  int ignored = 0;
  // An existing key is returned before any check, so the depth and name rules bind only new keys.
  if (auto id = lookupPath(c, whole, &ignored)) return id;
  if (parts.size() > kKeyDepthMax) {
    *error = refuseName(keyPathProblem(key));
    return std::nullopt;
  }
  int64_t id = 0;
  // Walks down from the top, `id` being the parent for the next level. With "Software\Korvane"
  // present, "Software\Korvane\Log" finds two ids and inserts only "Log", stored in its own
  // spelling next to the folded path that lookups use.
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string folded = foldedPath(parts, i + 1);
    if (auto existing = lookupPath(c, folded, &ignored)) {
      id = *existing;
      continue;
    }
    if (std::string problem = keyNameProblem(parts[i]); !problem.empty()) {
      *error = refuseName(problem);
      return std::nullopt;
    }
    sqlite3_stmt* ins = c.stmt(kInsertKey);
    sqlite3_bind_int64(ins, 1, id);
    sqlite3_bind_text(ins, 2, parts[i].data(), int(parts[i].size()), SQLITE_STATIC);
    sqlite3_bind_text(ins, 3, folded.data(), int(folded.size()), SQLITE_STATIC);
    int rc = sqlite3_step(ins);
    if (rc != SQLITE_DONE) {
      *error = stepError(c, rc);
      return std::nullopt;
    }
    id = sqlite3_last_insert_rowid(c.db());
  }
  return id;
}

// A column's bytes as a string (empty for NULL).
std::string columnBytes(sqlite3_stmt* s, int column) {
  const void* blob = sqlite3_column_blob(s, column);
  int n = sqlite3_column_bytes(s, column);
  return blob && n > 0 ? std::string(static_cast<const char*>(blob), size_t(n)) : std::string();
}

struct StoredValue {
  uint32_t type = 0;
  std::string data;  // DWORD: 4 little-endian bytes; text: the characters
};

// A null name means the value named "". `error` is written only when no value is returned;
// kSettingsNotFound there tells a missing value from a store failure.
std::optional<StoredValue> findValue(Connection& c, int64_t keyId, const char* name, int* error) {
  sqlite3_stmt* s = c.stmt(kReadValue);
  sqlite3_bind_int64(s, 1, keyId);
  sqlite3_bind_text(s, 2, name ? name : "", -1, SQLITE_STATIC);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) {
    *error = rc == SQLITE_DONE ? kSettingsNotFound : stepError(c, rc);
    return std::nullopt;
  }
  StoredValue v;
  v.type = uint32_t(sqlite3_column_int64(s, 0));
  v.data = columnBytes(s, 1);
  return v;
}

// Short data counts as zero-padded and bytes past the fourth are ignored: the two bytes 01 02 give
// 0x0201, which is 513.
uint32_t dwordOf(const std::string& data) {
  unsigned char b[4] = {0, 0, 0, 0};
  std::memcpy(b, data.data(), std::min<size_t>(4, data.size()));
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

std::string dwordBytes(uint32_t v) {
  char b[4] = {char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24 & 0xff)};
  return std::string(b, 4);
}

// `exists` must come from findValue in the same transaction, as it chooses between UPDATE and
// INSERT. The type is bound only for the INSERT: an update leaves the stored type alone, so `data`
// must already be in that type's form.
int putValue(Connection& c, int64_t keyId, const char* name, uint32_t type, const std::string& data, bool exists) {
  sqlite3_stmt* s = c.stmt(exists ? kUpdateValue : kInsertValue);
  sqlite3_bind_int64(s, 1, keyId);
  sqlite3_bind_text(s, 2, name ? name : "", -1, SQLITE_STATIC);
  if (exists) {
    sqlite3_bind_blob(s, 3, data.data(), int(data.size()), SQLITE_STATIC);
  } else {
    sqlite3_bind_int64(s, 3, type);
    sqlite3_bind_blob(s, 4, data.data(), int(data.size()), SQLITE_STATIC);
  }
  int rc = sqlite3_step(s);
  return rc == SQLITE_DONE ? kSettingsOk : stepError(c, rc);
}

// Deletes a key's subtree, first subkey first; the caller's transaction makes it whole.
int deleteTree(Connection& c, int64_t id) {
  // The subkeys are queried anew each round, because the recursion runs the same prepared
  // statement and would move a cursor kept open here. A round removes one child, so the query ends
  // when none is left.
  for (;;) {
    sqlite3_stmt* s = c.stmt(kSubkeys);
    sqlite3_bind_int64(s, 1, id);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return stepError(c, rc);
    int64_t child = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    int err = deleteTree(c, child);
    // A subkey that stays would be taken first again forever: give up instead.
    if (err != kSettingsOk) return err;
  }
  sqlite3_stmt* dv = c.stmt(kDeleteKeyValues);
  sqlite3_bind_int64(dv, 1, id);
  int rc = sqlite3_step(dv);
  if (rc != SQLITE_DONE) return stepError(c, rc);
  sqlite3_stmt* dk = c.stmt(kDeleteKey);
  sqlite3_bind_int64(dk, 1, id);
  rc = sqlite3_step(dk);
  if (rc != SQLITE_DONE) return stepError(c, rc);
  if (sqlite3_changes(c.db()) != 1) return kSettingsAccessDenied;
  return kSettingsOk;
}

// Runs `body(keyId)` on an existing key inside one read transaction; the key's absence
// or a store failure is returned instead. The Locked form expects the caller to hold the
// process's store lock with the connection open.
template <class Body>
int withExistingKeyLocked(const char* key, Body body) {
  // One read transaction spans the lookup and the body, so both see the same state of the store.
  // It is not committed but rolled back at its end, which is why a body must only read.
  Transaction tx(gConnection, false);
  if (!tx.ok()) return tx.error();
  int error = kSettingsOk;
  auto id = findKey(gConnection, key, &error);
  if (!id) return error;
  return body(*id);
}

template <class Body>
int withExistingKey(const char* key, Body body) {
  std::lock_guard lock(gMutex);
  if (int rc = gConnection.ensureOpen(Access::kRead)) return rc;
  return withExistingKeyLocked(key, body);
}

}  // namespace

std::string settingsPath() {
  const char* env = std::getenv("KRV_SETTINGS");
  return env && *env ? std::string(env) : std::string(kDefaultSettingsPath);
}

void closeSettingsStore() {
  std::lock_guard lock(gMutex);
  gConnection.close();
}

// Copies a found value into the caller's destination as readSetting describes.
int deliverValue(const StoredValue& value, const char* format, void* destination) {
  if (value.type == kSettingDword) {
    uint32_t v = dwordOf(value.data);
    std::memcpy(destination, &v, 4);
    return kSettingsOk;
  }
  // Text is cut to kSettingTextMax and terminated. Without a format the destination needs room for
  // kSettingTextMax + 1 bytes. With one, exactly one conversion must succeed: "%d" turns "42" into
  // 42, while "" or "abc" gives kSettingsInvalidData.
  char text[kSettingTextMax + 1];
  size_t n = std::min(value.data.size(), kSettingTextMax);
  std::memcpy(text, value.data.data(), n);
  text[n] = '\0';
  if (format) {
    // The caller's format decides the destination's type ("%f", "%d", "%lx", "%s").
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (std::sscanf(text, format, destination) != 1) return kSettingsInvalidData;
#pragma GCC diagnostic pop
  } else {
    std::memcpy(destination, text, n + 1);
  }
  return kSettingsOk;
}

// A null `destination` makes this a check for existence: of the value, or of the key alone when
// `name` is null too. restartPc asks for ResetCoins this way.
int readSetting(const char* key, const char* name, const char* format, void* destination) {
  std::lock_guard lock(gMutex);
  if (int rc = gConnection.ensureOpen(Access::kRead)) return rc;
  auto parts = splitKey(key);
  if (!parts.empty() && destination) {
    // The common case in one statement (its own read transaction): key and value
    // together; an absent key and an absent value both read as not found.
    std::string folded = foldedPath(parts, parts.size());
    sqlite3_stmt* s = gConnection.stmt(kReadByPath);
    sqlite3_bind_text(s, 1, folded.data(), int(folded.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 2, name ? name : "", -1, SQLITE_STATIC);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) {
      int error = rc == SQLITE_DONE ? kSettingsNotFound : stepError(gConnection, rc);
      // No Transaction object guards this path, so the statement is reset by hand on both exits;
      // left on a row it would hold its read transaction open. The error is mapped, or the value's
      // bytes copied, before the reset.
      sqlite3_reset(s);
      return error;
    }
    StoredValue value;
    value.type = uint32_t(sqlite3_column_int64(s, 0));
    value.data = columnBytes(s, 1);
    sqlite3_reset(s);
    return deliverValue(value, format, destination);
  }
  // Left for this path are the top of the tree, which has no folded path to look up, and the
  // existence checks. The mutex is already held, hence the Locked form.
  return withExistingKeyLocked(key, [&](int64_t id) {
    if (!name && !destination) return kSettingsOk;
    int error = kSettingsOk;
    auto value = findValue(gConnection, id, name, &error);
    if (!value) return error;
    if (!destination) return kSettingsOk;
    return deliverValue(*value, format, destination);
  });
}

// The stored type wins over the caller's: `format` chooses text or DWORD only for a new value.
// `source` must therefore fit what is stored: four bytes for a DWORD even when a format is given,
// a terminated string for text without one. writeDword and writeText look the type up first for
// that reason.
int writeSetting(const char* key, const char* name, const char* format, const void* source) {
  if (!source) return kSettingsInvalidParameter;
  std::lock_guard lock(gMutex);
  if (int rc = gConnection.ensureOpen(Access::kWrite)) return rc;
  Transaction tx(gConnection, true);
  if (!tx.ok()) return tx.error();
  int error = kSettingsOk;
  auto id = createKey(gConnection, key, &error);
  if (!id) return error;
  auto existing = findValue(gConnection, *id, name, &error);
  if (!existing && error != kSettingsNotFound) return error;
  if (std::string problem = valueNameProblem(name ? name : ""); !existing && !problem.empty()) return refuseName(problem);
  uint32_t type = existing ? existing->type : (format ? kSettingText : kSettingDword);
  std::string data;
  if (type == kSettingDword) {
    uint32_t v;
    std::memcpy(&v, source, 4);
    data = dwordBytes(v);
  } else {
    char text[kSettingTextMax + 1];
    std::string_view f = format ? format : "%s";
    char last = f.empty() ? 's' : f.back();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format's last letter tells how to read `source`: "%d" with the int 42 stores "42",
    // "%.2f" with the float 1.5 stores "1.50". Another ending takes `source` as characters and
    // copies them without applying the format.
    if (last == 'd') {
      int v;
      std::memcpy(&v, source, sizeof v);
      std::snprintf(text, sizeof text, format, v);
    } else if (last == 'f') {
      float v;
      std::memcpy(&v, source, sizeof v);
      std::snprintf(text, sizeof text, format, double(v));
    } else {
      size_t n = strnlen(static_cast<const char*>(source), kSettingTextMax);
      std::memcpy(text, source, n);
      text[n] = '\0';
    }
#pragma GCC diagnostic pop
    data = text;
  }
  int rc = putValue(gConnection, *id, name, type, data, existing.has_value());
  if (rc != kSettingsOk) return rc;
  return tx.commit();
}

int deleteSetting(const char* key, const char* name) {
  std::lock_guard lock(gMutex);
  if (int rc = gConnection.ensureOpen(Access::kWrite)) return rc;
  Transaction tx(gConnection, true);
  if (!tx.ok()) return tx.error();
  int error = kSettingsOk;
  auto id = findKey(gConnection, key, &error);
  // Deleting what is not there succeeds: a missing key is caught here, and a missing value is a
  // DELETE that matches no row and still ends in SQLITE_DONE.
  if (!id) return error == kSettingsNotFound ? kSettingsOk : error;
  sqlite3_stmt* s = gConnection.stmt(kDeleteValue);
  sqlite3_bind_int64(s, 1, *id);
  sqlite3_bind_text(s, 2, name ? name : "", -1, SQLITE_STATIC);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return stepError(gConnection, rc);
  return tx.commit();
}

// Reads and clears in one write transaction, so of several processes after the same bit only one
// sees it set in `before`; restartIfPending relies on that. Clearing 0x2 in 0x7 stores 0x5.
int clearDwordBits(const char* key, const char* name, uint32_t bits, uint32_t* before) {
  std::lock_guard lock(gMutex);
  if (int rc = gConnection.ensureOpen(Access::kWrite)) return rc;
  Transaction tx(gConnection, true);
  if (!tx.ok()) return tx.error();
  int error = kSettingsOk;
  auto id = findKey(gConnection, key, &error);
  if (!id) return error;
  auto value = findValue(gConnection, *id, name, &error);
  if (!value) return error;
  if (value->type != kSettingDword) return kSettingsInvalidData;
  const uint32_t old = dwordOf(value->data);
  // Filled ahead of the write, so it says nothing about success: the caller must look at the
  // return value first.
  if (before) *before = old;
  if ((old & bits) == 0) return kSettingsOk;
  int rc = putValue(gConnection, *id, name, kSettingDword, dwordBytes(old & ~bits), true);
  if (rc != kSettingsOk) return rc;
  return tx.commit();
}

int deleteSettingsTree(const char* key) {
  std::lock_guard lock(gMutex);
  if (int rc = gConnection.ensureOpen(Access::kWrite)) return rc;
  if (splitKey(key).empty()) return kSettingsInvalidParameter;  // never the whole store
  Transaction tx(gConnection, true);
  if (!tx.ok()) return tx.error();
  int error = kSettingsOk;
  auto id = findKey(gConnection, key, &error);
  if (!id) return error;
  int rc = deleteTree(gConnection, *id);
  if (rc != kSettingsOk) {
    platform::debugOut("settings: cannot delete tree %s (error %d)", key, rc);
    return rc;
  }
  return tx.commit();
}

// A commit outlasts a killed process, but a PC restart needs it on disk too: restartIfPending
// flushes between clearing its bit and restarting.
int flushSettings() {
  std::lock_guard lock(gMutex);
  if (int rc = gConnection.ensureOpen(Access::kRead)) return rc;
  if (gConnection.readOnly()) return kSettingsOk;  // nothing this process could have written
  return gConnection.syncLog();
}

// An absent counter leaves `value` at 0, so the first call stores 1; the write creates the Log key
// when needed. Past 0xffffffff the count wraps to 0.
int incrementCounter(const char* name) {
  std::string logKey = std::string(kRootKey) + "\\Log";
  uint32_t value = 0;
  readSetting(logKey.c_str(), name, nullptr, &value);
  value += 1;
  return writeSetting(logKey.c_str(), name, nullptr, &value);
}

// A null or empty key lists the top-level keys, whose parent id is 0. `names` is emptied first,
// yet a step error midway leaves the names read so far.
int enumSubkeys(const char* key, std::vector<std::string>& names) {
  names.clear();
  return withExistingKey(key, [&](int64_t id) {
    sqlite3_stmt* s = gConnection.stmt(kSubkeys);
    sqlite3_bind_int64(s, 1, id);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    return rc == SQLITE_DONE ? kSettingsOk : stepError(gConnection, rc);
  });
}

int enumValues(const char* key, std::vector<SettingValue>& values) {
  values.clear();
  return withExistingKey(key, [&](int64_t id) {
    sqlite3_stmt* s = gConnection.stmt(kValues);
    sqlite3_bind_int64(s, 1, id);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      SettingValue v;
      v.name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      v.type = uint32_t(sqlite3_column_int64(s, 1));
      std::string data = columnBytes(s, 2);
      if (v.type == kSettingDword)
        v.dword = dwordOf(data);
      else
        v.text = std::move(data);
      values.push_back(std::move(v));
    }
    return rc == SQLITE_DONE ? kSettingsOk : stepError(gConnection, rc);
  });
}

int readSettingValue(const char* key, const char* name, SettingValue& out) {
  return withExistingKey(key, [&](int64_t id) {
    int error = kSettingsOk;
    auto value = findValue(gConnection, id, name, &error);
    if (!value) return error;
    out.name = name ? name : "";
    out.type = value->type;
    out.dword = value->type == kSettingDword ? dwordOf(value->data) : 0;
    out.text = value->type == kSettingDword ? std::string() : value->data;
    return kSettingsOk;
  });
}

// Applies the changes in order, each seeing the effect of those before it: setError deletes the
// message and then sets it, which lets a value change its type. The first failure undoes the whole
// batch. `failedChange` gets its index, or changes.size() when the commit fails; it is left alone
// when the store cannot be opened or the transaction cannot begin.
int applySettingsChanges(const std::vector<SettingsChange>& changes, size_t* failedChange) {
  std::lock_guard lock(gMutex);
  if (int rc = gConnection.ensureOpen(Access::kWrite)) return rc;
  Transaction tx(gConnection, true);
  if (!tx.ok()) return tx.error();
  for (size_t i = 0; i < changes.size(); ++i) {
    const SettingsChange& change = changes[i];
    const char* key = change.key.c_str();
    const char* name = change.value.name.c_str();
    int error = kSettingsOk;
    switch (change.kind) {
      case SettingsChange::Kind::kCreateKey:
        createKey(gConnection, key, &error);
        break;
      case SettingsChange::Kind::kDeleteKey:
        if (splitKey(key).empty()) {
          error = kSettingsInvalidParameter;  // never the whole store
        } else if (auto id = findKey(gConnection, key, &error)) {
          error = deleteTree(gConnection, *id);
        } else if (error == kSettingsNotFound) {
          error = kSettingsOk;
        }
        break;
      case SettingsChange::Kind::kSetValue: {
        uint32_t type = change.value.type;
        if (type != kSettingDword && type != kSettingText) {
          error = kSettingsInvalidData;
          break;
        }
        auto id = createKey(gConnection, key, &error);
        if (!id) break;
        auto existing = findValue(gConnection, *id, name, &error);
        if (!existing && error != kSettingsNotFound) break;
        error = kSettingsOk;
        if (std::string problem = valueNameProblem(name); !existing && !problem.empty()) {
          error = refuseName(problem);
          break;
        }
        if (existing && existing->type != type) {
          error = kSettingsInvalidData;  // a value keeps its first type
          break;
        }
        std::string data = type == kSettingDword ? dwordBytes(change.value.dword) : change.value.text;
        error = putValue(gConnection, *id, name, type, data, existing.has_value());
        break;
      }
      case SettingsChange::Kind::kDeleteValue: {
        auto id = findKey(gConnection, key, &error);
        if (!id) {
          if (error == kSettingsNotFound) error = kSettingsOk;
          break;
        }
        sqlite3_stmt* s = gConnection.stmt(kDeleteValue);
        sqlite3_bind_int64(s, 1, *id);
        sqlite3_bind_text(s, 2, name, -1, SQLITE_STATIC);
        int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) error = stepError(gConnection, rc);
        break;
      }
    }
    if (error != kSettingsOk) {
      if (failedChange) *failedChange = i;
      return error;  // the transaction rolls back
    }
  }
  int rc = tx.commit();
  if (rc != kSettingsOk && failedChange) *failedChange = changes.size();
  return rc;
}

// A value kept as text gives the fallback even when it holds a number: nothing is converted. Store
// errors give it too, so a caller cannot tell them from an absent value.
uint32_t readDword(const char* key, const char* name, uint32_t fallback) {
  SettingValue v;
  if (readSettingValue(key, name, v) != kSettingsOk || v.type != kSettingDword) return fallback;
  return v.dword;
}

std::string readText(const char* key, const char* name, const std::string& fallback) {
  SettingValue v;
  if (readSettingValue(key, name, v) != kSettingsOk || v.type != kSettingText) return fallback;
  if (v.text.size() > kSettingTextMax) v.text.resize(kSettingTextMax);
  return v.text;
}

int writeDword(const char* key, const char* name, uint32_t value) {
  SettingValue existing;
  if (readSettingValue(key, name, existing) == kSettingsOk && existing.type == kSettingText) {
    // A value kept as text gets the number as text, never the raw bytes as characters.
    int v = int(value);
    return writeSetting(key, name, "%d", &v);
  }
  return writeSetting(key, name, nullptr, &value);
}

// Looks at the stored type when called, before the batch runs, so that applySettingsChanges does
// not refuse the value for a type mismatch. Only the change is built here; nothing is written. A
// text value gets the number in signed form: 0xffffffff becomes "-1".
SettingsChange dwordChange(const char* key, const char* name, uint32_t value) {
  SettingsChange change;
  change.key = key;
  change.value.name = name ? name : "";
  SettingValue existing;
  if (readSettingValue(key, name, existing) == kSettingsOk && existing.type == kSettingText) {
    change.value.type = kSettingText;
    change.value.text = std::to_string(int(value));
  } else {
    change.value.type = kSettingDword;
    change.value.dword = value;
  }
  return change;
}

// The stored type decides: over a DWORD, strtoul with base 0 reads "0x10" as 16, "010" as 8 and a
// text without a leading number as 0. Otherwise the text is cut to kSettingTextMax and stored as
// text.
int writeText(const char* key, const char* name, const std::string& value) {
  SettingValue existing;
  if (readSettingValue(key, name, existing) == kSettingsOk && existing.type == kSettingDword) {
    // A DWORD value stays DWORD; store the number the text holds.
    uint32_t v = uint32_t(std::strtoul(value.c_str(), nullptr, 0));
    return writeSetting(key, name, nullptr, &v);
  }
  std::string cut = value.substr(0, kSettingTextMax);
  return writeSetting(key, name, "%s", cut.c_str());
}

}  // namespace krv
