/*
 * Splits a server reply into code and text and reads a size, a time or a directory from it.
 * parseReply makes the Reply, whose text still begins with the code; the other readers rely on
 * that, check the code they expect and return nullopt when the form does not fit. No state is kept
 * between calls.
 */
#include "client/Replies.h"

#include <charconv>

namespace kivo::client {

namespace {

// Empty text is refused, so a missing number never passes as one.
bool digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// from_chars would take a minus sign for signed types; callers run digits first to keep it out.
template <class T> std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The argument of a one-line 213 reply.
std::optional<std::string_view> argumentOf213(const Reply& reply) {
  // A '-' after the code marks a reply of several lines, which is refused here. The view returned
  // points into reply.text, so the Reply must outlive it.
  if (reply.code != 213 || reply.text.size() < 5 || reply.text[3] != ' ') return std::nullopt;
  std::string_view argument = std::string_view(reply.text).substr(4);
  while (!argument.empty() && argument.back() == ' ')
    argument.remove_suffix(1);
  return argument;
}

} // namespace

std::optional<Reply> parseReply(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  if (text.size() < 3 || !digits(text.substr(0, 3))) return std::nullopt;
  if (text.size() > 3 && text[3] != ' ' && text[3] != '-') return std::nullopt;
  // Three checked digits always fit an int, so the optional can be dereferenced.
  return Reply{*number<int>(text.substr(0, 3)), std::string(text)};
}

std::optional<int64_t> sizeOfReply(const Reply& reply) {
  const std::optional<std::string_view> argument = argumentOf213(reply);
  if (!argument || !digits(*argument)) return std::nullopt;
  // A number too large for int64_t gives nullopt rather than a wrapped size.
  return number<int64_t>(*argument);
}

std::optional<std::chrono::sys_seconds> timeOfReply(const Reply& reply) {
  std::optional<std::string_view> argument = argumentOf213(reply);
  if (!argument) return std::nullopt;
  std::string_view stamp = *argument;
  if (const size_t dot = stamp.find('.'); dot != std::string_view::npos) {
    // The fraction is checked, then dropped; a dot with nothing after it refuses the reply.
    if (!digits(stamp.substr(dot + 1))) return std::nullopt;
    stamp = stamp.substr(0, dot);
  }
  // Every dereference below depends on this test for exactly 14 digits.
  if (stamp.size() != 14 || !digits(stamp)) return std::nullopt;
  using namespace std::chrono;
  const year_month_day day{year{*number<int>(stamp.substr(0, 4))},
                           month{*number<unsigned>(stamp.substr(4, 2))},
                           std::chrono::day{*number<unsigned>(stamp.substr(6, 2))}};
  const int hh = *number<int>(stamp.substr(8, 2));
  const int mm = *number<int>(stamp.substr(10, 2));
  const int ss = *number<int>(stamp.substr(12, 2));
  if (!day.ok() || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  return sys_days(day) + hours(hh) + minutes(mm) + seconds(ss);
}

std::optional<std::string> directoryOfReply(const Reply& reply) {
  if (reply.code != 257) return std::nullopt;
  const size_t open = reply.text.find('"');
  if (open == std::string::npos) return std::nullopt;
  std::string name;
  for (size_t i = open + 1; i < reply.text.size(); ++i) {
    if (reply.text[i] != '"') {
      name += reply.text[i];
      continue;
    }
    // A quote followed by another is part of the name, a single one ends it: "/a ""b""" gives /a
    // "b".
    if (i + 1 < reply.text.size() && reply.text[i + 1] == '"') {
      name += '"';
      ++i;
      continue;
    }
    return name;
  }
  // The closing quote never came, so no partial name is returned.
  return std::nullopt;
}

} // namespace kivo::client
