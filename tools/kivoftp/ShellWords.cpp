// Splitting a line of kivoftp's shell into words.
#include "ShellWords.h"

#include <algorithm>

namespace kivoftp {

Parsed<std::vector<std::string>> splitWords(std::string_view line) {
  using Result = Parsed<std::vector<std::string>>;
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        word.push_back(c);
      continue;
    }
    if (c == '\\') {
      if (i + 1 == line.size()) return Result::failure("a backslash ends the line");
      word.push_back(line[++i]);
      inWord = true;
      continue;
    }
    if (quote == '"') {
      if (c == '"')
        quote = 0;
      else
        word.push_back(c);
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else if (c == '#' && !inWord) {
      break;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (quote != 0) return Result::failure(std::string("no closing ") + quote);
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> completions(std::string_view prefix,
                                     const std::vector<std::string>& candidates) {
  std::vector<std::string> found;
  for (const std::string& candidate : candidates) {
    if (candidate.compare(0, prefix.size(), prefix) != 0) continue;
    if (std::find(found.begin(), found.end(), candidate) == found.end()) found.push_back(candidate);
  }
  return found;
}

std::string quotedWord(const std::string& name) {
  if (name.find_first_of(" \t\"'\\#") == std::string::npos && !name.empty()) return name;
  std::string word = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') word.push_back('\\');
    word.push_back(c);
  }
  return word + "\"";
}

} // namespace kivoftp
