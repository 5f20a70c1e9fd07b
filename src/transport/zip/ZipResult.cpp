// Names in error texts.
#include "transport/zip/ZipResult.h"

namespace kivo::transport {

std::string printableName(const std::string& name) {
  constexpr size_t kLongest = 200;
  std::string shown;
  for (unsigned char c : name.substr(0, kLongest))
    shown += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  if (name.size() > kLongest) shown += "...";
  return shown;
}

} // namespace kivo::transport
