// Token walks over one entry line. Every read stays inside the given view, numbers saturate
// instead of overflowing, and each byte is looked at a bounded number of times.
#include "listing/LineParser.h"

#include "common/Decimal.h"
#include "listing/Tokens.h"

#include <limits>

namespace kivo::listing {
namespace {

constexpr std::string_view kUnixTypeLetters = "-dclpnsb";
constexpr std::string_view kPermissionLetters = "rwx-tTsSX";
constexpr size_t kPermissionLetterCount = 9;

bool isPermissionLetter(char c) {
  return kPermissionLetters.find(c) != std::string_view::npos;
}

bool startsWithDosDate(std::string_view text) {
  constexpr std::string_view kPattern = "99-99-99";
  if (text.size() < kPattern.size()) return false;
  for (size_t i = 0; i < kPattern.size(); ++i) {
    const bool ok = kPattern[i] == '-' ? text[i] == '-' : isDigit(text[i]);
    if (!ok) return false;
  }
  return true;
}

bool fifthTokenStartsWithDigit(std::string_view text, size_t pos) {
  Token token = tokenAt(text, pos);
  for (int i = 1; i < 5; ++i)
    token = nextToken(text, token.next);
  return token.begin < token.end && isDigit(text[token.begin]);
}

/// The name column of a Unix line: one word before "->", otherwise the words up to the
/// first byte other than a space that ends a word.
void takeUnixName(std::string_view text, size_t pos, EntryFields* fields) {
  const Token first = nextToken(text, pos);
  if (first.atTextEnd || first.ender == '\r') {
    fields->name = first.in(text);
    return;
  }
  const size_t after = skipBlanks(text, first.next);
  if (text.substr(after).starts_with("->")) {
    fields->name = first.in(text);
    const Token arrow = tokenAt(text, after);
    fields->destination = nextToken(text, arrow.next).in(text);
    return;
  }
  Token word = tokenAt(text, first.next);
  while (!word.atTextEnd && word.ender == ' ')
    word = tokenAt(text, word.next);
  fields->name = text.substr(first.begin, word.end - first.begin);
}

} // namespace

FtpFormatConstants detectFormat(std::string_view line) {
  const std::string_view text = line.substr(skipBlanks(line, 0));
  if (text.empty()) return formatOther;
  if (kUnixTypeLetters.find(text[0]) != std::string_view::npos) {
    if (text.size() <= kPermissionLetterCount) return formatOther;
    for (size_t i = 1; i <= kPermissionLetterCount; ++i)
      if (!isPermissionLetter(text[i])) return formatOther;
    return formatUnix;
  }
  return startsWithDosDate(text) ? formatDos : formatOther;
}

int32_t permissionValue(std::string_view letters) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  int64_t result = 0;
  int64_t place = 100;
  size_t index = 0;
  for (const char letter : letters) {
    const int64_t special = place == 100 ? 4000 : place == 10 ? 2000 : 0;
    switch (letter) {
    case 'r':
      result += 4 * place;
      break;
    case 'w':
      result += 2 * place;
      break;
    case 'x':
      result += place;
      break;
    case 's':
      result += place + special;
      break;
    case 'S':
      result += special;
      break;
    case 't':
      result += place + 1000;
      break;
    case 'T':
      result += 1000;
      break;
    default:
      break;
    }
    if (result > kMax) result = kMax;
    ++index;
    if (index == 3) place = 10;
    if (index == 6) place = 1;
  }
  return static_cast<int32_t>(result);
}

std::string_view splitDirectoryPrefix(std::string_view text, std::string_view* directory) {
  if (text.empty() || text[0] != ':') return text;
  const size_t close = text.find(':', 1);
  if (close == std::string_view::npos) return text;
  *directory = text.substr(1, close - 1);
  return text.substr(close + 1);
}

int64_t readInt64(std::string_view token) {
  return readLeadingDecimal(token, std::numeric_limits<int64_t>::max()).value;
}

int32_t readInt32(std::string_view token) {
  return static_cast<int32_t>(readLeadingDecimal(token, std::numeric_limits<int32_t>::max()).value);
}

namespace {

void parseUnixRest(std::string_view rest, EntryFields* fields) {
  const size_t start = skipBlanks(rest, 0);
  const bool linksPresent = fifthTokenStartsWithDigit(rest, start);

  const Token permissions = tokenAt(rest, start);
  const std::string_view letters = permissions.in(rest);
  if (!letters.empty()) {
    fields->type = letters.substr(0, 1);
    fields->permissions = permissionValue(letters.substr(1));
  }
  size_t pos = permissions.next;
  if (linksPresent) {
    const Token links = nextToken(rest, pos);
    fields->links = readInt32(links.in(rest));
    pos = links.next;
  }
  const Token owner = nextToken(rest, pos);
  fields->owner = owner.in(rest);
  const Token group = nextToken(rest, owner.next);
  fields->groupName = group.in(rest);

  Token size = nextToken(rest, group.next);
  if (size.in(rest).find(',') != std::string_view::npos) size = nextToken(rest, size.next);
  fields->size = readInt64(size.in(rest));

  const size_t stampStart = skipBlanks(rest, size.next);
  const Token month = tokenAt(rest, stampStart);
  const Token day = nextToken(rest, month.next);
  const Token timeOrYear = nextToken(rest, day.next);
  fields->timeStamp = rest.substr(stampStart, timeOrYear.end - stampStart);

  takeUnixName(rest, timeOrYear.next, fields);
}

void parseDosRest(std::string_view rest, EntryFields* fields) {
  const size_t start = skipBlanks(rest, 0);
  const Token date = tokenAt(rest, start);
  const Token time = nextToken(rest, date.next);
  if (time.atTextEnd) return;
  fields->timeStamp = rest.substr(start, time.end - start);

  size_t pos = skipBlanks(rest, time.next);
  if (pos < rest.size() && rest[pos] == '<') {
    fields->type = "d";
    pos = skipBlanks(rest, tokenAt(rest, pos).next);
  } else {
    fields->type = "-";
    const Token size = tokenAt(rest, pos);
    if (size.atTextEnd) return;
    fields->size = readInt64(size.in(rest));
    pos = skipBlanks(rest, size.next);
  }
  const size_t end = rest.find_first_of("\t\r\n", pos);
  fields->name = rest.substr(pos, end == std::string_view::npos ? end : end - pos);
}

} // namespace

void parseUnixEntry(std::string_view text, EntryFields* fields) {
  parseUnixRest(splitDirectoryPrefix(text, &fields->directory), fields);
}

void parseDosEntry(std::string_view text, EntryFields* fields) {
  parseDosRest(splitDirectoryPrefix(text, &fields->directory), fields);
}

void parseOtherEntry(std::string_view text, EntryFields* fields) {
  const std::string_view rest = splitDirectoryPrefix(text, &fields->directory);
  fields->name = rest.substr(0, rest.find('\r'));
}

EntryFields parseEntryRest(std::string_view rest) {
  EntryFields fields;
  fields.format = detectFormat(rest);
  switch (fields.format) {
  case formatUnix:
    parseUnixRest(rest, &fields);
    break;
  case formatDos:
    parseDosRest(rest, &fields);
    break;
  case formatOther:
    fields.name = rest.substr(0, rest.find('\r'));
    break;
  }
  return fields;
}

EntryFields parseEntry(std::string_view text) {
  if (text.empty()) return EntryFields();
  std::string_view directory;
  const std::string_view rest = splitDirectoryPrefix(text.substr(skipBlanks(text, 0)), &directory);
  EntryFields fields = parseEntryRest(rest);
  fields.directory = directory;
  return fields;
}

} // namespace kivo::listing
