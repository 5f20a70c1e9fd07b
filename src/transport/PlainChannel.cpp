// Non-blocking reads and writes on a TCP socket, with errno translated to error codes.
#include "transport/PlainChannel.h"

#include "transport/SocketErrors.h"

#include <sys/socket.h>

#include <cerrno>

namespace kivo::transport {

namespace {

IoResult fromSystem(ssize_t result) {
  IoResult io;
  if (result > 0) {
    io.bytes = static_cast<size_t>(result);
  } else if (result == 0) {
    io.kind = IoResult::EndOfStream;
  } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
    io.kind = IoResult::WouldBlock;
  } else {
    io.kind = IoResult::Failed;
    io.error = errorFromErrno(errno);
  }
  return io;
}

} // namespace

IoResult PlainChannel::read(uint8_t* buffer, size_t capacity) {
  ssize_t got;
  do {
    got = ::recv(socket_, buffer, capacity, 0);
  } while (got < 0 && errno == EINTR);
  IoResult io = fromSystem(got);
  io.drained = io.kind == IoResult::Done && io.bytes < capacity;
  if (received_ != nullptr && (io.kind == IoResult::Done || io.kind == IoResult::EndOfStream))
    *received_ = Clock::now();
  return io;
}

IoResult PlainChannel::write(const uint8_t* data, size_t size, bool urgent) {
  if (size == 0) return IoResult{};
  ssize_t sent;
  do {
    sent = ::send(socket_, data, size, MSG_NOSIGNAL | (urgent ? MSG_OOB : 0));
  } while (sent < 0 && errno == EINTR);
  IoResult io = fromSystem(sent);
  if (io.kind == IoResult::EndOfStream) io.kind = IoResult::WouldBlock; // 0 bytes taken
  return io;
}

bool PlainChannel::shutdownSend() {
  ::shutdown(socket_, SHUT_WR);
  return true;
}

} // namespace kivo::transport
