#include "multi/SyncTimes.h"

#include <cstdio>
#include <ctime>

namespace kivo::multi {
namespace {

// The decimal digits of text[at, at + count); -1 when one is no digit.
int digits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

int64_t utcSeconds(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60)
    return -1;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return static_cast<int64_t>(::timegm(&parts));
}

} // namespace

int64_t parseListedTime(std::string_view text) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':')
    return -1;
  const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return -1;
  return utcSeconds(year, month, day, hour, minute, second);
}

int64_t parseModifiedReply(std::string_view reply) {
  if (reply.size() < 18 || reply.substr(0, 4) != "213 ") return -1;
  const std::string_view stamp = reply.substr(4);
  const int year = digits(stamp, 0, 4), month = digits(stamp, 4, 2), day = digits(stamp, 6, 2);
  const int hour = digits(stamp, 8, 2), minute = digits(stamp, 10, 2),
            second = digits(stamp, 12, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return -1;
  if (stamp.size() > 14 && stamp[14] != '.' && stamp[14] != '\r' && stamp[14] != '\n' &&
      stamp[14] != ' ')
    return -1;
  return utcSeconds(year, month, day, hour, minute, second);
}

std::string commandTime(int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

} // namespace kivo::multi
