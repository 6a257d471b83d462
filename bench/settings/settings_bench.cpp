// The settings store against bare SQLite, in one run: a store holding 10,000 values
// (100 games of 100 options) and, beside it, an anchor database with the same schema,
// the same pragmas (WAL, synchronous NORMAL) and the same statements, driven directly
// with no name checks, folding or locking around them. Rounds alternate between the two
// (and which goes first), so both see the same machine. Per operation, p50/p99 in
// microseconds and the ratio to the anchor:
//   read       readSetting of an existing value         / the one joined SELECT by path
//   overwrite  writeSetting of an existing value        / BEGIN IMMEDIATE, key, value, UPDATE, COMMIT
//   insert     writeSetting of a new value in a new key  / BEGIN IMMEDIATE, key lookups, INSERT key, INSERT value, COMMIT
//   flush      flushSettings after one write             / syncing the anchor's log after one write
// plus the flush while another connection holds a read transaction (aim: at most 5 ms).
//   build/bin/bench_settings [--rounds N]   (default 20 rounds of 200 operations each)
#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/anchored.h"
#include "common/settings.h"
#include "common/testing/test_world.h"

namespace {

using krv::bench::Aim;
using krv::bench::monotonicUs;
using krv::bench::Samples;

constexpr int kGames = 100;
constexpr int kValuesPerGame = 100;
constexpr int kOpsPerRound = 200;

// The store's schema and statements, as the store keeps them.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  path TEXT NOT NULL UNIQUE,"
    "  UNIQUE(parent, name));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  data BLOB,"
    "  UNIQUE(key, name));";

std::string gameKey(int g) { return "Software\\Korvane\\Apps\\Game" + std::to_string(g) + "\\Options"; }
std::string optionName(int v) { return "Option" + std::to_string(v); }
std::string folded(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The bare-SQLite anchor.
class Anchor {
 public:
  explicit Anchor(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
    const char* sql[] = {"SELECT id FROM keys WHERE path=?1",
                         "INSERT INTO keys(parent, name, path) VALUES(?1, ?2, ?3)",
                         "SELECT type, data FROM vals WHERE key=?1 AND name=?2",
                         "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)",
                         "UPDATE vals SET data=?3 WHERE key=?1 AND name=?2",
                         "SELECT v.type, v.data FROM keys k JOIN vals v ON v.key=k.id WHERE k.path=?1 AND v.name=?2",
                         "BEGIN IMMEDIATE",
                         "COMMIT"};
    for (int i = 0; i < kCount; ++i) sqlite3_prepare_v3(db_, sql[i], -1, SQLITE_PREPARE_PERSISTENT, &s_[i], nullptr);
  }
  ~Anchor() {
    for (sqlite3_stmt* s : s_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  bool ok() const {
    for (sqlite3_stmt* s : s_)
      if (!s) return false;
    return db_ != nullptr;
  }

  uint32_t read(const std::string& key, const std::string& name) {
    const std::string p = folded(key);
    sqlite3_stmt* s = s_[kRead];
    sqlite3_bind_text(s, 1, p.data(), int(p.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_STATIC);
    uint32_t v = 0;
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_bytes(s, 1) == 4) std::memcpy(&v, sqlite3_column_blob(s, 1), 4);
    sqlite3_reset(s);
    return v;
  }

  // The store's write: the whole key looked up (each level created when missing), the
  // value looked up, then updated or inserted, in one immediate transaction.
  void write(const std::string& key, const std::string& name, uint32_t value) {
    step(kBegin);
    int64_t id = findKey(folded(key));
    if (id == 0) {
      std::vector<std::string> parts;
      for (size_t start = 0;;) {
        const size_t end = key.find('\\', start);
        parts.push_back(key.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      std::string path;
      for (const std::string& part : parts) {
        path += (path.empty() ? "" : "\\") + folded(part);
        if (int64_t existing = findKey(path)) {
          id = existing;
          continue;
        }
        sqlite3_stmt* s = s_[kInsertKey];
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_text(s, 2, part.data(), int(part.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 3, path.data(), int(path.size()), SQLITE_STATIC);
        sqlite3_step(s);
        sqlite3_reset(s);
        id = sqlite3_last_insert_rowid(db_);
      }
    }
    sqlite3_stmt* f = s_[kFindValue];
    sqlite3_bind_int64(f, 1, id);
    sqlite3_bind_text(f, 2, name.c_str(), -1, SQLITE_STATIC);
    const bool exists = sqlite3_step(f) == SQLITE_ROW;
    sqlite3_reset(f);
    sqlite3_stmt* w = s_[exists ? kUpdate : kInsertValue];
    sqlite3_bind_int64(w, 1, id);
    sqlite3_bind_text(w, 2, name.c_str(), -1, SQLITE_STATIC);
    if (exists) {
      sqlite3_bind_blob(w, 3, &value, 4, SQLITE_STATIC);
    } else {
      sqlite3_bind_int(w, 3, 4);
      sqlite3_bind_blob(w, 4, &value, 4, SQLITE_STATIC);
    }
    sqlite3_step(w);
    sqlite3_reset(w);
    step(kCommit);
  }

  void syncLog() {
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log && log->pMethods)
      log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  }

 private:
  enum { kFindKey, kInsertKey, kFindValue, kInsertValue, kUpdate, kRead, kBegin, kCommit, kCount };
  int64_t findKey(const std::string& path) {
    sqlite3_stmt* s = s_[kFindKey];
    sqlite3_bind_text(s, 1, path.data(), int(path.size()), SQLITE_STATIC);
    const int64_t id = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_reset(s);
    return id;
  }
  void step(int i) {
    sqlite3_step(s_[i]);
    sqlite3_reset(s_[i]);
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* s_[kCount] = {};
};

struct Pair {
  Samples store, anchor;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_settings [--rounds N]\n");
      return 2;
    }
  }
  krv::testkit::TestWorld world;
  Anchor anchor(world.path("anchor.db"));
  if (!anchor.ok()) {
    std::fprintf(stderr, "bench_settings: the anchor database cannot be set up\n");
    return 1;
  }
  std::printf("filling both with %d values...\n", kGames * kValuesPerGame);
  std::fflush(stdout);
  for (int g = 0; g < kGames; ++g)
    for (int v = 0; v < kValuesPerGame; ++v) {
      const uint32_t value = uint32_t(v);
      krv::writeSetting(gameKey(g).c_str(), optionName(v).c_str(), nullptr, &value);
      anchor.write(gameKey(g), optionName(v), value);
    }
  krv::flushSettings();
  anchor.syncLog();

  Pair read, overwrite, insert, flush;
  int newKeys = 0;
  uint32_t counter = 0;
  auto timed = [](Samples& into, auto&& op) {
    const double t0 = monotonicUs();
    op();
    into.add(monotonicUs() - t0);
  };
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      const bool store = (side == 0) == (round % 2 == 0);  // which goes first alternates
      for (int i = 0; i < kOpsPerRound; ++i) {
        const std::string key = gameKey((i * 7) % kGames), name = optionName((i * 13) % kValuesPerGame);
        if (store)
          timed(read.store, [&] {
            uint32_t out = 0;
            krv::readSetting(key.c_str(), name.c_str(), nullptr, &out);
          });
        else
          timed(read.anchor, [&] { (void)anchor.read(key, name); });
      }
      for (int i = 0; i < kOpsPerRound; ++i) {
        const std::string key = gameKey((i * 11) % kGames), name = optionName((i * 3) % kValuesPerGame);
        const uint32_t value = ++counter;
        if (store)
          timed(overwrite.store, [&] { krv::writeSetting(key.c_str(), name.c_str(), nullptr, &value); });
        else
          timed(overwrite.anchor, [&] { anchor.write(key, name, value); });
      }
      for (int i = 0; i < kOpsPerRound / 4; ++i) {
        const std::string key = "Software\\Korvane\\Apps\\New" + std::to_string(newKeys + i) + "\\Options";
        const uint32_t value = ++counter;
        if (store)
          timed(insert.store, [&] { krv::writeSetting(key.c_str(), "Fresh", nullptr, &value); });
        else
          timed(insert.anchor, [&] { anchor.write(key, "Fresh", value); });
      }
      for (int i = 0; i < 10; ++i) {
        const uint32_t value = ++counter;
        if (store) {
          krv::writeSetting("Software\\Korvane\\Log", "flushed", nullptr, &value);
          timed(flush.store, [&] { krv::flushSettings(); });
        } else {
          anchor.write("Software\\Korvane\\Log", "flushed", value);
          timed(flush.anchor, [&] { anchor.syncLog(); });
        }
      }
    }
    newKeys += kOpsPerRound / 4;
  }

  // The flush while a reader keeps a transaction open on the store (a slow export or a
  // database browser would); its anchor is the same flush without the reader.
  Pair heldFlush;
  sqlite3* reader = nullptr;
  sqlite3_stmt* s = nullptr;
  const bool held = sqlite3_open_v2(krv::settingsPath().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                    sqlite3_prepare_v2(reader, "SELECT count(*) FROM vals", -1, &s, nullptr) == SQLITE_OK;
  for (int round = 0; held && round < rounds; ++round)
    for (int side = 0; side < 2; ++side) {
      const bool withReader = (side == 0) == (round % 2 == 0);
      if (withReader) {
        sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_step(s);
      }
      for (int i = 0; i < 20; ++i) {
        const uint32_t value = ++counter;
        krv::writeSetting("Software\\Korvane\\Log", "flushed", nullptr, &value);
        timed(withReader ? heldFlush.store : heldFlush.anchor, [&] { krv::flushSettings(); });
      }
      if (withReader) {
        sqlite3_reset(s);
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
      }
    }
  sqlite3_finalize(s);
  sqlite3_close(reader);

  std::printf("%d rounds, store and bare SQLite interleaved (microseconds):\n", rounds);
  bool met = true;
  met &= krv::bench::reportAnchored("read", read.store, "bare SQLite", read.anchor, "us", Aim{1.5, 0});
  met &= krv::bench::reportAnchored("overwrite", overwrite.store, "bare SQLite", overwrite.anchor, "us", Aim{1.5, 0});
  met &= krv::bench::reportAnchored("insert (new key)", insert.store, "bare SQLite", insert.anchor, "us", Aim{1.5, 0});
  met &= krv::bench::reportAnchored("flush", flush.store, "bare SQLite log sync", flush.anchor, "us", Aim{1.5, 5000});
  if (held)
    met &= krv::bench::reportAnchored("flush with a reader holding a transaction", heldFlush.store,
                                      "the same flush without the reader", heldFlush.anchor, "us", Aim{0, 5000});
  std::printf("aims %s\n", met ? "met" : "not all met");
  return 0;
}
