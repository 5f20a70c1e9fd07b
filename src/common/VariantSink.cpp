// Accumulates received bytes and writes them into the caller's string or byte array.
#include "common/VariantSink.h"

#include "common/CodePage.h"

#include <algorithm>
#include <cstring>

namespace kivo {
namespace {

constexpr size_t kGrowth = 8192;

} // namespace

VariantSink::VariantSink() : buffer_(kGrowth) {}

bool VariantSink::bind(Variant& value, bool commitEachAppend) {
  length_ = 0;
  string_ = value.stringTarget();
  array_ = string_ == nullptr ? value.bytesTarget() : nullptr;
  const Variant::Kind kind = value.deref().kind();
  discard_ = kind == Variant::Kind::NullRef || kind == Variant::Kind::ByteRef;
  commitEachAppend_ = commitEachAppend;
  return bound();
}

void VariantSink::append(const uint8_t* bytes, size_t n) {
  // Discarded data is not kept, so a large transfer into nothing costs no memory.
  if (discard_ || n == 0) return;
  if (length_ + n > buffer_.size()) {
    // Grows to what is needed plus 8192 bytes, and at least by half, so that a large
    // download is not copied over and over.
    std::vector<uint8_t> larger(
        std::max(length_ + n + kGrowth, buffer_.size() + buffer_.size() / 2));
    std::memcpy(larger.data(), buffer_.data(), length_);
    buffer_.swap(larger);
  }
  std::memcpy(buffer_.data() + length_, bytes, n);
  length_ += n;
  if (commitEachAppend_) writeTarget();
}

void VariantSink::appendText(std::string_view utf8, Coding coding) {
  if (utf8.empty()) return;
  coding_ = coding;
  const std::string bytes = toCodePage(utf8, kTextReplacement, coding);
  append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void VariantSink::commit() {
  writeTarget();
  string_ = nullptr;
  array_ = nullptr;
  discard_ = false;
  length_ = 0;
  coding_ = Coding::Library;
}

void VariantSink::writeTarget() {
  if (string_ != nullptr) {
    std::string text = fromCodePage(
        std::string_view(reinterpret_cast<const char*>(buffer_.data()), length_), coding_);
    if (!text.empty()) *string_ = std::move(text);
  } else if (array_ != nullptr && length_ > 0) {
    array_->assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length_));
  }
}

} // namespace kivo
