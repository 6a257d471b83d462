// The process's connection to the settings database, for the store operations in
// settings.cpp. It decides how the file can be used:
//  - a file this process may write is opened for reading and writing; the tables are
//    created only in a new store (a missing file, or one that holds no tables yet);
//  - a file it may only read (its permissions, read-only media) is opened read-only, and
//    every change is refused with kSettingsAccessDenied;
//  - looking never creates a store: a reader finds no store, or kSettingsNotAStore for
//    an empty file; a file that holds something else is never touched.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <string>

namespace krv::settings_detail {

// What an operation needs the store for.
enum class Access { kRead, kWrite };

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

class Connection {
 public:
  Connection() = default;
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens (or reopens) the database for the current KRV_SETTINGS when needed. Returns
  // kSettingsOk, or what the operation fails with. Caller holds the store lock.
  int ensureOpen(Access access);
  void close();

  sqlite3* db() { return db_; }
  const std::string& path() const { return path_; }
  bool readOnly() const { return readOnly_; }

  // Makes every committed transaction durable against power loss: syncs the log (and
  // the folder that holds it). Takes no lock in the database, so no reader or writer
  // of another process can delay it.
  int syncLog();

  // A statement left on a row holds its read snapshot open; end them all.
  void resetAll();
  // Runs one of the transaction statements; the SQLite result code.
  int run(Stmt s);
  sqlite3_stmt* stmt(Stmt s);

 private:
  // Why a store file cannot be used as it is; kSettingsOk when it can.
  enum class FileState { kStore, kNoTables, kForeign, kUnreadable };
  int open(const std::string& path, Access access);
  int openDatabase(const std::string& path, int flags, bool immutable);
  FileState inspect(int* sqliteError);
  int createTables();
  int prepareStatements();
  // Logs a line once for the same path and text, so a reader polling a missing store
  // does not fill the log.
  void note(const std::string& text);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmts_[kStmtCount] = {};
  std::string path_;
  pid_t pid_ = 0;
  bool readOnly_ = false;
  bool immutable_ = false;  // read-only without the log files: reopened once they appear
  ino_t syncedLogInode_ = 0;  // the log file whose folder entry was synced
  std::string lastNote_;
};

// Maps a failed SQLite result to the store's codes (and logs it).
int storeError(sqlite3* db, int rc);

}  // namespace krv::settings_detail
