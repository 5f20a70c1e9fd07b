// ByteView: the bytes a Variant holds, for reading, or a byte area prepared inside a Variant for
// writing.
#pragma once

#include <kivoftp/Variant.h>

#include <cstdint>
#include <string>

namespace kivo {

class ByteView {
public:
  /// A detached view.
  ByteView() = default;
  ByteView(const ByteView&) = delete;
  ByteView& operator=(const ByteView&) = delete;
  /// Commits a pending write attachment.
  virtual ~ByteView();

  /// Read view of a string (converted to the code page, "?" for unmappable; at most maxBytes
  /// characters when not 0), a single byte or a byte array (cut to maxBytes when not 0).
  /// False for other kinds.
  bool attachForRead(const Variant& value, int32_t maxBytes);
  /// Write area inside a byte, byte array or string value; size is in/out (-1 = as large as
  /// the existing content). replace discards existing content. False for other kinds.
  bool attachForWrite(Variant& value, int32_t* size, bool replace);

  /// The data area: inside the array, the single byte, or the own buffer.
  const uint8_t* data() const { return data_; }
  /// Writable data area.
  uint8_t* data() { return data_; }
  /// Bytes valid in the data area.
  int32_t length() const { return used_; }
  /// Size of the data area.
  int32_t capacity() const { return capacity_; }
  /// Sets how many bytes of the data area are valid (for commit).
  void setLength(int32_t n) { used_ = n; }

  /// Writes a write attachment back (shrinks a replaced array, converts string bytes back);
  /// then detaches. A read attachment changes nothing.
  void commit();

private:
  void detach();

  bool writeBack_ = false;
  /// The write attachment emptied the string, so commit stores exactly the converted text.
  bool stringReleased_ = false;
  std::string ownBuffer_;
  Variant* bound_ = nullptr;
  int32_t used_ = 0;
  int32_t capacity_ = 0;
  uint8_t* data_ = nullptr;
  bool replace_ = false;
};

} // namespace kivo
