// Conversions of Variant values to a 32-bit integer and to text.
#include <kivoftp/Variant.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace kivo {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

/// A decimal number with one optional sign and surrounding blanks; false on overflow.
bool parseDecimal(std::string_view text, int32_t* out) {
  while (!text.empty() && isBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back()))
    text.remove_suffix(1);
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  if (text.front() == '+') text.remove_prefix(1);
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  *out = value;
  return true;
}

// Date range of the platform's date type: years 100 to 9999.
constexpr double kFirstDay = -657434.0;
constexpr double kLastDay = 2958466.0;

/// Days since 1899-12-30 as "YYYY-MM-DD", with " HH:MM:SS" when there is a time of day.
/// False outside the range of the date type.
bool formatDate(double days, std::string* out) {
  if (!(days >= kFirstDay && days < kLastDay)) return false;
  const double wholeDays = std::floor(days);
  int seconds = static_cast<int>(std::lround((days - wholeDays) * 86400.0));
  long z = static_cast<long>(wholeDays);
  if (seconds == 86400) {
    ++z;
    seconds = 0;
  }
  // Civil date from the day count, shifted to the 0000-03-01 epoch of the algorithm.
  z += 719468 - 25569;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year % 10000, month, day);
  *out = buffer;
  if (seconds != 0) {
    std::snprintf(buffer, sizeof buffer, " %02d:%02d:%02d", seconds / 3600 % 24, seconds / 60 % 60,
                  seconds % 60);
    *out += buffer;
  }
  return true;
}

} // namespace

bool Variant::toInt32(int32_t* out) const {
  const Variant& v = deref();
  switch (v.kind_) {
  case Kind::I2:
  case Kind::I4:
  case Kind::Byte:
  case Kind::Bool:
    *out = std::get<int32_t>(v.value_);
    return true;
  case Kind::ByteRef:
    *out = *static_cast<const uint8_t*>(std::get<void*>(v.value_));
    return true;
  case Kind::String:
  case Kind::StringRef:
    return parseDecimal(*v.stringTarget(), out);
  default:
    return false;
  }
}

bool Variant::toString(std::string* out) const {
  const Variant& v = deref();
  switch (v.kind_) {
  case Kind::Empty:
  case Kind::Missing:
    out->clear();
    return true;
  case Kind::I2:
  case Kind::I4:
  case Kind::Byte:
  case Kind::ByteRef: {
    int32_t number = 0;
    v.toInt32(&number);
    *out = std::to_string(number);
    return true;
  }
  case Kind::Bool:
    *out = std::get<int32_t>(v.value_) != 0 ? "True" : "False";
    return true;
  case Kind::String:
  case Kind::StringRef:
    *out = *v.stringTarget();
    return true;
  case Kind::Date:
    return formatDate(std::get<double>(v.value_), out);
  default:
    return false;
  }
}

} // namespace kivo
