// Byte views of Variant values: read the bytes a value holds, or prepare an area inside it
// that the caller fills and commits.
#include "common/ByteView.h"

#include "common/CodePage.h"
#include "common/Utf8.h"

#include <algorithm>
#include <limits>

namespace kivo {
namespace {

int32_t clampedSize(size_t n) {
  return static_cast<int32_t>(std::min<size_t>(n, std::numeric_limits<int32_t>::max()));
}

} // namespace

ByteView::~ByteView() {
  commit();
}

bool ByteView::attachForRead(const Variant& value, int32_t maxBytes) {
  detach();
  const Variant& v = value.deref();
  if (const std::string* text = v.stringTarget()) {
    const std::string_view source =
        maxBytes > 0 ? utf8::prefixOfChars(*text, static_cast<size_t>(maxBytes)) : *text;
    ownBuffer_ = toCodePage(source, kTextReplacement);
    data_ = reinterpret_cast<uint8_t*>(ownBuffer_.data());
    used_ = capacity_ = clampedSize(ownBuffer_.size());
    return true;
  }
  if (v.kind() == Variant::Kind::Byte || v.kind() == Variant::Kind::ByteRef) {
    if (v.kind() == Variant::Kind::Byte) {
      ownBuffer_.assign(1, static_cast<char>(v.intValue()));
      data_ = reinterpret_cast<uint8_t*>(ownBuffer_.data());
    } else {
      data_ = const_cast<Variant&>(v).byteRefTarget();
    }
    used_ = capacity_ = 1;
    return true;
  }
  if (const ByteArray* bytes = v.bytesTarget()) {
    data_ = const_cast<uint8_t*>(bytes->data());
    capacity_ = clampedSize(bytes->size());
    used_ = maxBytes > 0 ? std::min(capacity_, maxBytes) : capacity_;
    return true;
  }
  return false;
}

bool ByteView::attachForWrite(Variant& value, int32_t* size, bool replace) {
  detach();
  Variant& v = value.deref();
  if (v.kind() == Variant::Kind::Byte || v.kind() == Variant::Kind::ByteRef) {
    if (v.kind() == Variant::Kind::Byte) {
      ownBuffer_.assign(1, static_cast<char>(v.intValue()));
      data_ = reinterpret_cast<uint8_t*>(ownBuffer_.data());
    } else {
      data_ = v.byteRefTarget();
    }
    capacity_ = 1;
    *size = 1;
  } else if (ByteArray* bytes = v.bytesTarget()) {
    if (replace) bytes->clear();
    if (!bytes->empty()) {
      capacity_ = clampedSize(bytes->size());
      if (*size < 0 || *size > capacity_) *size = capacity_;
    } else {
      // A new array of the requested size; "as large as the content" of nothing is 0.
      *size = std::max(*size, 0);
      bytes->assign(static_cast<size_t>(*size), 0);
      capacity_ = *size;
    }
    data_ = bytes->data();
  } else if (std::string* text = v.stringTarget()) {
    if (replace || text->empty()) {
      text->clear();
      stringReleased_ = true;
    }
    const int32_t length = clampedSize(utf8::countChars(*text));
    if (*size < 0 || (length > 0 && length < *size)) *size = length;
    ownBuffer_.assign(static_cast<size_t>(*size), '\0');
    data_ = reinterpret_cast<uint8_t*>(ownBuffer_.data());
    capacity_ = *size;
  } else {
    return false;
  }
  bound_ = &v;
  writeBack_ = true;
  replace_ = replace;
  return true;
}

void ByteView::commit() {
  if (bound_ != nullptr && writeBack_) {
    const int32_t used = std::clamp(used_, 0, capacity_);
    if (bound_->kind() == Variant::Kind::Byte) {
      const Variant byte(data_[0]);
      *bound_ = byte;
    } else if (ByteArray* bytes = bound_->bytesTarget()) {
      if (replace_ && used < capacity_) bytes->resize(static_cast<size_t>(used));
    } else if (std::string* text = bound_->stringTarget()) {
      std::string converted = fromCodePage(std::string_view(ownBuffer_.data(), used));
      if (stringReleased_) {
        *text = std::move(converted);
      } else {
        // Overwrites the string from its start, never making it longer.
        const std::string_view kept = utf8::prefixOfChars(converted, utf8::countChars(*text));
        const size_t replaced = utf8::prefixOfChars(*text, utf8::countChars(kept)).size();
        *text = std::string(kept) + text->substr(replaced);
      }
    }
  }
  detach();
}

void ByteView::detach() {
  writeBack_ = false;
  stringReleased_ = false;
  bound_ = nullptr;
  used_ = 0;
  capacity_ = 0;
  data_ = nullptr;
  replace_ = false;
}

} // namespace kivo
