// Named events in one POSIX shared-memory table.
//
// The table holds the events (name, reset kind, signalled flag, the processes holding
// it open) and a record per waiting thread. Set and pulse release waiting threads by
// marking their records, as a kernel would, so "one waiter per set" and "only present
// waiters" are decided under the table's lock. Waiters sleep on a futex word that every
// release bumps. A futex is used instead of a shared pthread condition variable because a
// process killed inside pthread_cond_wait can leave the condition variable's internal
// counters stuck and block later signallers; a killed futex waiter leaves nothing behind.
// The lock is a robust mutex: a process dying while holding it blocks nobody.
// Every process with the table mapped holds a shared flock on the object, so a damaged
// table (overwritten, cut short, set-up never finished) that no live process has open is
// built anew, and one still open elsewhere is refused at once with what to remove.
#include "platform/events.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/debug_out.h"
#include "platform/events_linux.h"

namespace krv::platform {
namespace events_linux {
namespace {

constexpr uint32_t kMagic = 0x4B525645;  // "KRVE"
constexpr uint32_t kVersion = 2;  // 2: users hold a shared lock on the object
constexpr uint32_t kInitBusy = 1, kInitReady = 2;  // a fresh, zero-filled object holds 0
constexpr const char* kDefaultTableName = "/korvane-events";

struct Holder {
  int32_t pid;
  int32_t count;
};

struct Slot {
  uint8_t used;
  uint8_t manual;
  uint8_t signalled;
  char name[kMaxNameLength + 1];
  Holder holders[kMaxHolders];
};

struct Waiter {
  int32_t pid;  // 0: record free
  int32_t releasedBy;  // slot that released the waiter, -1 while waiting
  uint64_t order;      // arrival order: auto-reset sets release the oldest waiter
  uint64_t mask;       // slots waited on
};

struct Table {
  std::atomic<uint32_t> initState;  // kInitBusy while being built, kInitReady after
  std::atomic<int32_t> initPid;     // the process that built it
  uint32_t magic;
  uint32_t version;
  uint32_t size;
  pthread_mutex_t mutex;
  std::atomic<uint32_t> wakeSeq;  // futex word, bumped on every release
  uint64_t nextOrder;
  Slot slots[kMaxEvents];
  Waiter waiters[kMaxWaiters];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
static_assert(kMaxEvents <= 64, "waiter masks are 64 bits");

bool pidAlive(int32_t pid) {
  if (pid <= 0) return false;
  if (pid == getpid()) return true;
  return kill(pid, 0) == 0 || errno == EPERM;
}

// A waiter killed but not yet reaped by its parent is a zombie: it takes nothing.
bool waiterGone(int32_t pid) {
  if (!pidAlive(pid)) return true;
  if (pid == getpid()) return false;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char line[512];
  size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = '\0';
  const char* close = std::strrchr(line, ')');  // the state follows the command name
  return close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

uint32_t* futexWord(Table* t) { return reinterpret_cast<uint32_t*>(&t->wakeSeq); }

void wakeAll(Table* t) {
  t->wakeSeq.fetch_add(1, std::memory_order_release);
  syscall(SYS_futex, futexWord(t), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

// Sleeps while the futex word still holds `seen`, at most `timeoutNs` (-1: no limit).
void sleepOnFutex(Table* t, uint32_t seen, int64_t timeoutNs) {
  timespec ts{};
  timespec* tsp = nullptr;
  if (timeoutNs >= 0) {
    ts.tv_sec = time_t(timeoutNs / 1'000'000'000);
    ts.tv_nsec = long(timeoutNs % 1'000'000'000);
    tsp = &ts;
  }
  syscall(SYS_futex, futexWord(t), FUTEX_WAIT, seen, tsp, nullptr, 0);
}

int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Drops holders and waiter records of processes that have ended, and frees events no
// live process holds.
void sweepDead(Table* t) {
  for (auto& w : t->waiters)
    if (w.pid != 0 && !pidAlive(w.pid)) w.pid = 0;
  for (auto& s : t->slots) {
    if (!s.used) continue;
    bool anyHolder = false;
    for (auto& h : s.holders) {
      if (h.pid != 0 && !pidAlive(h.pid)) h = Holder{};
      if (h.pid != 0) anyHolder = true;
    }
    if (!anyHolder) s = Slot{};
  }
}

// The table's lock. False when the lock is unusable (logged).
bool lockTable(Table* t) {
  int rc = pthread_mutex_lock(&t->mutex);
  if (rc == EOWNERDEAD) {
    // The previous owner died inside the lock. Every update is a few plain stores,
    // so the table is usable; drop what the dead process left behind.
    sweepDead(t);
    pthread_mutex_consistent(&t->mutex);
    debugOut("NamedEvent: recovered the event table lock from a process that ended holding it");
    return true;
  }
  if (rc != 0) {
    debugOut("NamedEvent: cannot lock the event table (%s)", strerror(rc));
    return false;
  }
  return true;
}

void unlockTable(Table* t) { pthread_mutex_unlock(&t->mutex); }

// Releases waiters of `slot`: the oldest live one, or all of them. Returns how many.
int releaseWaiters(Table* t, int slot, bool all) {
  uint64_t bit = uint64_t(1) << slot;
  int released = 0;
  for (;;) {
    Waiter* best = nullptr;
    for (auto& w : t->waiters) {
      if (w.pid == 0 || w.releasedBy >= 0 || !(w.mask & bit)) continue;
      if (!best || w.order < best->order) best = &w;
    }
    if (!best) break;
    if (waiterGone(best->pid)) {  // a waiter killed while waiting takes nothing
      best->pid = 0;
      continue;
    }
    best->releasedBy = slot;
    ++released;
    if (!all) break;
  }
  if (released) wakeAll(t);
  return released;
}

void initTable(Table* t) {
  t->magic = kMagic;
  t->version = kVersion;
  t->size = sizeof(Table);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&t->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  t->wakeSeq.store(0);
  t->nextOrder = 1;
  for (auto& s : t->slots) s = Slot{};
  for (auto& w : t->waiters) w = Waiter{};
}

std::string tableName() {
  const char* env = std::getenv("KRV_EVENTS");
  std::string name = (env && *env) ? env : kDefaultTableName;
  if (name[0] != '/') name.insert(name.begin(), '/');
  return name;
}

// Whether the table's contents are what this code writes; a short reason when not.
// Without `slotsToo` only the header is checked (the slots need the table's lock when
// other processes use it).
const char* damageOf(const Table* t, bool slotsToo) {
  if (t->initState.load(std::memory_order_acquire) != kInitReady) return "set-up never finished";
  if (t->magic != kMagic || t->version != kVersion || t->size != sizeof(Table)) return "another layout";
  if (!slotsToo) return nullptr;
  for (const Slot& s : t->slots) {
    if (s.used > 1 || s.manual > 1 || s.signalled > 1) return "bad event slot";
    if (s.used && (s.name[0] == '\0' || std::memchr(s.name, '\0', sizeof s.name) == nullptr)) return "bad event name";
    if (!s.used && (s.manual || s.signalled || s.name[0])) return "bad free slot";
    for (const Holder& h : s.holders)
      if (h.pid < 0 || h.count < 0 || (h.pid == 0) != (h.count == 0) || (!s.used && h.pid)) return "bad holder";
  }
  for (const Waiter& w : t->waiters)
    if (w.pid < 0 || w.releasedBy < -1 || w.releasedBy >= kMaxEvents) return "bad waiter";
  return nullptr;
}

// Checks a table other processes use, under its lock; fails within the deadline when
// the lock itself is damaged or held for too long.
const char* damageInUse(Table* t, const timespec& deadline) {
  if (const char* d = damageOf(t, false)) return d;
  int rc = pthread_mutex_timedlock(&t->mutex, &deadline);
  if (rc == EOWNERDEAD) {
    sweepDead(t);
    pthread_mutex_consistent(&t->mutex);
    rc = 0;
  }
  if (rc != 0) return rc == ETIMEDOUT ? "its lock is held for too long" : "bad lock";
  const char* d = damageOf(t, true);
  pthread_mutex_unlock(&t->mutex);
  return d;
}

timespec realtimeIn(int64_t ms) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t ns = int64_t(ts.tv_nsec) + ms * 1'000'000;
  ts.tv_sec += time_t(ns / 1'000'000'000);
  ts.tv_nsec = long(ns % 1'000'000'000);
  return ts;
}

// One mapping of a table per process and table name. Every process that has the table
// mapped holds a shared lock (flock) on the object for as long as it does, so a process
// that gets the exclusive lock knows no live process uses the table, and may build it
// anew. Locks of processes that end are released by the kernel.
class Mapping {
 public:
  Mapping(std::string name, Table* table, int fd) : name_(std::move(name)), table_(table), fd_(fd) {}
  ~Mapping() {
    munmap(table_, sizeof(Table));
    close(fd_);  // releases this process's shared lock
  }
  Table* table() const { return table_; }
  const std::string& name() const { return name_; }

  static std::shared_ptr<Mapping> get(const std::string& name);

 private:
  static std::shared_ptr<Mapping> mapTable(const std::string& name);

  std::string name_;
  Table* table_;
  int fd_;
};

// How long a process waits for another one to finish building the table, or for a
// damaged table's lock, before it gives up.
constexpr int64_t kSetUpWaitMs = 1000;

std::shared_ptr<Mapping> Mapping::mapTable(const std::string& name) {
  if (name.size() > 255 || name.find('/', 1) != std::string::npos) {
    debugOut("NamedEvent: unusable event table name \"%s\"", name.c_str());
    return nullptr;
  }
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) {
    debugOut("NamedEvent: cannot open the event table \"%s\" (%s)", name.c_str(), strerror(errno));
    return nullptr;
  }
  auto fail = [&](Table* mapped) -> std::shared_ptr<Mapping> {
    if (mapped) munmap(mapped, sizeof(Table));
    close(fd);
    return nullptr;
  };
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size == 0) fchmod(fd, 0660);  // as created, despite the umask

  // Exclusive when no other process uses the table, else shared. Nobody holds the
  // exclusive lock for longer than building the table takes.
  const int64_t giveUp = monotonicNs() + kSetUpWaitMs * 1'000'000;
  bool exclusive = false;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      exclusive = true;
      break;
    }
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      debugOut("NamedEvent: cannot lock the event table \"%s\" (%s)", name.c_str(), strerror(errno));
      return fail(nullptr);
    }
    if (monotonicNs() > giveUp) {
      debugOut("NamedEvent: the event table \"%s\" has been in set-up by another process for over %lld ms; "
               "stop the cabinet's programs, or remove /dev/shm%s and restart them",
               name.c_str(), static_cast<long long>(kSetUpWaitMs), name.c_str());
      return fail(nullptr);
    }
    usleep(1000);
  }

  const char* damage = nullptr;
  if (!exclusive) {
    // Others use it: use it as it is if it is sound. A short object is never mapped
    // (its pages past the end cannot be touched).
    if (fstat(fd, &st) != 0 || size_t(st.st_size) != sizeof(Table)) {
      damage = size_t(st.st_size) < sizeof(Table) ? "truncated" : "another size";
    } else {
      void* p = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p == MAP_FAILED) {
        debugOut("NamedEvent: cannot map the event table \"%s\" (%s)", name.c_str(), strerror(errno));
        return fail(nullptr);
      }
      auto* t = static_cast<Table*>(p);
      damage = damageInUse(t, realtimeIn(std::max<int64_t>(1, (giveUp - monotonicNs()) / 1'000'000)));
      if (!damage) return std::make_shared<Mapping>(name, t, fd);
      munmap(p, sizeof(Table));
    }
    // Damaged: rebuilt only if this process turns out to be its only user.
    flock(fd, LOCK_UN);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      debugOut("NamedEvent: the event table \"%s\" is damaged (%s) and still open in another process; "
               "stop the cabinet's programs, or remove /dev/shm%s and restart them",
               name.c_str(), damage, name.c_str());
      return fail(nullptr);
    }
  }

  // No other process uses the table: build it. Nothing is lost, since every event lives
  // only as long as a process holds it open.
  if (fstat(fd, &st) != 0) return fail(nullptr);
  const bool fresh = st.st_size == 0;
  if (size_t(st.st_size) != sizeof(Table)) {
    if (!fresh && !damage) damage = size_t(st.st_size) < sizeof(Table) ? "truncated" : "another size";
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, sizeof(Table)) != 0) {
      debugOut("NamedEvent: cannot size the event table \"%s\" (%s)", name.c_str(), strerror(errno));
      return fail(nullptr);
    }
  }
  void* p = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    debugOut("NamedEvent: cannot map the event table \"%s\" (%s)", name.c_str(), strerror(errno));
    return fail(nullptr);
  }
  auto* t = static_cast<Table*>(p);
  if (!fresh && !damage) damage = damageOf(t, true);
  t->initState.store(kInitBusy);
  t->initPid.store(getpid());
  initTable(t);
  t->initState.store(kInitReady, std::memory_order_release);
  if (damage)
    debugOut("NamedEvent: the event table \"%s\" was damaged (%s) and no process had it open; rebuilt it",
             name.c_str(), damage);
  // Others may use it from now on. The change to a shared lock waits only for another
  // process's building, after which the table is sound again.
  while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
  return std::make_shared<Mapping>(name, t, fd);
}

std::shared_ptr<Mapping> Mapping::get(const std::string& name) {
  // Mappings are per process by nature: every event of a table shares one.
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<Mapping>> mappings;
  std::lock_guard lock(mutex);
  if (auto existing = mappings[name].lock()) return existing;
  auto mapping = mapTable(name);
  if (!mapping) return nullptr;
  mappings[name] = mapping;
  return mapping;
}

class LinuxEvent;

// Waits on slots in priority order. Returns the position in `slots` of the event that
// was taken, -1 on timeout or failure.
int waitSlots(Table* t, const int* slots, size_t count, uint32_t timeoutMs) {
  const int64_t deadline = timeoutMs == kWaitForever ? -1 : monotonicNs() + int64_t(timeoutMs) * 1'000'000;
  auto positionOf = [&](int slot) {
    for (size_t i = 0; i < count; ++i)
      if (slots[i] == slot) return int(i);
    return -1;
  };
  if (!lockTable(t)) return -1;
  for (size_t i = 0; i < count; ++i) {
    Slot& s = t->slots[slots[i]];
    if (s.signalled) {
      if (!s.manual) s.signalled = 0;
      unlockTable(t);
      return int(i);
    }
  }
  if (timeoutMs == 0) {
    unlockTable(t);
    return -1;
  }
  Waiter* me = nullptr;
  for (int pass = 0; pass < 2 && !me; ++pass) {
    if (pass == 1) sweepDead(t);
    for (auto& w : t->waiters)
      if (w.pid == 0) {
        me = &w;
        break;
      }
  }
  if (!me) {
    unlockTable(t);
    debugOut("NamedEvent: too many threads waiting (%d); wait refused", kMaxWaiters);
    return -1;
  }
  me->pid = getpid();
  me->releasedBy = -1;
  me->order = t->nextOrder++;
  me->mask = 0;
  for (size_t i = 0; i < count; ++i) me->mask |= uint64_t(1) << slots[i];

  int result = -1;
  for (;;) {
    if (me->releasedBy >= 0) {
      result = positionOf(me->releasedBy);
      break;
    }
    int64_t remaining = -1;
    if (deadline >= 0) {
      remaining = deadline - monotonicNs();
      if (remaining <= 0) break;
    }
    uint32_t seen = t->wakeSeq.load(std::memory_order_acquire);
    unlockTable(t);
    sleepOnFutex(t, seen, remaining);
    if (!lockTable(t)) return -1;  // the record stays; it is swept once this process ends
    if (me->pid != getpid()) {     // swept by mistake (pid reuse cannot be excluded): give up
      unlockTable(t);
      return -1;
    }
  }
  *me = Waiter{};
  unlockTable(t);
  return result;
}

class LinuxEvent final : public NamedEvent {
 public:
  LinuxEvent(std::shared_ptr<Mapping> mapping, int slot, std::string name)
      : mapping_(std::move(mapping)), slot_(slot), name_(std::move(name)) {}

  ~LinuxEvent() override {
    Table* t = mapping_->table();
    if (!lockTable(t)) return;
    Slot& s = t->slots[slot_];
    bool anyHolder = false;
    for (auto& h : s.holders) {
      if (h.pid == getpid() && --h.count <= 0) h = Holder{};
      if (h.pid != 0) anyHolder = true;
    }
    // Like a kernel event, the event ends with its last handle.
    if (!anyHolder) s = Slot{};
    unlockTable(t);
  }

  void set() override {
    Table* t = mapping_->table();
    if (!lockTable(t)) return;
    Slot& s = t->slots[slot_];
    if (s.manual) {
      s.signalled = 1;
      releaseWaiters(t, slot_, true);
    } else if (releaseWaiters(t, slot_, false) == 0) {
      s.signalled = 1;  // kept for the next waiter
    }
    unlockTable(t);
  }

  void reset() override {
    Table* t = mapping_->table();
    if (!lockTable(t)) return;
    t->slots[slot_].signalled = 0;
    unlockTable(t);
  }

  void pulse() override {
    Table* t = mapping_->table();
    if (!lockTable(t)) return;
    Slot& s = t->slots[slot_];
    releaseWaiters(t, slot_, s.manual != 0);
    s.signalled = 0;
    unlockTable(t);
  }

  bool wait(uint32_t timeoutMs) override { return waitSlots(mapping_->table(), &slot_, 1, timeoutMs) == 0; }

  const std::string& name() const override { return name_; }

  int waiterCount() const override {
    Table* t = mapping_->table();
    if (!lockTable(t)) return -1;
    int n = 0;
    uint64_t bit = uint64_t(1) << slot_;
    for (auto& w : t->waiters)
      if (w.pid != 0 && w.releasedBy < 0 && (w.mask & bit) && !waiterGone(w.pid)) ++n;
    unlockTable(t);
    return n;
  }

  const Mapping* mapping() const { return mapping_.get(); }
  int slot() const { return slot_; }

 private:
  std::shared_ptr<Mapping> mapping_;
  int slot_;
  std::string name_;
};

}  // namespace

size_t tableSize() { return sizeof(Table); }
size_t slotAreaOffset() { return offsetof(Table, slots); }

void lockTableAndDie() {
  auto mapping = Mapping::get(tableName());
  if (mapping) pthread_mutex_lock(&mapping->table()->mutex);
  _exit(mapping ? 0 : 2);
}

}  // namespace events_linux

using namespace events_linux;

std::unique_ptr<NamedEvent> NamedEvent::open(const std::string& name, EventReset reset, bool initiallySet) {
  if (name.empty() || name.size() > kMaxNameLength) {
    debugOut("NamedEvent: event name \"%s\" refused (1 to %zu characters)", name.c_str(), kMaxNameLength);
    return nullptr;
  }
  auto mapping = Mapping::get(tableName());
  if (!mapping) return nullptr;
  Table* t = mapping->table();
  if (!lockTable(t)) return nullptr;
  sweepDead(t);
  int slot = -1;
  for (int i = 0; i < kMaxEvents && slot < 0; ++i)
    if (t->slots[i].used && name == t->slots[i].name) slot = i;
  if (slot < 0) {
    for (int i = 0; i < kMaxEvents && slot < 0; ++i)
      if (!t->slots[i].used) slot = i;
    if (slot < 0) {
      unlockTable(t);
      debugOut("NamedEvent: event table \"%s\" is full (%d events); \"%s\" refused", mapping->name().c_str(),
               kMaxEvents, name.c_str());
      return nullptr;
    }
    Slot& s = t->slots[slot];
    s = Slot{};
    s.used = 1;
    s.manual = reset == EventReset::Manual;
    s.signalled = initiallySet;
    std::memcpy(s.name, name.data(), name.size());
  }
  Slot& s = t->slots[slot];
  Holder* mine = nullptr;
  for (auto& h : s.holders)
    if (h.pid == getpid()) mine = &h;
  for (auto& h : s.holders)
    if (!mine && h.pid == 0) mine = &h;
  if (!mine) {
    unlockTable(t);
    debugOut("NamedEvent: \"%s\" is open in too many processes (%d)", name.c_str(), kMaxHolders);
    return nullptr;
  }
  mine->pid = getpid();
  ++mine->count;
  unlockTable(t);
  return std::make_unique<LinuxEvent>(std::move(mapping), slot, name);
}

int waitForAny(const std::vector<NamedEvent*>& events, uint32_t timeoutMs) {
  if (events.empty() || events.size() > size_t(kMaxEvents)) {
    debugOut("waitForAny: %zu events given (1 to %d)", events.size(), kMaxEvents);
    return -1;
  }
  const Mapping* mapping = nullptr;
  int slots[kMaxEvents];
  for (size_t i = 0; i < events.size(); ++i) {
    auto* e = dynamic_cast<LinuxEvent*>(events[i]);
    if (!e || (mapping && e->mapping() != mapping)) {
      debugOut("waitForAny: the events must come from one event table");
      return -1;
    }
    mapping = e->mapping();
    slots[i] = e->slot();
  }
  return waitSlots(mapping->table(), slots, events.size(), timeoutMs);
}

std::string eventTableName() { return events_linux::tableName(); }

}  // namespace krv::platform
