// The --json output: one JSON object per line.
#include "Json.h"

#include "Utf8Scan.h"

#include <cstdio>

namespace kivoftp {
namespace {

void appendEscape(std::string& out, unsigned value) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04X", value);
  out += escape;
}

} // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  char32_t codePoint = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      appendEscape(out, c);
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (size_t length = utf8Sequence(text, i, &codePoint); length > 0) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    } else {
      appendEscape(out, c);
    }
    ++i;
  }
  return out + "\"";
}

void JsonObject::key(std::string_view name) {
  if (!members_.empty()) members_ += ",";
  members_ += jsonString(name) + ":";
}

JsonObject& JsonObject::add(std::string_view name, std::string_view value) {
  key(name);
  members_ += jsonString(value);
  return *this;
}

JsonObject& JsonObject::add(std::string_view name, int64_t value) {
  key(name);
  members_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::add(std::string_view name, bool value) {
  key(name);
  members_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::add(std::string_view name, double value) {
  key(name);
  char number[32];
  std::snprintf(number, sizeof number, "%.3f", value);
  members_ += number;
  return *this;
}

JsonObject& JsonObject::addRaw(std::string_view name, std::string_view json) {
  key(name);
  members_ += json;
  return *this;
}

} // namespace kivoftp
