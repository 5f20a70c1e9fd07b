/*
 * Turns the parsed lines of a listing into Entry values. entriesOf reads the columns of each line
 * and passes the type letter, the permissions and the time stamp to helpers. listedTime splits the
 * stamp into words and picks one of three parsers by the count and width of those words. Each
 * parser checks the shape of its columns and ends in at, which checks the ranges and builds the
 * time. A stamp that cannot be read costs an entry its time, not its place in the result.
 */
#include "client/Entries.h"

#include <array>
#include <charconv>
#include <memory>
#include <string>

namespace kivo::client {

namespace {

using namespace std::chrono;

// The views point into text and hold only while its characters do. Leading, trailing and repeated
// spaces give no empty words.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ')
      ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ')
      ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// from_chars stops at the first character it cannot use, so the end is compared to refuse "12x";
// it also takes a minus sign, hence the test for negative values. Overflow gives nullopt too.
std::optional<int> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Lower bounds of the clock need no test because number gives no negative values. A date such as
// February 30 fails day.ok(). Second 60 is let through and rolls over: 23:59:60 becomes midnight
// of the next day.
std::optional<sys_seconds> at(int y, int mo, int d, int h, int mi, int s) {
  const year_month_day day{year{y}, month{static_cast<unsigned>(mo)},
                           std::chrono::day{static_cast<unsigned>(d)}};
  if (!day.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  return sys_days(day) + hours(h) + minutes(mi) + seconds(s);
}

// "HH:MM" or "HH:MM:SS".
bool clock(std::string_view text, int* h, int* m, int* s) {
  *s = 0;
  // The fixed positions read below exist only because other lengths are refused here. Ranges are
  // left to the caller: "99:99" passes.
  if (text.size() != 5 && text.size() != 8) return false;
  if (text[2] != ':' || (text.size() == 8 && text[5] != ':')) return false;
  const auto hh = number(text.substr(0, 2));
  const auto mm = number(text.substr(3, 2));
  if (!hh || !mm) return false;
  *h = *hh;
  *m = *mm;
  if (text.size() == 8) {
    const auto ss = number(text.substr(6, 2));
    if (!ss) return false;
    *s = *ss;
  }
  return true;
}

std::optional<sys_seconds> machineTime(std::string_view date, std::string_view time) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  // clock takes only 5 or 8 characters, so "12:30:45.123" must lose its fraction first.
  if (const size_t dot = time.find('.'); dot != std::string_view::npos) time = time.substr(0, dot);
  const auto y = number(date.substr(0, 4));
  const auto mo = number(date.substr(5, 2));
  const auto d = number(date.substr(8, 2));
  int h = 0, mi = 0, s = 0;
  if (!y || !mo || !d || !clock(time, &h, &mi, &s)) return std::nullopt;
  return at(*y, *mo, *d, h, mi, s);
}

std::optional<sys_seconds> unixTime(std::string_view mon, std::string_view day,
                                    std::string_view last, sys_seconds now) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (mon.size() != 3) return std::nullopt;
  std::string lower;
  for (char c : mon)
    lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  int mo = 0;
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (kMonths[i] == lower) mo = static_cast<int>(i) + 1;
  const auto d = number(day);
  if (mo == 0 || !d) return std::nullopt;
  // A four-digit last column is a year and the time becomes midnight; "12:30" fails number at the
  // colon and is read as a clock.
  if (const auto y = number(last); y && last.size() == 4) return at(*y, mo, *d, 0, 0, 0);
  int h = 0, mi = 0, s = 0;
  if (!clock(last, &h, &mi, &s)) return std::nullopt;
  // No year: the latest such time that is not more than a day ahead of now.
  const int thisYear = static_cast<int>(year_month_day(floor<days>(now)).year());
  const std::optional<sys_seconds> guess = at(thisYear, mo, *d, h, mi, s);
  // With now at 2024-01-01 10:00, "Dec 31 23:00" would fall in December 2024, so it goes to 2023.
  // The day of slack keeps a stamp from a server some hours ahead in this year. A February 29 that
  // this year lacks is also tried in the year before.
  if (guess && *guess <= now + days(1)) return guess;
  return at(thisYear - 1, mo, *d, h, mi, s);
}

std::optional<sys_seconds> dosTime(std::string_view date, std::string_view time) {
  if (date.size() != 8 || date[2] != '-' || date[5] != '-') return std::nullopt;
  const auto mo = number(date.substr(0, 2));
  const auto d = number(date.substr(3, 2));
  const auto yy = number(date.substr(6, 2));
  if (!mo || !d || !yy || time.size() != 7) return std::nullopt;
  int h = 0, mi = 0, s = 0;
  // The hour must be 1 to 12 before the conversion, since h % 12 would quietly turn 13 into 1.
  if (!clock(time.substr(0, 5), &h, &mi, &s) || h < 1 || h > 12) return std::nullopt;
  const std::string_view half = time.substr(5);
  if (half != "AM" && half != "PM") return std::nullopt;
  // 12AM gives 0, 12PM gives 12 and 01PM gives 13.
  h = h % 12 + (half == "PM" ? 12 : 0);
  // Two-digit years pivot at 70: 69 reads as 2069, 70 as 1970.
  return at(*yy < 70 ? 2000 + *yy : 1900 + *yy, *mo, *d, h, mi, s);
}

Entry::Type typeOf(std::string_view letter) {
  if (letter == "-") return Entry::Type::File;
  if (letter == "d") return Entry::Type::Directory;
  if (letter == "l") return Entry::Type::Link;
  return Entry::Type::Other;
}

} // namespace

std::optional<sys_seconds> listedTime(std::string_view stamp, sys_seconds now) {
  const std::vector<std::string_view> parts = words(stamp);
  // The ten-character date must be tested first, because the next line takes every other pair of
  // words as DOS columns.
  if (parts.size() == 2 && parts[0].size() == 10) return machineTime(parts[0], parts[1]);
  if (parts.size() == 2) return dosTime(parts[0], parts[1]);
  if (parts.size() == 3) return unixTime(parts[0], parts[1], parts[2], now);
  return std::nullopt;
}

std::filesystem::perms modeBits(int32_t decimalCoded) {
  unsigned bits = 0;
  unsigned place = 1;
  // Each decimal digit becomes one octal digit: 755 gives 5 + 5*8 + 7*64 = 493, which is 0755.
  // Four digits at most are read; zero and negative input give no bits.
  for (int32_t rest = decimalCoded; rest > 0 && place <= 07777; rest /= 10, place *= 8) {
    const int32_t digit = rest % 10;
    // One digit above 7 voids the whole value: 758 gives none, not a partial mode.
    if (digit > 7) return std::filesystem::perms::none;
    bits += static_cast<unsigned>(digit) * place;
  }
  return static_cast<std::filesystem::perms>(bits & 07777);
}

std::vector<Entry> entriesOf(const ListEntries& listing, sys_seconds now) {
  std::vector<std::shared_ptr<ListEntry>> lines;
  listing.get__NewEnum(&lines);
  std::vector<Entry> entries;
  entries.reserve(lines.size());
  for (const std::shared_ptr<ListEntry>& line : lines) {
    Entry entry;
    std::string type, stamp;
    int32_t permissions = 0;
    line->get_Name(&entry.name);
    line->get_Type(&type);
    line->get_TimeStamp(&stamp);
    line->get_Permissions(&permissions);
    line->get_Owner(&entry.owner);
    line->get_Destination(&entry.linkTarget);
    entry.type = typeOf(type);
    entry.size = line->size64();
    entry.permissions = modeBits(permissions);
    if (const std::optional<sys_seconds> time = listedTime(stamp, now)) entry.time = *time;
    // Lines without a name are dropped, so the result can be shorter than the listing and indexes
    // need not match.
    if (entry.name.empty()) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

} // namespace kivo::client
