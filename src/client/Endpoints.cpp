/*
 * Adapts callers' streams and sinks to what a transfer takes. Downloaded bytes pass through
 * SinkStream to a ByteSink, whose exception Write turns into mrFile and a flag; an input stream is
 * copied by Spool to a temporary file that lives as long as the Spool.
 */
#include "client/Endpoints.h"

#include <kivoftp/Constants.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace kivo::client {

Status SinkStream::Write(const uint8_t* data, size_t size, size_t* written) {
  try {
    sink_(std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), size));
  } catch (...) {
    // A sink that throws refuses the bytes: the download fails as for a local file.
    *written = 0;
    refused_ = true;
    return makeError(mrFile);
  }
  *written = size;
  return 0;
}

// Reports success with zero bytes, since this stream only takes data in.
Status SinkStream::Read(uint8_t*, size_t, size_t* read) {
  *read = 0;
  return 0;
}

ByteSink streamSink(std::ostream& out) {
  return [&out](std::span<const std::byte> bytes) {
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("the output stream refused the data");
  };
}

Spool::~Spool() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

// Returns an empty string on success, else the failure's text. path_ is set once the file exists,
// so the destructor removes a partial copy too.
std::string Spool::fill(std::istream& in) {
  std::error_code ec;
  std::string pattern =
      (std::filesystem::temp_directory_path(ec) / "kivoftp-upload-XXXXXX").string();
  if (ec) pattern = "/tmp/kivoftp-upload-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return std::string("cannot make a file to upload from: ") + std::strerror(errno);
  path_ = name.data();
  std::vector<char> buffer(64 * 1024);
  std::string failure;
  // A short last read fails the stream, but gcount still tells its bytes: 100000 bytes come as
  // 65536 and then 34464.
  while (failure.empty() && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    for (std::streamsize off = 0; off < got && failure.empty();) {
      const ssize_t n = ::write(fd, buffer.data() + off, static_cast<size_t>(got - off));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        failure = std::string("cannot write the upload's copy: ") + std::strerror(errno);
      else
        off += n;
    }
  }
  if (failure.empty() && in.bad()) failure = "the input stream failed";
  // close may report a late write error; an earlier failure keeps its own text.
  if (::close(fd) != 0 && failure.empty())
    failure = std::string("cannot write the upload's copy: ") + std::strerror(errno);
  return failure;
}

} // namespace kivo::client
