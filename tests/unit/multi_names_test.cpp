// The pure rules of the multi-file operations: the Source list, local file names, the base rule,
// the checks that refuse hostile names, and wildcard matching.
#include "multi/Names.h"
#include "multi/SourceList.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kivo::multi {
namespace {

struct Item {
  std::optional<std::string> directory;
  std::string pattern;
  bool operator==(const Item&) const = default;
};

void PrintTo(const Item& item, std::ostream* out) {
  *out << (item.directory ? "[" + *item.directory + "]" : "(none)") << " " << item.pattern;
}

struct SourceCase {
  const char* source;
  std::vector<Item> items;
};

class SourceList : public testing::TestWithParam<SourceCase> {};

TEST_P(SourceList, SplitsIntoItems) {
  std::vector<Item> items;
  for (const SourceItem& item : splitSourceList(GetParam().source))
    items.push_back({item.directory, item.pattern});
  EXPECT_EQ(items, GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceList,
    testing::Values(
        SourceCase{"", {}}, SourceCase{" \t ", {}}, SourceCase{"*.txt", {{std::nullopt, "*.txt"}}},
        SourceCase{"a b", {{std::nullopt, "a"}, {std::nullopt, "b"}}},
        SourceCase{"a\tb   ", {{std::nullopt, "a"}, {std::nullopt, "b"}}},
        SourceCase{"pub/*.txt", {{"pub/", "*.txt"}}}, SourceCase{"pub/", {{"pub/", ""}}},
        SourceCase{"/x", {{"/", "x"}}}, SourceCase{"\\x", {{std::nullopt, "x"}}},
        SourceCase{"a\\b/c\\d", {{"a\\b/c\\", "d"}}}, SourceCase{"/a/b/", {{"/a/b/", ""}}},
        SourceCase{"\"my docs/a b.txt\" x", {{"my docs/", "a b.txt"}, {std::nullopt, "x"}}},
        SourceCase{"\"open ended", {{std::nullopt, "open ended"}}},
        SourceCase{"\"\" a", {{std::nullopt, "a"}}},
        SourceCase{"a\"b c\"", {{std::nullopt, "a\"b"}, {std::nullopt, "c\""}}}),
    [](const auto& info) { return kivo::test::pathCaseName(info.param.source); });

TEST(SafeFileName, ReplacesEachReservedCharacter) {
  EXPECT_EQ(safeFileName("a<b>c:d\"e/f\\g|h?i*j"), "a_b_c_d_e_f_g_h_i_j");
  EXPECT_EQ(safeFileName("plain name.txt"), "plain name.txt");
  EXPECT_EQ(safeFileName("d\xC3\xA9j\xC3\xA0"), "d\xC3\xA9j\xC3\xA0");
}

TEST(PathComponents, SplitAtRunsOfEitherSeparator) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(pathComponents("a//b\\c/"), (Parts{"a", "b", "c"}));
  EXPECT_EQ(pathComponents("/./x"), (Parts{".", "x"}));
  EXPECT_EQ(pathComponents(""), Parts{});
}

struct BaseCase {
  const char* directory;
  const char* base;
  const char* reduced;
};

class BaseRule : public testing::TestWithParam<BaseCase> {};

TEST_P(BaseRule, MakesHeadingsRelative) {
  EXPECT_EQ(withoutBase(GetParam().directory, GetParam().base), GetParam().reduced);
}

INSTANTIATE_TEST_SUITE_P(
    Headings, BaseRule,
    testing::Values(BaseCase{"/pub/sub", "/pub/", "sub"}, BaseCase{"/pub/sub", "/pub", "sub"},
                    BaseCase{"/pub", "/pub/", ""}, BaseCase{"/pub", "/pub", ""},
                    BaseCase{"./sub", "/pub/", "./sub"}, BaseCase{"sub", "/", "sub"},
                    BaseCase{"/sub", "/", "sub"}, BaseCase{"/pubs/x", "/pub", "s/x"},
                    BaseCase{"/other/x", "/pub/", "/other/x"}, BaseCase{"/p", "/pub/", "/p"}),
    [](const auto& info) {
      return kivo::test::pathCaseName(std::string(info.param.directory) + " in " + info.param.base);
    });

struct NameCase {
  std::string name;
  bool hostile;
};

class HostileNames : public testing::TestWithParam<NameCase> {};

TEST_P(HostileNames, AreRecognised) {
  EXPECT_EQ(isHostileName(GetParam().name), GetParam().hostile);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileNames,
    testing::Values(NameCase{"a.txt", false}, NameCase{"with blank", false},
                    NameCase{"..hidden", false}, NameCase{"a..b", false},
                    NameCase{"sub/a.txt", false}, NameCase{"\xC3\xA9t\xC3\xA9", false},
                    NameCase{"", true}, NameCase{".", true}, NameCase{"..", true},
                    NameCase{"/etc/passwd", true}, NameCase{"\\x", true}, NameCase{"../x", true},
                    NameCase{"a/../../x", true}, NameCase{"a\\..\\x", true}, NameCase{"a\rb", true},
                    NameCase{"a\nb", true}, NameCase{std::string("a\0b", 3), true},
                    NameCase{"a\x7F", true}, NameCase{"a\tb", true}),
    [](const auto& info) { return kivo::test::pathCaseName(info.param.name); });

TEST(EscapingDirectory, AllowsRelativeHeadingsOnly) {
  EXPECT_FALSE(isEscapingDirectory(""));
  EXPECT_FALSE(isEscapingDirectory("./sub/deeper"));
  EXPECT_TRUE(isEscapingDirectory("/etc"));
  EXPECT_TRUE(isEscapingDirectory("sub/.."));
  EXPECT_TRUE(isEscapingDirectory("sub\x01"));
}

TEST(LeafName, IsTheTextAfterTheLastSlash) {
  EXPECT_EQ(leafName("a/b/c.txt"), "c.txt");
  EXPECT_EQ(leafName("c.txt"), "c.txt");
  EXPECT_EQ(leafName("dir/"), "");
}

struct MatchCase {
  const char* pattern;
  const char* name;
  bool remote;
  bool local;
};

class Wildcards : public testing::TestWithParam<MatchCase> {};

TEST_P(Wildcards, MatchAsTheSearchDoes) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(matchesPattern(c.pattern, c.name), c.remote);
  EXPECT_EQ(matchesLocalPattern(c.pattern, c.name), c.local);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, Wildcards,
    testing::Values(MatchCase{"*.txt", "a.txt", true, true}, MatchCase{"*.txt", ".txt", true, true},
                    MatchCase{"*.txt", "a.txt.bak", false, false},
                    MatchCase{"*.txt", "A.TXT", false, false}, MatchCase{"a?c", "abc", true, true},
                    MatchCase{"a?c", "ac", false, false}, MatchCase{"*", "", true, true},
                    MatchCase{"*.*", "README", false, true}, MatchCase{"*.*", "a.b", true, true},
                    MatchCase{"a*b*c", "aXbYbZc", true, true},
                    MatchCase{"a*b*c", "aXbYbZ", false, false}, MatchCase{"**x", "yyx", true, true},
                    MatchCase{"a*", "a*", true, true}, MatchCase{"x", "x", true, true},
                    MatchCase{"", "x", false, false}),
    [](const auto& info) {
      return kivo::test::caseName(std::string(info.param.pattern) + " matches " + info.param.name);
    });

TEST(Wildcards, ReportWhetherAPatternHasOne) {
  EXPECT_TRUE(hasWildcard("*.txt"));
  EXPECT_TRUE(hasWildcard("a?"));
  EXPECT_FALSE(hasWildcard("pub"));
}

} // namespace
} // namespace kivo::multi
