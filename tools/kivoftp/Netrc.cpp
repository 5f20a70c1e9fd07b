// The ~/.netrc file: login names and passwords per machine.
#include "Netrc.h"

#include <cctype>
#include <vector>

namespace kivoftp {
namespace {

// A token never spans a line end or a NUL: no field can carry one onto a command line.
bool isLineEnd(char c) {
  return c == '\r' || c == '\n' || c == '\0';
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || isLineEnd(c);
}

// Host names compare without regard to letter case.
bool sameHost(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Splits netrc text into tokens; a macro definition's body is dropped.
std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < text.size()) {
    if (isBlank(text[i])) {
      ++i;
      continue;
    }
    std::string token;
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"' && !isLineEnd(text[i]); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && !isLineEnd(text[i + 1])) ++i;
        token.push_back(text[i]);
      }
      ++i;
    } else {
      for (; i < text.size() && !isBlank(text[i]); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && !isLineEnd(text[i + 1])) ++i;
        token.push_back(text[i]);
      }
    }
    bool startsMacro = !tokens.empty() && tokens.back() == "macdef";
    tokens.push_back(std::move(token));
    if (startsMacro) {
      auto end = text.find("\n\n", i);
      i = end == std::string_view::npos ? text.size() : end + 2;
    }
  }
  return tokens;
}

} // namespace

std::optional<NetrcEntry> findNetrcEntry(std::string_view text, std::string_view host) {
  auto tokens = tokenize(text);
  std::optional<NetrcEntry> fallback;
  NetrcEntry current;
  bool inEntry = false;
  bool currentIsMatch = false;
  bool currentIsDefault = false;
  auto finish = [&]() -> bool {
    if (inEntry && currentIsMatch) return true;
    if (inEntry && currentIsDefault && !fallback) fallback = current;
    inEntry = false;
    current = NetrcEntry{};
    return false;
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& word = tokens[i];
    bool hasValue = i + 1 < tokens.size();
    if (word == "machine" || word == "default") {
      if (finish()) return current;
      inEntry = true;
      currentIsDefault = word == "default";
      currentIsMatch = !currentIsDefault && hasValue && sameHost(tokens[i + 1], host);
      if (!currentIsDefault) ++i;
    } else if (word == "macdef") {
      if (finish()) return current;
      ++i;
    } else if (inEntry && hasValue &&
               (word == "login" || word == "password" || word == "account")) {
      std::string& field = word == "login"      ? current.login
                           : word == "password" ? current.password
                                                : current.account;
      field = tokens[++i];
    }
  }
  if (finish()) return current;
  return fallback;
}

} // namespace kivoftp
