// Entry names of archives split into folders below the extraction directory, and the names that
// are refused because they would land outside it.
#include "transport/zip/EntryPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::transport {
namespace {

struct AcceptedCase {
  const char* label;
  const char* name;
  std::vector<std::string> folders;
  const char* leaf;
};

class EntryPathAccepted : public testing::TestWithParam<AcceptedCase> {};

TEST_P(EntryPathAccepted, SplitsIntoFoldersAndLeaf) {
  const std::optional<EntryPath> path = safeEntryPath(GetParam().name);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->folders, GetParam().folders);
  EXPECT_EQ(path->leaf, GetParam().leaf);
  EXPECT_EQ(path->isDirectory(), std::string(GetParam().leaf).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, EntryPathAccepted,
    testing::Values(AcceptedCase{"plainFile", "report.txt", {}, "report.txt"},
                    AcceptedCase{"nestedFile", "docs/a/b.txt", {"docs", "a"}, "b.txt"},
                    AcceptedCase{"backslashes", "docs\\win\\c.txt", {"docs", "win"}, "c.txt"},
                    AcceptedCase{"folder", "docs/", {"docs"}, ""},
                    AcceptedCase{"folderEndingInDot", "docs/sub/.", {"docs", "sub"}, ""},
                    AcceptedCase{"dotComponents", "./x/./y", {"x"}, "y"},
                    AcceptedCase{"doubleSeparator", "a//b", {"a"}, "b"},
                    AcceptedCase{"dotsInsideNames", "..a/b..", {"..a"}, "b.."},
                    AcceptedCase{"threeDots", "...", {}, "..."},
                    AcceptedCase{"driveLetter", "C:/x", {"C:"}, "x"}),
    [](const auto& info) { return std::string(info.param.label); });

struct RefusedCase {
  const char* label;
  std::string name;
};

class EntryPathRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(EntryPathRefused, IsRefused) {
  EXPECT_FALSE(safeEntryPath(GetParam().name).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Names, EntryPathRefused,
    testing::Values(RefusedCase{"parent", "../x"}, RefusedCase{"parentInside", "a/../../x"},
                    RefusedCase{"parentLast", "a/.."}, RefusedCase{"parentAlone", ".."},
                    RefusedCase{"backslashParent", "a\\..\\..\\x"},
                    RefusedCase{"absolute", "/etc/passwd"}, RefusedCase{"absoluteBackslash", "\\x"},
                    RefusedCase{"empty", ""}, RefusedCase{"dotOnly", "."},
                    RefusedCase{"separatorsOnly", "./"},
                    RefusedCase{"nul", std::string("a\0/../../x", 10)}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace kivo::transport
