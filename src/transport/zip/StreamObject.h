// StreamObject: the stream component. It names a file (FileName), opened as Mode says, and can
// delete it again when it is released (Option). Mode 2 gives every object a private folder for
// its file, so temporary files of different transfers and processes never meet.
#pragma once

#include "transport/zip/UniqueFd.h"

#include <kivoftp/Stream.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kivo::transport {

class StreamObject : public Stream {
public:
  /// Values of Mode.
  enum : int32_t {
    kModeRead = 0,  ///< Read reads the existing file; Write fails
    kModeWrite = 1, ///< Write creates the file (replacing it) and appends each chunk; Read fails
    kModeTemporary = 2, ///< as kModeWrite for Write and kModeRead for Read, in a private folder
  };

  static std::shared_ptr<StreamObject> create();
  /// Closes the file; with Option set, deletes it (and its private folder).
  ~StreamObject() override;
  StreamObject(const StreamObject&) = delete;
  StreamObject& operator=(const StreamObject&) = delete;

  Status get_Mode(int32_t* out) const;
  /// 12001 for a value other than 0, 1 and 2.
  Status put_Mode(int32_t mode);

  Status get_FileName(std::string* out) const;
  /// Lets go of the previous file as the destructor does, then names the new one. In Mode 2 a
  /// private folder (mode 0700) is made in the folder the given name is in, and the name becomes
  /// that folder followed by the given base name; read FileName back for the path in use.
  /// 12001 for a name without a base name, 11102 (mrFile) when the folder cannot be made.
  Status put_FileName(const std::string& name);

  Status get_Option(bool* out) const;
  /// True: the file (and its private folder) is deleted when the object is released or named
  /// anew.
  Status put_Option(bool deleteOnRelease);

  /// Appends the bytes to the file, created at the first Write; 11102 (mrFile) on failure.
  Status Write(const uint8_t* data, size_t size, size_t* written) override;
  /// Reads the file from its start on; 11102 (mrFile) on failure.
  Status Read(uint8_t* buffer, size_t capacity, size_t* read) override;

private:
  StreamObject() = default;
  void release();

  int32_t mode_ = kModeRead;
  std::string fileName_;
  std::string privateFolder_;
  bool deleteOnRelease_ = false;
  UniqueFd writer_;
  UniqueFd reader_;
};

} // namespace kivo::transport
