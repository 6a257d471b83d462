// A second process on the same store, for the multi-process tests of the settings.
//   settings_worker [--store FILE] MODE ...      FILE: the database (else KRV_SETTINGS)
//   settings_worker write <prefix> <count>      DWORD <prefix><i> = i, prints i after each
//   settings_worker write-flush <prefix> <count>  the same, each write flushed before it is printed
//   settings_worker increment <name> <count>    incrementCounter <count> times
//   settings_worker watch <name> <final>        reads the counter until it reaches <final>;
//                                               fails if it ever goes down or a read fails
//   settings_worker read <name>                 prints the DWORD (or "absent")
//   settings_worker set <name> <value>          writes the DWORD, prints writeSetting's result
//   settings_worker set-error <code> <message>  setError(code, message)
//   settings_worker hold-read                   opens a read transaction on the database, prints
//                                               "holding" and keeps it until standard input ends
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/error_record.h"
#include "common/settings.h"

namespace {
const char* kKey = "Software\\Korvane\\Test";
const char* kLog = "Software\\Korvane\\Log";

// A reader as another program on the cabinet would hold one (a slow export, a database
// browser): a transaction that has read and stays open.
int holdRead() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(krv::settingsPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "SELECT count(*) FROM vals", -1, &s, nullptr) != SQLITE_OK ||
      sqlite3_step(s) != SQLITE_ROW) {
    std::fprintf(stderr, "hold-read: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  std::printf("holding\n");
  std::fflush(stdout);
  char buf[64];
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  sqlite3_finalize(s);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}

int writeMany(const char* prefix, int count, bool flush) {
  for (int i = 0; i < count; ++i) {
    std::string name = std::string(prefix) + std::to_string(i);
    uint32_t v = uint32_t(i);
    if (krv::writeSetting(kKey, name.c_str(), nullptr, &v) != 0) return 1;
    if (flush && krv::flushSettings() != 0) return 1;
    std::printf("%d\n", i);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--store") == 0) {
    setenv("KRV_SETTINGS", argv[2], 1);
    argc -= 2;
    argv += 2;
  }
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "hold-read" && argc == 2) return holdRead();
  if (argc < 3) return 2;
  if (mode == "set-error" && argc == 4) {
    krv::setError(uint32_t(std::strtoul(argv[2], nullptr, 0)), argv[3]);
    return 0;
  }
  if (mode == "write" && argc == 4) return writeMany(argv[2], std::atoi(argv[3]), false);
  if (mode == "write-flush" && argc == 4) return writeMany(argv[2], std::atoi(argv[3]), true);
  if (mode == "increment" && argc == 4) {
    int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i)
      if (krv::incrementCounter(argv[2]) != 0) return 1;
    return 0;
  }
  if (mode == "watch" && argc == 4) {
    uint32_t target = uint32_t(std::atoi(argv[3]));
    uint32_t last = 0;
    for (long reads = 0; reads < 10'000'000; ++reads) {
      uint32_t v = 0;
      int rc = krv::readSetting(kLog, argv[2], nullptr, &v);
      if (rc == krv::kSettingsNotFound) continue;
      if (rc != 0 || v < last) {
        std::fprintf(stderr, "watch: rc=%d value=%u last=%u\n", rc, v, last);
        return 1;
      }
      last = v;
      if (v >= target) return 0;
    }
    return 3;
  }
  if (mode == "read" && argc == 3) {
    uint32_t v = 0;
    if (krv::readSetting(kKey, argv[2], nullptr, &v) != 0)
      std::printf("absent\n");
    else
      std::printf("%u\n", v);
    return 0;
  }
  if (mode == "set" && argc == 4) {
    uint32_t v = uint32_t(std::strtoul(argv[3], nullptr, 0));
    std::printf("%d\n", krv::writeSetting(kKey, argv[2], nullptr, &v));
    return 0;
  }
  return 2;
}
