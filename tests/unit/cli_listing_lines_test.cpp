// How kivoftp ls prints listing entries.
#include "ListingLines.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <optional>

namespace kivoftp {
namespace {

struct LineCase {
  ListingLine entry;
  std::string printed;
};

class ListingLinePrinted : public testing::TestWithParam<LineCase> {};

TEST_P(ListingLinePrinted, WithTypeSizeTimeAndName) {
  EXPECT_EQ(formatListingLine(GetParam().entry), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ListingLinePrinted,
    testing::Values(
        LineCase{{"-", 1234, "Mar  5 09:15", "notes.txt", ""},
                 "-         1234 Mar  5 09:15 notes.txt"},
        LineCase{{"d", 4096, "Jan 01  2024", "docs", ""}, "d         4096 Jan 01  2024 docs/"},
        LineCase{{"l", 10, "Jan 01 12:00", "latest", "releases/v2"},
                 "l           10 Jan 01 12:00 latest -> releases/v2"},
        LineCase{{"", 17, "", "plain name", ""}, "?           17 plain name"},
        LineCase{{"-", int64_t{5} << 40, "Dec 31 23:59", "huge.img", ""},
                 "- 5497558138880 Dec 31 23:59 huge.img"},
        LineCase{{"-", 3, "Jan 01 12:00", "x", "ignored"}, "-            3 Jan 01 12:00 x"}),
    [](const auto& info) { return kivo::test::caseName(info.param.printed); });

struct ModeCase {
  bool unixFormat;
  int32_t permissions;
  std::string text;
  std::optional<std::string> shown;
};

class EntryMode : public testing::TestWithParam<ModeCase> {};

TEST_P(EntryMode, IsAnOctalStringWhereTheEntryTellsIt) {
  EXPECT_EQ(permissionsText(GetParam().unixFormat, GetParam().permissions, GetParam().text),
            GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, EntryMode,
    testing::Values(ModeCase{true, 644, "-rw-r--r-- 1 o g 5 Jan 01 12:00 a\r", "0644"},
                    ModeCase{true, 4755, "-rwsr-xr-x 1 o g 5 Jan 01 12:00 a", "4755"},
                    ModeCase{true, 0, "---------- 1 o g 5 Jan 01 12:00 a", "0000"},
                    ModeCase{false, 755, "type=dir;UNIX.mode=0755;unix.uid=1000; d\r", "0755"},
                    ModeCase{false, 600, "type=file;size=1;unix.MODE=600; f", "0600"},
                    ModeCase{false, 0, "type=file;size=1;perm=r; f", std::nullopt},
                    ModeCase{false, 0, "type=file;size=1; unix.mode=0644", std::nullopt},
                    ModeCase{false, 0, "01-15-20  10:30AM       1024 a.txt\r", std::nullopt},
                    ModeCase{false, 0, "README\r", std::nullopt}),
    [](const auto& info) { return kivo::test::caseName(info.param.text); });

} // namespace
} // namespace kivoftp
