// Splitting a line of kivoftp's shell into words, and the words that complete a prefix.
#pragma once

#include "Parsed.h"

#include <string>
#include <string_view>
#include <vector>

namespace kivoftp {

/// The words of a line: blanks separate them; "double" and 'single' quotes keep blanks inside
/// a word; a backslash takes the next character as it is (outside single quotes). A line that
/// ends inside quotes or after a lone backslash fails. A word starting with "#" (outside
/// quotes) ends the line.
Parsed<std::vector<std::string>> splitWords(std::string_view line);

/// The candidates that begin with prefix, in their order, each once.
std::vector<std::string> completions(std::string_view prefix,
                                     const std::vector<std::string>& candidates);

/// A name as a word of a line: quoted when it holds a blank, a quote or a backslash.
std::string quotedWord(const std::string& name);

} // namespace kivoftp
