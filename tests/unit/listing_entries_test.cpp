// Whole listings set on a ListEntries collection: line cutting, headings, Item, Append,
// enumeration and the lifetime of entries.
#include <kivoftp/CodePage.h>
#include <kivoftp/ListEntries.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kivo {
namespace {

const char* const kThreeFiles = "total 12\r\n"
                                "-rw-r--r--   1 user     group          10 Jan 15 10:30 a.txt\r\n"
                                "-rw-r--r--   1 user     group          20 Jan 15 10:31 b.txt\r\n"
                                "-rw-r--r--   1 user     group          30 Jan 15 10:32 c.txt\r\n";

int32_t countOf(const ListEntries& list) {
  int32_t count = -1;
  EXPECT_EQ(list.get_Count(&count), kOk);
  return count;
}

FtpFormatConstants formatOf(const ListEntries& list) {
  FtpFormatConstants format = formatUnix;
  EXPECT_EQ(list.get_Format(&format), kOk);
  return format;
}

std::shared_ptr<ListEntry> itemOf(const ListEntries& list, const Variant& index) {
  std::shared_ptr<ListEntry> entry;
  EXPECT_EQ(list.Item(index, &entry), kOk);
  return entry;
}

std::string nameOf(const std::shared_ptr<ListEntry>& entry) {
  std::string name;
  EXPECT_EQ(entry->get_Name(&name), kOk);
  return name;
}

std::string textOf(const std::shared_ptr<ListEntry>& entry) {
  std::string text;
  EXPECT_EQ(entry->get_Text(&text), kOk);
  return text;
}

std::string directoryOf(const std::shared_ptr<ListEntry>& entry) {
  std::string directory;
  EXPECT_EQ(entry->get_Directory(&directory), kOk);
  return directory;
}

std::vector<std::string> namesOf(const ListEntries& list) {
  std::vector<std::shared_ptr<ListEntry>> entries;
  EXPECT_EQ(list.get__NewEnum(&entries), kOk);
  std::vector<std::string> names;
  for (const auto& entry : entries)
    names.push_back(nameOf(entry));
  return names;
}

using Names = std::vector<std::string>;

TEST(ListEntries, NewCollectionIsEmpty) {
  ListEntries list;
  std::string text = "x";
  EXPECT_EQ(list.get_Text(&text), kOk);
  EXPECT_EQ(text, "");
  EXPECT_EQ(countOf(list), 0);
  EXPECT_EQ(formatOf(list), formatOther);
}

struct CuttingCase {
  const char* label;
  std::string listing;
  Names names;
  FtpFormatConstants format;
};

void PrintTo(const CuttingCase& c, std::ostream* os) {
  *os << c.label;
}

const CuttingCase kCuttingCases[] = {
    {"total_line_skipped", kThreeFiles, {"a.txt", "b.txt", "c.txt"}, formatUnix},
    {"any_line_starting_with_total_is_skipped", "totals\r\nfile\r\n", {"file"}, formatOther},
    {"total_is_case_sensitive", "Total\r\n", {"Total"}, formatOther},
    {"last_line_without_lf_makes_no_entry", "a\r\nb\r", {"a"}, formatOther},
    {"no_lf_at_all", "-rw-r--r-- 1 a b 1 Jan  1 12:00 x\r", {}, formatOther},
    {"blank_lines_and_leading_blanks_vanish",
     "\r\n\r\n   a\r\n\t \r\n\tb\n",
     {"a", "b"},
     formatOther},
    {"bare_lf_line_ends", "one\ntwo\n", {"one", "two"}, formatOther},
    {"format_of_last_entry_line",
     "-rw-r--r-- 1 a b 1 Jan  1 12:00 x\r\n01-15-20  10:30AM  5 y\r\n",
     {"x", "y"},
     formatDos},
    {"heading_makes_no_entry", "/pub:\r\n", {}, formatOther},
    {"nul_bytes_and_empty",
     std::string("\0\n\0\0\n", 5),
     {std::string(1, '\0'), std::string(2, '\0')},
     formatOther},
};

class ListingCutting : public testing::TestWithParam<CuttingCase> {};

TEST_P(ListingCutting, EntriesInOrder) {
  const CuttingCase& c = GetParam();
  ListEntries list;
  ASSERT_EQ(list.put_Text(c.listing), kOk);
  EXPECT_EQ(namesOf(list), c.names);
  EXPECT_EQ(countOf(list), static_cast<int32_t>(c.names.size()));
  EXPECT_EQ(formatOf(list), c.format);
  std::string text;
  list.get_Text(&text);
  EXPECT_EQ(text, c.listing);
}

INSTANTIATE_TEST_SUITE_P(Listings, ListingCutting, testing::ValuesIn(kCuttingCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ListEntries, EntryTextKeepsItsCrAndGetsTheHeadingPrefix) {
  ListEntries list;
  list.put_Text("total 2\r\n/pub:\r\nfile1\r\n");
  ASSERT_EQ(countOf(list), 1);
  const auto entry = itemOf(list, 1);
  EXPECT_EQ(textOf(entry), ":/pub:file1\r");
  EXPECT_EQ(directoryOf(entry), "/pub");
  EXPECT_EQ(nameOf(entry), "file1");
}

TEST(ListEntries, EachHeadingAppliesToTheLinesBelowIt) {
  ListEntries list;
  list.put_Text("top\r\n"
                ".:\r\n"
                "drwxr-xr-x 2 a b 4096 Jan  1 12:00 sub\r\n"
                "\r\n"
                "./sub:\r\n"
                "-rw-r--r-- 1 a b 5 Jan  1 12:00 inner.txt\r\n");
  ASSERT_EQ(countOf(list), 3);
  EXPECT_EQ(directoryOf(itemOf(list, 1)), "");
  EXPECT_EQ(directoryOf(itemOf(list, 2)), ".");
  EXPECT_EQ(directoryOf(itemOf(list, 3)), "./sub");
  EXPECT_EQ(nameOf(itemOf(list, 3)), "inner.txt");
  EXPECT_EQ(formatOf(list), formatUnix);
}

TEST(ListEntries, ItemByNumberOrNumericString) {
  ListEntries list;
  list.put_Text(kThreeFiles);
  EXPECT_EQ(nameOf(itemOf(list, 1)), "a.txt");
  EXPECT_EQ(nameOf(itemOf(list, "2")), "b.txt");
  EXPECT_EQ(nameOf(itemOf(list, int16_t{3})), "c.txt");
}

TEST(ListEntries, ItemOutOfRangeOrByNameFailsWithoutErrorRecord) {
  ListEntries list;
  list.put_Text(kThreeFiles);
  ClearErrorInfo();
  const Variant bad[] = {Variant(0),       Variant(4), Variant(-1),
                         Variant("a.txt"), Variant(),  Variant::null()};
  for (const Variant& index : bad) {
    std::shared_ptr<ListEntry> entry;
    EXPECT_EQ(list.Item(index, &entry), kInvalidArgument);
    EXPECT_EQ(entry, nullptr);
  }
  ErrorInfo info;
  EXPECT_FALSE(GetErrorInfo(&info));
  EXPECT_EQ(countOf(list), 3);
}

TEST(ListEntries, ItemInAnyOrderMatchesTheEnumeration) {
  std::string listing;
  constexpr int kLines = 500;
  for (int i = 0; i < kLines; ++i)
    listing += "f" + std::to_string(i) + "\r\n";
  ListEntries list;
  list.put_Text(listing);
  ASSERT_EQ(countOf(list), kLines);
  const Names names = namesOf(list);
  const int order[] = {1, 2, 3, 250, 251, 249, 1, 500, 499, 2, 500, 17};
  for (const int n : order)
    EXPECT_EQ(nameOf(itemOf(list, n)), names[static_cast<size_t>(n - 1)]) << n;
  for (int n = kLines; n >= 1; --n)
    ASSERT_EQ(nameOf(itemOf(list, n)), "f" + std::to_string(n - 1));
}

TEST(ListEntries, EntriesOutliveARefillAndTheCollection) {
  auto list = std::make_unique<ListEntries>();
  list->put_Text(kThreeFiles);
  const auto first = itemOf(*list, 1);
  list->put_Text("01-15-20  10:30AM  <DIR>  other\r\n");
  EXPECT_EQ(nameOf(itemOf(*list, 1)), "other");
  EXPECT_NE(itemOf(*list, 1), first);
  list.reset();
  EXPECT_EQ(nameOf(first), "a.txt");
  EXPECT_EQ(first->size64(), 10);
}

TEST(ListEntries, EnumerationIsASnapshot) {
  ListEntries list;
  list.put_Text(kThreeFiles);
  std::vector<std::shared_ptr<ListEntry>> snapshot;
  ASSERT_EQ(list.get__NewEnum(&snapshot), kOk);
  list.put_Text("");
  EXPECT_EQ(countOf(list), 0);
  ASSERT_EQ(snapshot.size(), 3u);
  EXPECT_EQ(nameOf(snapshot[0]), "a.txt");
  EXPECT_EQ(nameOf(snapshot[2]), "c.txt");
}

TEST(ListEntries, EmptyTextClearsAndResetsFormat) {
  ListEntries list;
  list.put_Text(kThreeFiles);
  ASSERT_EQ(formatOf(list), formatUnix);
  list.put_Text("");
  EXPECT_EQ(countOf(list), 0);
  EXPECT_EQ(formatOf(list), formatOther);
}

TEST(ListEntries, AppendReparsesEverythingIntoNewEntries) {
  ListEntries list;
  list.put_Text("a\r\n");
  const auto before = itemOf(list, 1);
  ASSERT_EQ(list.Append("b\r\nc\r\n"), kOk);
  EXPECT_EQ(namesOf(list), (Names{"a", "b", "c"}));
  EXPECT_NE(itemOf(list, 1), before);
  std::string text;
  list.get_Text(&text);
  EXPECT_EQ(text, "a\r\nb\r\nc\r\n");
}

TEST(ListEntries, AppendCompletesALineCutAtTheEnd) {
  ListEntries list;
  list.put_Text("a\r\nhal");
  EXPECT_EQ(countOf(list), 1);
  list.Append("f\r\n");
  EXPECT_EQ(namesOf(list), (Names{"a", "half"}));
}

TEST(ListEntries, AppendCarriesTheLastHeadingToLinesBeforeTheFirst) {
  const std::string first = "x\r\n/pub:\r\ny\r\n";
  ListEntries list;
  list.put_Text(first);
  EXPECT_EQ(directoryOf(itemOf(list, 1)), "");
  list.Append("z\r\n");
  ASSERT_EQ(countOf(list), 3);
  EXPECT_EQ(textOf(itemOf(list, 1)), ":/pub:x\r");
  EXPECT_EQ(directoryOf(itemOf(list, 3)), "/pub");

  list.put_Text(first + "z\r\n");
  EXPECT_EQ(directoryOf(itemOf(list, 1)), "");
  EXPECT_EQ(directoryOf(itemOf(list, 2)), "/pub");
}

TEST(ListEntries, FormatKeepsItsValueWhenAppendFindsNoEntryLine) {
  ListEntries list;
  list.setFormat(formatUnix);
  list.Append("total 0\r\n");
  EXPECT_EQ(formatOf(list), formatUnix);
  list.put_Text("total 0\r\n");
  EXPECT_EQ(formatOf(list), formatOther);
}

TEST(ListEntries, SetFormatLeavesTextAndEntries) {
  ListEntries list;
  list.put_Text(kThreeFiles);
  list.setFormat(formatOther);
  EXPECT_EQ(formatOf(list), formatOther);
  EXPECT_EQ(countOf(list), 3);
  std::string text;
  list.get_Text(&text);
  EXPECT_EQ(text, kThreeFiles);
}

TEST(ListEntries, ListingInASingleByteCodePage) {
  ASSERT_EQ(setCodePage("ISO-8859-1"), kOk);
  ListEntries list;
  list.put_Text("/d\xC3\xA9p\xC3\xB4t:\r\n"
                "-rw-r--r-- 1 a b 1 Jan  1 12:00 \xC3\xA9t\xC3\xA9.txt\r\n"
                "\xE2\x82\xAC\r\n");
  const Names names = namesOf(list);
  const auto first = itemOf(list, 1);
  ASSERT_EQ(setCodePage("UTF-8"), kOk);
  EXPECT_EQ(names, (Names{"\xC3\xA9t\xC3\xA9.txt", "?"}));
  EXPECT_EQ(directoryOf(first), "/d\xC3\xA9p\xC3\xB4t");
  EXPECT_EQ(textOf(first), ":/d\xC3\xA9p\xC3\xB4t:-rw-r--r-- 1 a b 1 Jan  1 12:00 "
                           "\xC3\xA9t\xC3\xA9.txt\r");
}

TEST(ListEntries, NullOutputIsRejected) {
  ListEntries list;
  EXPECT_EQ(list.get_Count(nullptr), kInvalidArgument);
  EXPECT_EQ(list.Item(1, nullptr), kInvalidArgument);
  EXPECT_EQ(list.get__NewEnum(nullptr), kInvalidArgument);
}

} // namespace
} // namespace kivo
