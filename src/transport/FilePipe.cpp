// splice(2) and sendfile(2) between a non-blocking socket and a regular file.
#include "transport/FilePipe.h"

#include "transport/SocketErrors.h"
#include "transport/zip/UniqueFd.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kivo::transport {
namespace {

// The pipe holds one receive's worth, so that a single splice can fill it.
constexpr int kPipeCapacity = 256 * 1024;
// The buffer of the bytes the kernel would not splice.
constexpr size_t kCopyBlock = 64 * 1024;

IoResult failure(int error) {
  IoResult io;
  if (error == EAGAIN || error == EWOULDBLOCK) {
    io.kind = IoResult::WouldBlock;
    return io;
  }
  io.kind = IoResult::Failed;
  io.error = errorFromErrno(error);
  return io;
}

} // namespace

FilePipe::~FilePipe() {
  close();
}

bool FilePipe::open() {
  if (read_ >= 0) return true;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  read_ = ends[0];
  write_ = ends[1];
  // A smaller pipe only means shorter moves; the kernel's limit may refuse the size.
  ::fcntl(write_, F_SETPIPE_SZ, kPipeCapacity);
  const int capacity = ::fcntl(write_, F_GETPIPE_SZ);
  capacity_ = capacity > 0 ? static_cast<size_t>(capacity) : 4096;
  return true;
}

void FilePipe::close() {
  if (read_ >= 0) ::close(read_);
  if (write_ >= 0) ::close(write_);
  read_ = write_ = -1;
}

IoResult FilePipe::socketToFile(int socket, int file, size_t capacity, bool* fileFailed) {
  *fileFailed = false;
  if (!open()) return failure(errno);
  // A splice stops at the pipe's slots, not at what the socket holds: the moves go on until
  // capacity or until the socket has nothing more, so drained is exact (the connection waits
  // for an edge-triggered readiness event only then).
  IoResult io;
  while (io.bytes < capacity) {
    const size_t want = std::min(capacity - io.bytes, capacity_);
    ssize_t got;
    do {
      got = ::splice(socket, nullptr, write_, nullptr, want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (got < 0 && errno == EINTR);
    bool inFile = false;
    // The kernel may refuse to splice bytes it holds (it has to copy an skb's linear part and
    // can fail to get memory for that): those bytes take the copy way, or nothing would ever
    // signal them again.
    if (got < 0 && errno == EAGAIN && pendingBytes(socket)) {
      got = copyInto(socket, file, want, fileFailed);
      inFile = true;
    }
    if (got <= 0) {
      IoResult stop = failure(errno);
      if (got == 0) stop.kind = IoResult::EndOfStream;
      if (io.bytes == 0) return stop;
      // The bytes moved count now; the end or the failure shows at the next call.
      io.drained = stop.kind == IoResult::WouldBlock;
      return io;
    }
    io.bytes += static_cast<size_t>(got);
    if (!inFile && !drainInto(file, static_cast<size_t>(got))) *fileFailed = true;
    if (*fileFailed) return io;
  }
  return io;
}

bool FilePipe::pendingBytes(int socket) {
  int pending = 0;
  return ::ioctl(socket, FIONREAD, &pending) == 0 && pending > 0;
}

ssize_t FilePipe::copyInto(int socket, int file, size_t size, bool* fileFailed) {
  if (copy_.empty()) copy_.resize(kCopyBlock);
  ssize_t got;
  do {
    got = ::recv(socket, copy_.data(), std::min(size, copy_.size()), 0);
  } while (got < 0 && errno == EINTR);
  if (got > 0 && !writeAll(file, copy_.data(), static_cast<size_t>(got))) *fileFailed = true;
  return got;
}

bool FilePipe::drainInto(int file, size_t bytes) {
  while (bytes > 0) {
    const ssize_t put = ::splice(read_, nullptr, file, nullptr, bytes, SPLICE_F_MOVE);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // What the file did not take stays in the pipe: a fresh pipe starts clean.
      close();
      return false;
    }
    bytes -= static_cast<size_t>(put);
  }
  return true;
}

IoResult FilePipe::fileToSocket(int file, int socket, int64_t* offset, size_t size) {
  IoResult io;
  if (size == 0) return io;
  off_t position = static_cast<off_t>(*offset);
  ssize_t sent;
  do {
    sent = ::sendfile(socket, file, &position, size);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return failure(errno);
  if (sent == 0) io.kind = IoResult::EndOfStream;
  io.bytes = static_cast<size_t>(sent);
  *offset = static_cast<int64_t>(position);
  return io;
}

} // namespace kivo::transport
