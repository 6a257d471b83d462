// The settings store on SQLite. One connection per process, guarded by a mutex, opened
// lazily and reopened when KRV_SETTINGS changes or after fork. Every operation runs in
// one transaction, so readers see the last committed state and a killed writer leaves
// either all or none of its operation.
#include "common/settings.h"

#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/debug_out.h"

namespace krv {
namespace {

constexpr const char* kDefaultSettingsPath = "/var/lib/korvane/settings.db";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY,"
    "  parent INTEGER NOT NULL,"            // 0 for a top-level key
    "  name TEXT NOT NULL COLLATE NOCASE,"  // as created
    "  path TEXT NOT NULL UNIQUE,"          // whole path folded to lower case, for one-step lookups
    "  UNIQUE(parent, name));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"  // creation order
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  data BLOB,"
    "  UNIQUE(key, name));";

// Prepared statements kept for the life of the connection.
enum Stmt {
  kFindKey,
  kInsertKey,
  kReadValue,
  kInsertValue,
  kUpdateValue,
  kDeleteValue,
  kSubkeys,
  kValues,
  kDeleteKeyValues,
  kDeleteKey,
  kReadByPath,
  kBeginRead,
  kBeginWrite,
  kCommit,
  kRollback,
  kStmtCount
};

constexpr const char* kStmtSql[kStmtCount] = {
    "SELECT id FROM keys WHERE path=?1",
    "INSERT INTO keys(parent, name, path) VALUES(?1, ?2, ?3)",
    "SELECT type, data FROM vals WHERE key=?1 AND name=?2",
    "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)",
    "UPDATE vals SET data=?3 WHERE key=?1 AND name=?2",
    "DELETE FROM vals WHERE key=?1 AND name=?2",
    "SELECT id, name FROM keys WHERE parent=?1 ORDER BY name COLLATE NOCASE, id",
    "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY id",
    "DELETE FROM vals WHERE key=?1",
    "DELETE FROM keys WHERE id=?1",
    "SELECT v.type, v.data FROM keys k JOIN vals v ON v.key=k.id WHERE k.path=?1 AND v.name=?2",
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
};

// The process id, kept current across fork without a system call per operation.
pid_t currentPid() {
  static pid_t pid = [] {
    pthread_atfork(nullptr, nullptr, [] { pid = 0; });
    return getpid();
  }();
  if (pid == 0) pid = getpid();
  return pid;
}

class Connection {
 public:
  ~Connection() { close(); }

  // Opens (or reopens) the database for the current KRV_SETTINGS. Caller holds the mutex.
  bool ensureOpen() {
    const char* env = std::getenv("KRV_SETTINGS");
    if (db_ && pid_ == currentPid() && (env && *env ? path_ == env : path_ == kDefaultSettingsPath)) return true;
    std::string path = settingsPath();
    if (db_ && pid_ != currentPid()) {
      // A connection inherited through fork must not be used or closed here.
      db_ = nullptr;
      for (auto& s : stmts_) s = nullptr;
    }
    close();
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      platform::debugOut("settings: cannot open %s: %s", path.c_str(), db ? sqlite3_errmsg(db) : "out of memory");
      sqlite3_close(db);
      return false;
    }
    sqlite3_busy_timeout(db, 5000);
    // WAL lets readers run beside one writer; NORMAL synchronisation keeps every
    // committed transaction across a killed process, and flushSettings adds the fsync
    // that power loss needs.
    const char* setup =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=NORMAL;"
        "PRAGMA foreign_keys=OFF;";
    char* err = nullptr;
    if (sqlite3_exec(db, setup, nullptr, nullptr, &err) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, &err) != SQLITE_OK) {
      platform::debugOut("settings: cannot set up %s: %s", path.c_str(), err ? err : "?");
      sqlite3_free(err);
      sqlite3_close(db);
      return false;
    }
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
      platform::debugOut("settings: cannot create tables in %s: %s", path.c_str(), err ? err : "?");
      sqlite3_free(err);
      sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      return false;
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    for (int i = 0; i < kStmtCount; ++i) {
      if (sqlite3_prepare_v3(db, kStmtSql[i], -1, SQLITE_PREPARE_PERSISTENT, &stmts_[i], nullptr) != SQLITE_OK) {
        platform::debugOut("settings: cannot prepare statement: %s", sqlite3_errmsg(db));
        db_ = db;
        close();
        return false;
      }
    }
    db_ = db;
    path_ = path;
    pid_ = currentPid();
    return true;
  }

  void close() {
    for (auto& s : stmts_) {
      sqlite3_finalize(s);
      s = nullptr;
    }
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    path_.clear();
  }

  sqlite3* db() { return db_; }
  // A statement left on a row holds its read snapshot open; end them all.
  void resetAll() {
    for (int i = 0; i < kBeginRead; ++i)
      if (stmts_[i]) sqlite3_reset(stmts_[i]);
  }
  // Runs one of the transaction statements; true on success.
  bool run(Stmt s) {
    sqlite3_stmt* st = stmts_[s];
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE;
  }
  sqlite3_stmt* stmt(Stmt s) {
    sqlite3_reset(stmts_[s]);
    sqlite3_clear_bindings(stmts_[s]);
    return stmts_[s];
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmts_[kStmtCount] = {};
  std::string path_;
  pid_t pid_ = 0;
};

std::mutex gMutex;  // the store is process-wide; so are its connection and lock
Connection gConnection;

// Splits "A\B\\C\" into its non-empty components.
std::vector<std::string_view> splitKey(const char* key) {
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
  Transaction(Connection& c, bool write) : c_(c) {
    ok_ = c_.run(write ? kBeginWrite : kBeginRead);
    if (!ok_) platform::debugOut("settings: cannot begin: %s", sqlite3_errmsg(c_.db()));
  }
  ~Transaction() {
    c_.resetAll();
    if (ok_ && !done_) c_.run(kRollback);
  }
  bool ok() const { return ok_; }
  int commit() {
    done_ = true;
    c_.resetAll();
    if (!c_.run(kCommit)) {
      platform::debugOut("settings: commit failed: %s", sqlite3_errmsg(c_.db()));
      c_.run(kRollback);
      return kSettingsStoreFailure;
    }
    return kSettingsOk;
  }

 private:
  Connection& c_;
  bool ok_ = false;
  bool done_ = false;
};

// Result of a statement step that should not fail; maps SQLite errors to our codes.
int stepError(Connection& c, int rc) {
  if (rc == SQLITE_CONSTRAINT) return kSettingsAccessDenied;
  platform::debugOut("settings: %s", sqlite3_errmsg(c.db()));
  return kSettingsStoreFailure;
}

// The lookup form of a key path: components folded to lower case, joined by '\'.
std::string foldedPath(const std::vector<std::string_view>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out.push_back('\\');
    for (char ch : parts[i]) out.push_back(char(std::tolower(static_cast<unsigned char>(ch))));
  }
  return out;
}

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
  if (parts.empty()) return 0;
  return lookupPath(c, foldedPath(parts, parts.size()), error);
}

std::optional<int64_t> createKey(Connection& c, const char* key, int* error) {
  auto parts = splitKey(key);
  if (parts.empty()) return 0;
  std::string whole = foldedPath(parts, parts.size());
  int ignored = 0;
  if (auto id = lookupPath(c, whole, &ignored)) return id;
  int64_t id = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string folded = foldedPath(parts, i + 1);
    if (auto existing = lookupPath(c, folded, &ignored)) {
      id = *existing;
      continue;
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

uint32_t dwordOf(const std::string& data) {
  unsigned char b[4] = {0, 0, 0, 0};
  std::memcpy(b, data.data(), std::min<size_t>(4, data.size()));
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

std::string dwordBytes(uint32_t v) {
  char b[4] = {char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24 & 0xff)};
  return std::string(b, 4);
}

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
  Transaction tx(gConnection, false);
  if (!tx.ok()) return kSettingsStoreFailure;
  int error = kSettingsOk;
  auto id = findKey(gConnection, key, &error);
  if (!id) return error;
  return body(*id);
}

template <class Body>
int withExistingKey(const char* key, Body body) {
  std::lock_guard lock(gMutex);
  if (!gConnection.ensureOpen()) return kSettingsStoreFailure;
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

int readSetting(const char* key, const char* name, const char* format, void* destination) {
  std::lock_guard lock(gMutex);
  if (!gConnection.ensureOpen()) return kSettingsStoreFailure;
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
      sqlite3_reset(s);
      return error;
    }
    StoredValue value;
    value.type = uint32_t(sqlite3_column_int64(s, 0));
    value.data = columnBytes(s, 1);
    sqlite3_reset(s);
    return deliverValue(value, format, destination);
  }
  return withExistingKeyLocked(key, [&](int64_t id) {
    if (!name && !destination) return kSettingsOk;
    int error = kSettingsOk;
    auto value = findValue(gConnection, id, name, &error);
    if (!value) return error;
    if (!destination) return kSettingsOk;
    return deliverValue(*value, format, destination);
  });
}

int writeSetting(const char* key, const char* name, const char* format, const void* source) {
  if (!source) return kSettingsInvalidParameter;
  std::lock_guard lock(gMutex);
  if (!gConnection.ensureOpen()) return kSettingsStoreFailure;
  Transaction tx(gConnection, true);
  if (!tx.ok()) return kSettingsStoreFailure;
  int error = kSettingsOk;
  auto id = createKey(gConnection, key, &error);
  if (!id) return error;
  auto existing = findValue(gConnection, *id, name, &error);
  if (!existing && error != kSettingsNotFound) return error;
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
  if (!gConnection.ensureOpen()) return kSettingsStoreFailure;
  Transaction tx(gConnection, true);
  if (!tx.ok()) return kSettingsStoreFailure;
  int error = kSettingsOk;
  auto id = findKey(gConnection, key, &error);
  if (!id) return error == kSettingsNotFound ? kSettingsOk : error;
  sqlite3_stmt* s = gConnection.stmt(kDeleteValue);
  sqlite3_bind_int64(s, 1, *id);
  sqlite3_bind_text(s, 2, name ? name : "", -1, SQLITE_STATIC);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return stepError(gConnection, rc);
  return tx.commit();
}

int deleteSettingsTree(const char* key) {
  std::lock_guard lock(gMutex);
  if (!gConnection.ensureOpen()) return kSettingsStoreFailure;
  if (splitKey(key).empty()) return kSettingsInvalidParameter;  // never the whole store
  Transaction tx(gConnection, true);
  if (!tx.ok()) return kSettingsStoreFailure;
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

int flushSettings() {
  std::lock_guard lock(gMutex);
  if (!gConnection.ensureOpen()) return kSettingsStoreFailure;
  // A full checkpoint syncs the log, copies it into the database and syncs that.
  int logFrames = 0, done = 0;
  int rc = sqlite3_wal_checkpoint_v2(gConnection.db(), nullptr, SQLITE_CHECKPOINT_FULL, &logFrames, &done);
  if (rc != SQLITE_OK) {
    platform::debugOut("settings: flush failed: %s", sqlite3_errmsg(gConnection.db()));
    return kSettingsStoreFailure;
  }
  return kSettingsOk;
}

int incrementCounter(const char* name) {
  std::string logKey = std::string(kRootKey) + "\\Log";
  uint32_t value = 0;
  readSetting(logKey.c_str(), name, nullptr, &value);
  value += 1;
  return writeSetting(logKey.c_str(), name, nullptr, &value);
}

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

int applySettingsChanges(const std::vector<SettingsChange>& changes, size_t* failedChange) {
  std::lock_guard lock(gMutex);
  if (!gConnection.ensureOpen()) return kSettingsStoreFailure;
  Transaction tx(gConnection, true);
  if (!tx.ok()) return kSettingsStoreFailure;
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
        if ((type != kSettingDword && type != kSettingText) ||
            (type == kSettingText && change.value.text.size() > kSettingTextMax)) {
          error = kSettingsInvalidData;
          break;
        }
        auto id = createKey(gConnection, key, &error);
        if (!id) break;
        auto existing = findValue(gConnection, *id, name, &error);
        if (!existing && error != kSettingsNotFound) break;
        error = kSettingsOk;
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
