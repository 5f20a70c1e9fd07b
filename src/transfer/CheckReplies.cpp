#include "transfer/CheckReplies.h"

#include <array>
#include <cctype>
#include <ctime>
#include <vector>

namespace kivo::transfer {
namespace {

// The words after the code of a reply's last line (a multi-line reply, as proftpd's "213-Computing
// SHA-1 digest" before the digest, ends with the line that counts).
std::vector<std::string> wordsAfterCode(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  const size_t lastBreak = text.find_last_of('\n');
  std::string_view line = lastBreak == std::string_view::npos ? text : text.substr(lastBreak + 1);
  line = line.size() > 4 ? line.substr(4) : std::string_view();
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const size_t stop = line.find(' ', start);
    words.emplace_back(line.substr(start, stop - start));
    at = stop == std::string_view::npos ? line.size() : stop;
  }
  return words;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool allHex(std::string_view text) {
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return !text.empty();
}

std::string lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

} // namespace

std::optional<int64_t> modificationTime(std::string_view replyText) {
  const std::vector<std::string> words = wordsAfterCode(replyText);
  if (words.empty() || words[0].size() < 14) return std::nullopt;
  const std::string& stamp = words[0];
  for (size_t i = 0; i < 14; ++i)
    if (!std::isdigit(static_cast<unsigned char>(stamp[i]))) return std::nullopt;
  if (stamp.size() > 14 && stamp[14] != '.') return std::nullopt;
  auto number = [&](size_t from, size_t count) { return std::stoi(stamp.substr(from, count)); };
  std::tm parts{};
  parts.tm_year = number(0, 4) - 1900;
  parts.tm_mon = number(4, 2) - 1;
  parts.tm_mday = number(6, 2);
  parts.tm_hour = number(8, 2);
  parts.tm_min = number(10, 2);
  parts.tm_sec = number(12, 2);
  if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
      parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60)
    return std::nullopt;
  return static_cast<int64_t>(::timegm(&parts));
}

std::optional<HashChoice> chooseHash(std::string_view parameters) {
  struct Known {
    const char* name;
    const char* evpName;
  };
  static constexpr std::array<Known, 5> preference{{{"SHA-512", "SHA512"},
                                                    {"SHA-256", "SHA256"},
                                                    {"SHA-1", "SHA1"},
                                                    {"MD5", "MD5"},
                                                    {"CRC32", ""}}};
  std::vector<std::pair<std::string, bool>> offered;
  size_t at = 0;
  while (at <= parameters.size()) {
    size_t stop = parameters.find(';', at);
    if (stop == std::string_view::npos) stop = parameters.size();
    std::string_view item = parameters.substr(at, stop - at);
    while (!item.empty() && item.front() == ' ')
      item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\r' || item.back() == '\n'))
      item.remove_suffix(1);
    const bool selected = !item.empty() && item.back() == '*';
    if (selected) item.remove_suffix(1);
    if (!item.empty()) offered.emplace_back(std::string(item), selected);
    at = stop + 1;
  }
  // The server's selection saves an OPTS when this side can compute it.
  for (const bool wantSelected : {true, false})
    for (const Known& known : preference)
      for (const auto& [name, selected] : offered)
        if ((selected || !wantSelected) && sameName(name, known.name))
          return HashChoice{name, known.evpName, selected};
  return std::nullopt;
}

std::optional<ServerHash> parseHashReply(std::string_view replyText) {
  if (replyText.substr(0, 3) != "213") return std::nullopt;
  const std::vector<std::string> words = wordsAfterCode(replyText);
  if (words.size() < 3 || !allHex(words[2])) return std::nullopt;
  return ServerHash{words[0], lower(words[2])};
}

std::optional<uint32_t> parseCrcReply(std::string_view replyText) {
  const std::vector<std::string> words = wordsAfterCode(replyText);
  if (words.empty() || words[0].size() > 8 || !allHex(words[0])) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(words[0], nullptr, 16));
}

} // namespace kivo::transfer
