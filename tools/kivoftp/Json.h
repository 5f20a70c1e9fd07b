// The --json output: one JSON object per line (an entry of a listing, a file moved, a summary).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivoftp {

/// text as a JSON string literal, quotes included. Control characters become \uXXXX escapes;
/// a byte that is not part of valid UTF-8 becomes the escape of the character of that value, so
/// the output is always valid UTF-8.
std::string jsonString(std::string_view text);

/// Builds one JSON object, members in the order they are added.
class JsonObject {
public:
  JsonObject& add(std::string_view key, std::string_view value);
  JsonObject& add(std::string_view key, const char* value) {
    return add(key, std::string_view(value));
  }
  JsonObject& add(std::string_view key, int64_t value);
  JsonObject& add(std::string_view key, bool value);
  JsonObject& add(std::string_view key, double value);
  /// A member whose value is JSON text already (an object).
  JsonObject& addRaw(std::string_view key, std::string_view json);
  /// The object's text, on one line.
  std::string text() const { return "{" + members_ + "}"; }

private:
  void key(std::string_view name);
  std::string members_;
};

} // namespace kivoftp
