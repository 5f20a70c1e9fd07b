// Stream: a byte stream object that a download can write to and an upload can read from.
#pragma once

#include <kivoftp/Export.h>
#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kivo {

/// A sequential byte stream. Pass one (as an object Variant) as the Result of Ftp::Retrieve to
/// receive the download chunk by chunk, in arrival order.
class KIVO_API Stream : public Object {
public:
  /// Writes up to size bytes; *written receives the count taken. 0 or an error status.
  virtual Status Write(const uint8_t* data, size_t size, size_t* written) = 0;
  /// Reads up to capacity bytes; *read receives the count, 0 at the end. 0 or an error status.
  virtual Status Read(uint8_t* buffer, size_t capacity, size_t* read) = 0;
};

/// A Stream that continues a partial copy: Retrieve with a restart offset into an object of
/// this kind sends "REST" with the offset as it does for a local file (into any other Stream the
/// offset only enters the Progress64 counts), and Write receives the file's bytes from that
/// offset on. The object decides what to do with them (an application may, for example, first
/// compare some bytes before the offset with its copy).
class KIVO_API ResumingStream : public Stream {};

/// Offered (beside Stream) by a download target over a local file that the application opened
/// itself, for example without following links: with ZeroCopy on and the data connection in
/// the clear, the download is spliced into Descriptor() inside the kernel, at the file's
/// position, instead of passing through Write. While Descriptor() is -1 (the file not open
/// yet, or bytes the object must see first) the chunks come through Write as for any Stream.
class KIVO_API FileSink {
public:
  virtual ~FileSink() = default;
  /// The open file the next bytes may be spliced into, or -1.
  virtual int Descriptor() = 0;
  /// bytes went into Descriptor() by a splice (Write saw none of them).
  virtual void Spliced(size_t bytes) = 0;
};

/// A Stream over a local file.
class KIVO_API FileStream : public Stream {
public:
  /// How the file is opened.
  enum class Mode {
    Read,   ///< an existing file, from its start
    Create, ///< created, replacing an existing file
    Append, ///< an existing file extended at its end, or a new one
  };

  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  /// Opens path in the given mode; fails with mrFile when it cannot be opened.
  static Status Open(const std::string& path, Mode mode, std::shared_ptr<FileStream>* out);

  /// Writes every byte (mrFile when the file takes fewer; *written says how many it took).
  Status Write(const uint8_t* data, size_t size, size_t* written) override;
  /// Reads up to capacity bytes from the current position (mrFile on a read failure).
  Status Read(uint8_t* buffer, size_t capacity, size_t* read) override;
  /// Closes the file; later calls fail with mrFile.
  void Close();

private:
  explicit FileStream(int fd) : fd_(fd) {}
  int fd_ = -1;
};

} // namespace kivo
