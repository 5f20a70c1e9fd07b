// The local ends of a Client's transfers that the Ftp object does not take as they are: a
// byte sink as a Stream, and an input stream spooled to a private file for an upload.
#pragma once

#include <kivoftp/Client.h>
#include <kivoftp/Stream.h>

#include <iosfwd>
#include <memory>
#include <string>

namespace kivo::client {

/// A Stream that hands each chunk of a download to a sink.
class SinkStream : public Stream {
public:
  explicit SinkStream(ByteSink sink) : sink_(std::move(sink)) {}
  Status Write(const uint8_t* data, size_t size, size_t* written) override;
  Status Read(uint8_t* buffer, size_t capacity, size_t* read) override;
  /// The sink threw: the download it took part in failed (event-driven operation raises no
  /// Error event for a Stream's failure, so the call asks here).
  bool refused() const { return refused_; }

private:
  ByteSink sink_;
  bool refused_ = false;
};

/// A sink writing to out; a failed write fails the download.
ByteSink streamSink(std::ostream& out);

/// The content of an input stream in a file of its own (mode 0600 in the temporary
/// directory), removed when this goes.
class Spool {
public:
  Spool() = default;
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  /// Copies in to its end into a new file; "" when done, else why not.
  std::string fill(std::istream& in);
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

} // namespace kivo::client
