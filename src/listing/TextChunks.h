// TextChunks: copies of byte strings kept in large chunks that never move, for the parsed
// listings whose records point into them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace kivo::listing {

class TextChunks {
public:
  explicit TextChunks(size_t chunkSize) : chunkSize_(chunkSize) {}

  /// A copy of bytes that lasts as long as this object.
  const char* keep(std::string_view bytes) {
    if (bytes.empty()) return "";
    if (bytes.size() > left_) {
      const size_t size = std::max(bytes.size(), chunkSize_);
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      next_ = chunks_.back().get();
      left_ = size;
    }
    char* kept = next_;
    std::memcpy(kept, bytes.data(), bytes.size());
    next_ += bytes.size();
    left_ -= bytes.size();
    return kept;
  }

private:
  size_t chunkSize_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

} // namespace kivo::listing
