// How kivoftp ls prints listing entries.
#include "ListingLines.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace kivoftp
