#include "common/settings_connection.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/settings.h"
#include "platform/debug_out.h"

namespace krv::settings_detail {
namespace {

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

bool fileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Whether this process may change the file (its permissions and the medium decide).
bool mayWrite(const std::string& path) { return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

// A file name as an SQLite URI path.
std::string uriPath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7f) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

// fsync of a file or folder by name; an absent file has nothing to sync.
bool syncFile(const std::string& path, bool folder) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) {
    if (errno == ENOENT) return true;
    platform::debugOut("settings: cannot open %s to sync it: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = fsync(fd) == 0 || errno == EINVAL;  // EINVAL: a file system without sync
  if (!ok) platform::debugOut("settings: cannot sync %s: %s", path.c_str(), std::strerror(errno));
  ::close(fd);
  return ok;
}

bool isReadOnlyError(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN;
}

}  // namespace

int storeError(sqlite3* db, int rc) {
  int primary = rc & 0xff;
  if (primary == SQLITE_CONSTRAINT) return kSettingsAccessDenied;
  platform::debugOut("settings: %s", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  if (primary == SQLITE_READONLY) return kSettingsAccessDenied;
  if (primary == SQLITE_NOTADB) return kSettingsNotAStore;
  return kSettingsStoreFailure;
}

int Connection::ensureOpen(Access access) {
  const std::string path = settingsPath();
  if (db_ && pid_ == currentPid() && path_ == path) {
    // Read-only without the log files: once a writer has made them, its commits live
    // there, so the plain read-only connection takes over.
    if (immutable_ && fileExists(path + "-wal")) {
      close();
    } else if (access == Access::kWrite && readOnly_) {
      note("settings: " + path + " can only be read by this process; change refused");
      return kSettingsAccessDenied;
    } else {
      return kSettingsOk;
    }
  }
  if (db_ && pid_ != currentPid()) {
    // A connection inherited through fork must not be used or closed here.
    db_ = nullptr;
    for (auto& s : stmts_) s = nullptr;
  }
  close();
  int rc = open(path, access);
  if (rc != kSettingsOk) {
    close();
    return rc;
  }
  path_ = path;
  pid_ = currentPid();
  lastNote_.clear();
  if (access == Access::kWrite && readOnly_) {
    note("settings: " + path + " can only be read by this process; change refused");
    return kSettingsAccessDenied;
  }
  return kSettingsOk;
}

int Connection::open(const std::string& path, Access access) {
  if (!fileExists(path)) {
    // Before the first write of a new cabinet: nothing to read, nothing to log.
    if (access == Access::kRead) return kSettingsStoreFailure;
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (int rc = openDatabase(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, false)) return rc;
    readOnly_ = false;
    if (int rc = createTables()) return rc;
    return prepareStatements();
  }

  int sqliteError = SQLITE_OK;
  FileState state = FileState::kUnreadable;
  readOnly_ = !mayWrite(path);
  if (!readOnly_) {
    if (int rc = openDatabase(path, SQLITE_OPEN_READWRITE, false)) return rc;
    state = inspect(&sqliteError);
    // A file we may write in a folder we may not (no room for the log files): read it.
    if (state == FileState::kUnreadable && isReadOnlyError(sqliteError)) {
      close();
      readOnly_ = true;
    }
  }
  if (readOnly_) {
    if (int rc = openDatabase(path, SQLITE_OPEN_READONLY, false)) return rc;
    state = inspect(&sqliteError);
    // Nobody has the store open and its log files cannot be made here (read-only
    // media, a folder this user may not write): the database file alone is the whole
    // store, read as it stands.
    if (state == FileState::kUnreadable && isReadOnlyError(sqliteError) && !fileExists(path + "-wal")) {
      close();
      readOnly_ = true;
      if (int rc = openDatabase(path, SQLITE_OPEN_READONLY, true)) return rc;
      state = inspect(&sqliteError);
    }
  }

  switch (state) {
    case FileState::kStore:
      break;
    case FileState::kNoTables:
      // An empty file, or a new store whose creator ended before it made the tables:
      // a writer makes it a store; looking never does.
      if (access == Access::kRead || readOnly_) {
        note("settings: " + path + " is not a settings store (it is empty)");
        return kSettingsNotAStore;
      }
      if (int rc = createTables()) return rc;
      break;
    case FileState::kForeign:
      note("settings: " + path + " is not a settings store; left as it is");
      return kSettingsNotAStore;
    case FileState::kUnreadable:
      if ((sqliteError & 0xff) == SQLITE_NOTADB) {
        note("settings: " + path + " is not a settings store; left as it is");
        return kSettingsNotAStore;
      }
      note("settings: cannot read " + path + ": " + sqlite3_errstr(sqliteError));
      return kSettingsStoreFailure;
  }
  if (!readOnly_) {
    // Stores made by other tools may keep a rollback journal; ours use the log.
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  }
  return prepareStatements();
}

int Connection::openDatabase(const std::string& path, int flags, bool immutable) {
  sqlite3* db = nullptr;
  std::string name = immutable ? "file:" + uriPath(path) + "?immutable=1" : path;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX | (immutable ? SQLITE_OPEN_URI : 0), nullptr);
  if (rc != SQLITE_OK) {
    note("settings: cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
    sqlite3_close(db);
    return kSettingsStoreFailure;
  }
  sqlite3_busy_timeout(db, 5000);
  // WAL lets readers run beside one writer; NORMAL synchronisation keeps every
  // committed transaction across a killed process, and flushSettings adds the sync
  // that power loss needs. Checkpoints are SQLite's own passive ones, run after a commit
  // once the log holds 1000 pages: they copy only pages no reader still needs and never
  // wait for a reader, so a long read neither stalls them nor is stalled by them.
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;", nullptr, nullptr, nullptr);
  sqlite3_wal_autocheckpoint(db, 1000);
  db_ = db;
  immutable_ = immutable;
  return kSettingsOk;
}

Connection::FileState Connection::inspect(int* sqliteError) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT name FROM sqlite_master WHERE type='table'", -1, &s, nullptr);
  bool keys = false, vals = false, other = false;
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      if (!name) continue;
      if (strcasecmp(name, "keys") == 0)
        keys = true;
      else if (strcasecmp(name, "vals") == 0)
        vals = true;
      else if (strncmp(name, "sqlite_", 7) != 0)
        other = true;
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) rc = sqlite3_extended_errcode(db_);
  sqlite3_finalize(s);
  *sqliteError = rc;
  if (rc != SQLITE_OK) return FileState::kUnreadable;
  if (keys && vals) return FileState::kStore;
  if (!keys && !vals && !other) return FileState::kNoTables;
  return FileState::kForeign;
}

int Connection::createTables() {
  char* err = nullptr;
  if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &err) != SQLITE_OK ||
      sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, &err) != SQLITE_OK) {
    note("settings: cannot set up " + settingsPath() + ": " + (err ? err : "?"));
    sqlite3_free(err);
    return kSettingsStoreFailure;
  }
  if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &err) != SQLITE_OK ||
      sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, &err) != SQLITE_OK) {
    note("settings: cannot create tables in " + settingsPath() + ": " + (err ? err : "?"));
    sqlite3_free(err);
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    return kSettingsStoreFailure;
  }
  return kSettingsOk;
}

int Connection::prepareStatements() {
  for (int i = 0; i < kStmtCount; ++i) {
    if (sqlite3_prepare_v3(db_, kStmtSql[i], -1, SQLITE_PREPARE_PERSISTENT, &stmts_[i], nullptr) != SQLITE_OK) {
      note(std::string("settings: cannot prepare statement: ") + sqlite3_errmsg(db_));
      return kSettingsStoreFailure;
    }
  }
  return kSettingsOk;
}

int Connection::syncLog() {
  // The log this connection writes through, when it has it open; else the file by name.
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK) log = nullptr;
  if (log && log->pMethods) {
    int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    if (rc != SQLITE_OK) {
      platform::debugOut("settings: cannot sync the log of %s: %s", path_.c_str(), sqlite3_errstr(rc));
      return kSettingsStoreFailure;
    }
  } else if (!syncFile(path_ + "-wal", false)) {
    return kSettingsStoreFailure;
  }
  // A log made since the last sync is only found again once its folder entry is on disk.
  // The log stays the same file while this connection is open, so that is once.
  struct stat st {};
  if (stat((path_ + "-wal").c_str(), &st) != 0 || st.st_ino == syncedLogInode_) return kSettingsOk;
  std::string folder = std::filesystem::path(path_).parent_path().string();
  if (!syncFile(folder.empty() ? "." : folder, true)) return kSettingsStoreFailure;
  syncedLogInode_ = st.st_ino;
  return kSettingsOk;
}

void Connection::close() {
  for (auto& s : stmts_) {
    sqlite3_finalize(s);
    s = nullptr;
  }
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
  path_.clear();
  readOnly_ = false;
  immutable_ = false;
  syncedLogInode_ = 0;
}

void Connection::note(const std::string& text) {
  if (text == lastNote_) return;
  lastNote_ = text;
  platform::debugOutText(text);
}

void Connection::resetAll() {
  for (int i = 0; i < kBeginRead; ++i)
    if (stmts_[i]) sqlite3_reset(stmts_[i]);
}

int Connection::run(Stmt s) {
  sqlite3_stmt* st = stmts_[s];
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  return rc;
}

sqlite3_stmt* Connection::stmt(Stmt s) {
  sqlite3_reset(stmts_[s]);
  sqlite3_clear_bindings(stmts_[s]);
  return stmts_[s];
}

}  // namespace krv::settings_detail
