/*
 * Turns one mesh file on disk into its collision file and reports an outcome, leaving messages and
 * exit status to the caller. convertMeshFile opens the input, creates a temporary output, reads
 * the header and then the bytes it announces, parses them and streams the encoded chunks into
 * PendingOutput. Its commit renames the finished file into place; on a return without a successful
 * commit, its destructor removes the temporary file.
 */
#include "tools/prmconv/convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tools/prmconv/collision.h"
#include "tools/prmconv/mesh.h"

namespace krv::prmconv {
namespace {

// Reads up to `want` bytes; fewer only at end of file or on a read error.
bool readUpTo(int fd, std::vector<uint8_t>& buffer, size_t want) {
  // `want` is the total size, not an increment: the second call keeps the 4 header bytes and reads
  // on after them.
  size_t have = buffer.size();
  buffer.resize(want);
  while (have < want) {
    ssize_t n = read(fd, buffer.data() + have, want - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    have += size_t(n);
  }
  // Trimming to the bytes really read lets parseMesh see that a file is too short.
  buffer.resize(have);
  return true;
}

bool writeAll(int fd, const uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership, so the destructor does not close the descriptor a second time.
  int release() { int fd = fd_; fd_ = -1; return fd; }
  void reset() { if (fd_ >= 0) close(fd_); fd_ = -1; }

 private:
  int fd_;
};

// A temporary file beside the output that is removed unless it was renamed into place.
class PendingOutput {
 public:
  explicit PendingOutput(const std::string& output) : path_(output + ".XXXXXX"), fd_(mkstemp(path_.data())) {
    if (!fd_.valid()) return;
    // mkstemp makes the file private; give it the mode a newly created file gets.
    mode_t mask = umask(0);
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives mode
    // 0644.
    umask(mask);
    fchmod(fd_.get(), 0666 & ~mask);
  }
  ~PendingOutput() {
    fd_.reset();
    if (created_ && !renamed_) unlink(path_.c_str());
  }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  bool valid() const { return fd_.valid(); }

  bool write(const uint8_t* bytes, size_t size) { return writeAll(fd_.get(), bytes, size); }

  bool commit(const std::string& output) {
    // close can report a delayed write error, so it must succeed before the old output is
    // replaced.
    if (close(fd_.release()) != 0) return false;
    if (rename(path_.c_str(), output.c_str()) != 0) return false;
    renamed_ = true;
    return true;
  }

 private:
  // Must be declared before fd_: members are initialised in this order, and mkstemp writes the
  // final name into path_.
  std::string path_;
  FileDescriptor fd_;
  // Kept apart from fd_, which commit empties before the rename; if the rename fails, the
  // destructor still knows there is a file to remove.
  bool created_ = fd_.valid();
  bool renamed_ = false;
};

}  // namespace

std::string collisionFileName(const std::string& input) {
  size_t slash = input.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = input.rfind('.');
  std::string output;
  if (dot == std::string::npos || dot < nameStart)
    output = input + ".ncp";
  else
    output = input.substr(0, dot + 1) + "ncp";
  if (output == input) output = input + ".ncp";
  return output;
}

ConvertResult convertMeshFile(const std::string& input) {
  ConvertResult result;
  FileDescriptor in(open(input.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // A directory can be opened for reading, so it has to be ruled out separately.
  if (!in.valid() || fstat(in.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
    result.outcome = Outcome::kCantFind;
    return result;
  }

  result.output = collisionFileName(input);
  PendingOutput out(result.output);
  if (!out.valid()) {
    result.outcome = Outcome::kCantCreate;
    return result;
  }

  // The header says how many bytes the mesh needs; nothing beyond them is read.
  std::vector<uint8_t> bytes;
  bool readOk = readUpTo(in.get(), bytes, kMeshHeaderSize);
  if (readOk && bytes.size() == kMeshHeaderSize) {
    size_t needed = meshBytesNeeded(bytes.data());
    // Skipped when needed is 0 (a negative count, which parseMesh then explains) or 4 (an empty
    // mesh).
    if (needed > kMeshHeaderSize) readOk = readUpTo(in.get(), bytes, needed);
  }
  if (!readOk) {
    result.outcome = Outcome::kCantFind;
    return result;
  }
  MeshReadResult mesh = parseMesh(bytes.data(), bytes.size());
  if (!mesh.ok) {
    result.outcome = Outcome::kBadMesh;
    result.reason = mesh.error;
    return result;
  }
  // The parsed mesh has its own vectors, so the raw bytes can go before encoding starts.
  bytes.clear();
  bytes.shrink_to_fit();

  bool written = encodeCollisionFile(
      mesh.mesh, [&](const uint8_t* chunk, size_t size) { return out.write(chunk, size); },
      &result.degeneratePolygons);
  if (!written || !out.commit(result.output)) {
    result.outcome = Outcome::kCantCreate;
    return result;
  }
  result.outcome = Outcome::kCreated;
  return result;
}

}  // namespace krv::prmconv
