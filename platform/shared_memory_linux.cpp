/*
 * Opens a named block of POSIX shared memory, grows it when it is too small and maps it into this
 * process. open() checks the name and size before touching the system, and its later failure paths
 * close the descriptor before returning null. The mapping belongs to the SharedMemory object and
 * ends with it, while the name stays until remove() is called.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace krv::platform {
namespace {

constexpr size_t kMaxNameLength = 200;

bool validName(const std::string& name) {
  if (name.size() < 2 || name.size() > kMaxNameLength || name[0] != '/') return false;
  for (size_t i = 1; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::open(const std::string& name, size_t size, std::string* error) {
  if (!validName(name)) {
    setError(error, "bad shared memory name \"" + name + "\"");
    return nullptr;
  }
  if (size == 0) {
    setError(error, "shared memory \"" + name + "\": size 0");
    return nullptr;
  }
  // The group may share the block (a panel run by a developer, a server run by root).
  const mode_t oldMask = umask(0);
  // A common mask of 022 would turn 0660 into 0640 and deny the group writing, hence the zero mask
  // during this call.
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  const int openErrno = errno;
  umask(oldMask);
  if (fd < 0) {
    setError(error, "cannot open shared memory \"" + name + "\": " + std::strerror(openErrno));
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    setError(error, "cannot read shared memory \"" + name + "\": " + std::strerror(errno));
    close(fd);
    return nullptr;
  }
  // Growing adds zeros and keeps what is there; two openers growing at once agree.
  if (static_cast<size_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    setError(error, "cannot size shared memory \"" + name + "\": " + std::strerror(errno));
    close(fd);
    return nullptr;
  }
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // Saved first because close() may overwrite errno.
  const int mapErrno = errno;
  // The mapping stays valid without the descriptor.
  close(fd);
  if (data == MAP_FAILED) {
    setError(error, "cannot map shared memory \"" + name + "\": " + std::strerror(mapErrno));
    return nullptr;
  }
  // The stored size is the mapped length, which the destructor needs for munmap; an existing block
  // may be larger.
  return std::unique_ptr<SharedMemory>(new SharedMemory(name, data, size));
}

bool SharedMemory::remove(const std::string& name) { return validName(name) && shm_unlink(name.c_str()) == 0; }

SharedMemory::~SharedMemory() { munmap(data_, size_); }

}  // namespace krv::platform
