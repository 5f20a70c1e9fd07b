// FilePipe: moves bytes between a socket and a file inside the kernel, never through user
// memory: splice through a pipe of its own for socket-to-file, sendfile for file-to-socket.
// Used only on connections in the clear (TLS has to see every byte).
#pragma once

#include "transport/Channel.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo::transport {

class FilePipe {
public:
  FilePipe() = default;
  ~FilePipe();
  FilePipe(const FilePipe&) = delete;
  FilePipe& operator=(const FilePipe&) = delete;

  /// Moves at most capacity bytes that have arrived on socket to file at its position. Done
  /// with the bytes moved (drained when fewer than capacity came), WouldBlock when nothing has
  /// arrived, EndOfStream at the peer's end, Failed for the socket. A file that takes fewer
  /// bytes than came sets *fileFailed (the bytes in between are dropped).
  IoResult socketToFile(int socket, int file, size_t capacity, bool* fileFailed);
  /// Sends at most size bytes of file from *offset (advanced by what went) without blocking.
  /// A file that ends before *offset + size sends what it holds; its end gives EndOfStream.
  static IoResult fileToSocket(int file, int socket, int64_t* offset, size_t size);

private:
  bool open();
  void close();
  /// Writes the bytes the pipe holds to file; false when the file took fewer.
  bool drainInto(int file, size_t bytes);
  /// The socket holds bytes not yet read.
  static bool pendingBytes(int socket);
  /// Receives at most size bytes into the copy buffer and writes them to file (a file that
  /// takes fewer sets *fileFailed); recv's result.
  ssize_t copyInto(int socket, int file, size_t size, bool* fileFailed);

  int read_ = -1;
  int write_ = -1;
  size_t capacity_ = 0;
  std::vector<uint8_t> copy_;
};

} // namespace kivo::transport
