// How "kivoftp ls" prints one entry of a parsed listing.
#include "ListingLines.h"

namespace kivoftp {

std::string formatListingLine(const ListingLine& entry) {
  std::string size = std::to_string(entry.size);
  std::string line = entry.type.empty() ? "?" : entry.type;
  line += " " + std::string(size.size() < 12 ? 12 - size.size() : 0, ' ') + size + " ";
  if (!entry.timeStamp.empty()) line += entry.timeStamp + " ";
  line += entry.name;
  if (entry.type == "d") line += "/";
  if (entry.type == "l" && !entry.destination.empty()) line += " -> " + entry.destination;
  return line;
}

} // namespace kivoftp
