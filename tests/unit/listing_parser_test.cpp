// The pure line-parser functions on their own: format detection, permission letters,
// the directory prefix, decimal reading and line cutting.
#include "listing/LineParser.h"
#include "listing/ListingLines.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kivo::listing {
namespace {

TEST(DetectFormat, Lines) {
  const struct {
    std::string line;
    FtpFormatConstants expected;
  } cases[] = {
      {"drwxr-xr-x 2 a b 1 Jan  1 12:00 d", formatUnix},
      {"  \t-rw-r--r-- x", formatUnix},
      {"prw-------", formatUnix},
      {"srwxrwxrwx", formatUnix},
      {"nrwxrwxrwx", formatUnix},
      {"-rwxrwxrwX", formatUnix},
      {"-rwxrwxrw", formatOther},
      {"-rwxrwxrw ", formatOther},
      {"-", formatOther},
      {"d", formatOther},
      {"dxyz stuff", formatOther},
      {"-12-34-56", formatOther},
      {"01-15-20  10:30AM  <DIR>  d", formatDos},
      {"01-15-2020", formatDos},
      {"01-15-2", formatOther},
      {"01/15/20", formatOther},
      {"1-15-20", formatOther},
      {":/pub:-rw-r--r--", formatOther},
      {"", formatOther},
      {"   ", formatOther},
      {std::string("\0rwxrwxrwx", 10), formatOther},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detectFormat(c.line), c.expected) << c.line;
}

TEST(PermissionValue, Letters) {
  const struct {
    std::string letters;
    int32_t expected;
  } cases[] = {
      {"rwxr-xr-x", 755},  {"rw-r--r--", 644},
      {"rwsr-xr-x", 4755}, {"rwxr-sr-x", 2755},
      {"rwxrwxrwt", 1777}, {"rwxrwxrwT", 1776},
      {"rwSr-Sr--", 6644}, {"rwxr-xr-x+", 755},
      {"---------", 0},    {"", 0},
      {"rw", 600},         {"rwxr-xr-xr", 759},
      {"t--------", 1100}, {"s--------", 4100},
      {"--s--s--s", 6111},
  };
  for (const auto& c : cases)
    EXPECT_EQ(permissionValue(c.letters), c.expected) << c.letters;
}

TEST(PermissionValue, SaturatesOnEndlessLetters) {
  EXPECT_EQ(permissionValue(std::string(3'000'000, 'T')), std::numeric_limits<int32_t>::max());
}

TEST(SplitDirectoryPrefix, Texts) {
  const struct {
    std::string text;
    std::string rest;
    std::string directory;
  } cases[] = {
      {":/pub:line", "line", "/pub"},
      {"::line", "line", ""},
      {":a:b:c", "b:c", "a"},
      {":no closing", ":no closing", "kept"},
      {"plain", "plain", "kept"},
      {":", ":", "kept"},
      {"", "", "kept"},
  };
  for (const auto& c : cases) {
    std::string_view directory = "kept";
    EXPECT_EQ(splitDirectoryPrefix(c.text, &directory), c.rest) << c.text;
    EXPECT_EQ(directory, c.directory) << c.text;
  }
}

TEST(ReadDecimal, StopsAtTheFirstNonDigitAndSaturates) {
  constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(readInt32("2147483647"), kMax32);
  EXPECT_EQ(readInt32("2147483648"), kMax32);
  EXPECT_EQ(readInt32("-2147483648"), kMin32);
  EXPECT_EQ(readInt32("-2147483649"), kMin32);
  EXPECT_EQ(readInt32("17,"), 17);
  EXPECT_EQ(readInt32("-"), 0);
  EXPECT_EQ(readInt32("+-3"), 0);
  EXPECT_EQ(readInt64(std::string(10000, '9')), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(readInt64("-" + std::string(10000, '9')), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(readInt64("0000000000000000000000000042"), 42);
}

std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  size_t position = 0;
  std::string_view line;
  while (nextListingLine(text, &position, &line))
    lines.emplace_back(line);
  EXPECT_EQ(position, text.size());
  return lines;
}

TEST(ListingLines, CutAtLfKeepingCr) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(linesOf("a\r\nb\r\n"), (Lines{"a\r", "b\r"}));
  EXPECT_EQ(linesOf(" \t\r\n\r\n  a b \r\n"), (Lines{"a b \r"}));
  EXPECT_EQ(linesOf("a\r\r\nb"), (Lines{"a\r\r"}));
  EXPECT_EQ(linesOf("no lf"), Lines{});
  EXPECT_EQ(linesOf("\r\n\r\n"), Lines{});
  EXPECT_EQ(linesOf(""), Lines{});
}

TEST(ListingLines, Kinds) {
  EXPECT_EQ(classifyListingLine("total 12\r"), ListingLineKind::Total);
  EXPECT_EQ(classifyListingLine("totally:\r"), ListingLineKind::Total);
  EXPECT_EQ(classifyListingLine("/pub:\r"), ListingLineKind::Heading);
  EXPECT_EQ(classifyListingLine("/pub:"), ListingLineKind::Heading);
  EXPECT_EQ(classifyListingLine(":"), ListingLineKind::Heading);
  EXPECT_EQ(classifyListingLine("/pub:\r\r"), ListingLineKind::Entry);
  EXPECT_EQ(classifyListingLine("a:b"), ListingLineKind::Entry);
  EXPECT_EQ(headingDirectory("/pub:\r"), "/pub");
  EXPECT_EQ(headingDirectory(":"), "");
}

TEST(ParseUnixEntry, NameOfAMegabyteLine) {
  const std::string name(1 << 20, 'n');
  const EntryFields fields = parseEntry("-rw-r--r-- 1 a b 5 Jan  1 12:00 " + name + "\r");
  EXPECT_EQ(fields.format, formatUnix);
  EXPECT_EQ(fields.name.size(), name.size());
}

} // namespace
} // namespace kivo::listing
