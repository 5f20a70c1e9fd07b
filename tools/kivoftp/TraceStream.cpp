// The Stream kivoftp hands the library's trace.
#include "TraceStream.h"

#include "TerminalText.h"

#include <kivoftp/Constants.h>

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace kivoftp {

TraceStream::TraceStream(int fd, bool owned) : fd_(fd), owned_(owned) {}

TraceStream::~TraceStream() {
  // A descriptor that is not owned, such as stderr, stays open for its other users.
  if (owned_ && fd_ >= 0) ::close(fd_);
}

kivo::Status TraceStream::Write(const uint8_t* data, size_t size, size_t* written) {
  // Escaping can lengthen the text (an ESC byte becomes the two characters "\e"), so the loop runs
  // to text.size() while the caller is told its own size.
  const std::string text = forDescriptor(
      fd_, std::string_view(reinterpret_cast<const char*>(data), size), LineEnds::Keep);
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    // Tested before n <= 0, or an interrupting signal would drop the rest of the text.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  *written = size;
  return 0;
}

kivo::Status TraceStream::Read(uint8_t*, size_t, size_t* read) {
  *read = 0;
  return kivo::makeError(kivo::mrFile);
}

} // namespace kivoftp
