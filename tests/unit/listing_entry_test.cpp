// One listing line set as a ListEntry's Text, and every field read back.
#include <kivoftp/CodePage.h>
#include <kivoftp/ListEntries.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kivo {
namespace {

struct EntryCase {
  const char* label;
  std::string line;
  FtpFormatConstants format = formatOther;
  std::string name;
  std::string type;
  int32_t permissions = 0;
  int32_t links = 0;
  std::string owner;
  std::string groupName;
  int32_t size = 0;
  int32_t sizeHigh = 0;
  std::string timeStamp;
  std::string destination;
  std::string directory;
};

void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << c.label;
}

// Each case names only the fields it expects to be set; the rest keep their empty defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// clang-format off
const EntryCase kEntryCases[] = {
  // Unix lines as servers print them.
  {.label = "vsftpd_directory_with_year",
   .line = "drwxr-xr-x    2 1000     1000         4096 Mar 14  2020 pub\r",
   .format = formatUnix, .name = "pub", .type = "d", .permissions = 755, .links = 2,
   .owner = "1000", .groupName = "1000", .size = 4096, .timeStamp = "Mar 14  2020"},
  {.label = "pyftpdlib_file",
   .line = "-rw-r--r--   1 user     group        1024 Jan 15 10:30 a.txt\r",
   .format = formatUnix, .name = "a.txt", .type = "-", .permissions = 644, .links = 1,
   .owner = "user", .groupName = "group", .size = 1024, .timeStamp = "Jan 15 10:30"},
  {.label = "pyftpdlib_symbolic_link",
   .line = "lrwxrwxrwx   1 root     root            7 Jan 01 12:00 bin -> usr/bin\r",
   .format = formatUnix, .name = "bin", .type = "l", .permissions = 777, .links = 1,
   .owner = "root", .groupName = "root", .size = 7, .timeStamp = "Jan 01 12:00",
   .destination = "usr/bin"},
  {.label = "proftpd_file",
   .line = "-rw-r--r--   1 ftp      ftp          1234 Mar 14 10:00 readme.txt\r",
   .format = formatUnix, .name = "readme.txt", .type = "-", .permissions = 644, .links = 1,
   .owner = "ftp", .groupName = "ftp", .size = 1234, .timeStamp = "Mar 14 10:00"},
  {.label = "pureftpd_file_single_digit_day",
   .line = "-rw-r--r--    1 1000       1000               10 Jan  1 12:00 x\r",
   .format = formatUnix, .name = "x", .type = "-", .permissions = 644, .links = 1,
   .owner = "1000", .groupName = "1000", .size = 10, .timeStamp = "Jan  1 12:00"},
  {.label = "three_blanks_after_permissions",
   .line = "drwxr-xr-x   2 user group 4096 Mar 14  2021 pub\r",
   .format = formatUnix, .name = "pub", .type = "d", .permissions = 755, .links = 2,
   .owner = "user", .groupName = "group", .size = 4096, .timeStamp = "Mar 14  2021"},
  {.label = "character_device_takes_minor_number",
   .line = "crw-rw-rw-    1 root     root       1,   3 Jan  1 12:00 null\r",
   .format = formatUnix, .name = "null", .type = "c", .permissions = 666, .links = 1,
   .owner = "root", .groupName = "root", .size = 3, .timeStamp = "Jan  1 12:00"},
  {.label = "block_device_minor_zero",
   .line = "brw-rw----    1 root     disk       8,   0 Jan  1 12:00 sda\r",
   .format = formatUnix, .name = "sda", .type = "b", .permissions = 660, .links = 1,
   .owner = "root", .groupName = "disk", .timeStamp = "Jan  1 12:00"},
  {.label = "no_group_column_shifts_owner",
   .line = "-rw-r--r--  1 owner  1234 Jan  1 12:00 name\r",
   .format = formatUnix, .name = "name", .type = "-", .permissions = 644,
   .owner = "1", .groupName = "owner", .size = 1234, .timeStamp = "Jan  1 12:00"},
  {.label = "no_link_column",
   .line = "-rw-r--r-- owner group 77 Feb  2 08:15 f\r",
   .format = formatUnix, .name = "f", .type = "-", .permissions = 644,
   .owner = "owner", .groupName = "group", .size = 77, .timeStamp = "Feb  2 08:15"},
  {.label = "name_keeps_inner_and_trailing_blanks",
   .line = "-rw-r--r-- 1 a b 10 Jan  1 12:00 my  file \r",
   .format = formatUnix, .name = "my  file ", .type = "-", .permissions = 644, .links = 1,
   .owner = "a", .groupName = "b", .size = 10, .timeStamp = "Jan  1 12:00"},
  {.label = "name_without_cr",
   .line = "-rw-r--r-- 1 a b 10 Jan  1 12:00 x",
   .format = formatUnix, .name = "x", .type = "-", .permissions = 644, .links = 1,
   .owner = "a", .groupName = "b", .size = 10, .timeStamp = "Jan  1 12:00"},
  {.label = "two_word_name_without_cr",
   .line = "-rw-r--r-- 1 a b 10 Jan  1 12:00 two words",
   .format = formatUnix, .name = "two words", .type = "-", .permissions = 644, .links = 1,
   .owner = "a", .groupName = "b", .size = 10, .timeStamp = "Jan  1 12:00"},
  {.label = "tab_after_first_word_is_kept",
   .line = "-rw-r--r-- 1 a b 10 Jan  1 12:00 a\tb\r",
   .format = formatUnix, .name = "a\tb", .type = "-", .permissions = 644, .links = 1,
   .owner = "a", .groupName = "b", .size = 10, .timeStamp = "Jan  1 12:00"},
  {.label = "tab_after_later_word_ends_name",
   .line = "-rw-r--r-- 1 a b 10 Jan  1 12:00 a b\tc\r",
   .format = formatUnix, .name = "a b", .type = "-", .permissions = 644, .links = 1,
   .owner = "a", .groupName = "b", .size = 10, .timeStamp = "Jan  1 12:00"},
  {.label = "arrow_after_second_word_is_part_of_name",
   .line = "lrwxrwxrwx 1 a b 3 Jan  1 12:00 my link -> x\r",
   .format = formatUnix, .name = "my link -> x", .type = "l", .permissions = 777, .links = 1,
   .owner = "a", .groupName = "b", .size = 3, .timeStamp = "Jan  1 12:00"},
  {.label = "extra_marker_after_permissions",
   .line = "drwxr-xr-x+  3 user group 4096 Mar 14 10:00 acl\r",
   .format = formatUnix, .name = "acl", .type = "d", .permissions = 755, .links = 3,
   .owner = "user", .groupName = "group", .size = 4096, .timeStamp = "Mar 14 10:00"},
  {.label = "setuid",
   .line = "-rwsr-xr-x 1 root root 54256 Mar 14 10:00 passwd\r",
   .format = formatUnix, .name = "passwd", .type = "-", .permissions = 4755, .links = 1,
   .owner = "root", .groupName = "root", .size = 54256, .timeStamp = "Mar 14 10:00"},
  {.label = "setgid",
   .line = "-rwxr-sr-x 1 root mail 9 Mar 14 10:00 mutt\r",
   .format = formatUnix, .name = "mutt", .type = "-", .permissions = 2755, .links = 1,
   .owner = "root", .groupName = "mail", .size = 9, .timeStamp = "Mar 14 10:00"},
  {.label = "sticky",
   .line = "drwxrwxrwt 9 root root 4096 Mar 14 10:00 tmp\r",
   .format = formatUnix, .name = "tmp", .type = "d", .permissions = 1777, .links = 9,
   .owner = "root", .groupName = "root", .size = 4096, .timeStamp = "Mar 14 10:00"},
  {.label = "capital_s_and_t_add_only_their_bit",
   .line = "-rwSr--r-T 1 a b 1 Mar 14 10:00 odd\r",
   .format = formatUnix, .name = "odd", .type = "-", .permissions = 5644, .links = 1,
   .owner = "a", .groupName = "b", .size = 1, .timeStamp = "Mar 14 10:00"},
  {.label = "size_of_three_billion_splits_at_bit_31",
   .line = "-rw-r--r-- 1 a b 3000000000 Jan  1 12:00 big.iso\r",
   .format = formatUnix, .name = "big.iso", .type = "-", .permissions = 644, .links = 1,
   .owner = "a", .groupName = "b", .size = 852516352, .sizeHigh = 1,
   .timeStamp = "Jan  1 12:00"},
  {.label = "link_count_beyond_32_bits_saturates",
   .line = "-rw-r--r-- 99999999999 a b 5 Jan  1 12:00 f\r",
   .format = formatUnix, .name = "f", .type = "-", .permissions = 644,
   .links = std::numeric_limits<int32_t>::max(), .owner = "a", .groupName = "b", .size = 5,
   .timeStamp = "Jan  1 12:00"},
  {.label = "dot_dot_and_root_names_are_reported_as_they_stand",
   .line = "drwxr-xr-x 2 a b 4096 Jan  1 12:00 ..\r",
   .format = formatUnix, .name = "..", .type = "d", .permissions = 755, .links = 2,
   .owner = "a", .groupName = "b", .size = 4096, .timeStamp = "Jan  1 12:00"},
  {.label = "control_characters_stay_in_name",
   .line = "-rw-r--r-- 1 a b 5 Jan  1 12:00 a\x01\x1b" "b\r",
   .format = formatUnix, .name = "a\x01\x1b" "b", .type = "-", .permissions = 644, .links = 1,
   .owner = "a", .groupName = "b", .size = 5, .timeStamp = "Jan  1 12:00"},
  {.label = "nul_byte_is_an_ordinary_character",
   .line = std::string("-rw-r--r-- 1 a b 5 Jan  1 12:00 a\0b\r", 36),
   .format = formatUnix, .name = std::string("a\0b", 3), .type = "-", .permissions = 644,
   .links = 1, .owner = "a", .groupName = "b", .size = 5, .timeStamp = "Jan  1 12:00"},
  {.label = "truncated_unix_line_leaves_the_rest_empty",
   .line = "-rw-r--r-- 1 a",
   .format = formatUnix, .type = "-", .permissions = 644, .owner = "1", .groupName = "a"},
  {.label = "directory_prefix",
   .line = ":/pub:-rw-r--r-- 1 a b 10 Jan  1 12:00 x\r",
   .format = formatUnix, .name = "x", .type = "-", .permissions = 644, .links = 1,
   .owner = "a", .groupName = "b", .size = 10, .timeStamp = "Jan  1 12:00",
   .directory = "/pub"},
  {.label = "leading_blanks_before_the_line",
   .line = "  \t-rw-r--r-- 1 a b 10 Jan  1 12:00 x\r",
   .format = formatUnix, .name = "x", .type = "-", .permissions = 644, .links = 1,
   .owner = "a", .groupName = "b", .size = 10, .timeStamp = "Jan  1 12:00"},
  // DOS lines as IIS prints them.
  {.label = "iis_directory",
   .line = "01-15-20  10:30AM       <DIR>          Program Files\r",
   .format = formatDos, .name = "Program Files", .type = "d",
   .timeStamp = "01-15-20  10:30AM"},
  {.label = "iis_file",
   .line = "01-15-20  10:30AM                 1024 a.txt\r",
   .format = formatDos, .name = "a.txt", .type = "-", .size = 1024,
   .timeStamp = "01-15-20  10:30AM"},
  {.label = "iis_four_digit_year_and_trailing_blank",
   .line = "03-14-2021  09:05PM             3000000000 disk image.iso \r",
   .format = formatDos, .name = "disk image.iso ", .type = "-", .size = 852516352,
   .sizeHigh = 1, .timeStamp = "03-14-2021  09:05PM"},
  {.label = "dos_name_ends_at_tab",
   .line = "01-15-20  10:30AM  5 a b\tc\r",
   .format = formatDos, .name = "a b", .type = "-", .size = 5,
   .timeStamp = "01-15-20  10:30AM"},
  {.label = "dos_line_ending_after_time_sets_nothing",
   .line = "01-15-20  10:30AM",
   .format = formatDos},
  {.label = "dos_line_ending_after_size_keeps_size_empty",
   .line = "01-15-20  10:30AM  1024",
   .format = formatDos, .type = "-", .timeStamp = "01-15-20  10:30AM"},
  {.label = "dos_line_with_prefix",
   .line = ":/web:01-15-20  10:30AM  <DIR>  site\r",
   .format = formatDos, .name = "site", .type = "d", .timeStamp = "01-15-20  10:30AM",
   .directory = "/web"},
  // Name lists and lines of no known format.
  {.label = "name_list_line",
   .line = "README\r",
   .format = formatOther, .name = "README"},
  {.label = "name_list_line_without_cr",
   .line = "README",
   .format = formatOther, .name = "README"},
  {.label = "type_letter_without_nine_permission_letters",
   .line = "dxyz stuff\r",
   .format = formatOther, .name = "dxyz stuff"},
  {.label = "permissions_shorter_than_nine_letters",
   .line = "-rw-r\r",
   .format = formatOther, .name = "-rw-r"},
  {.label = "prefix_without_closing_colon",
   .line = ":abc\r",
   .format = formatOther, .name = ":abc"},
  {.label = "directory_with_colon_is_cut_at_first_colon",
   .line = ":/a:b:x\r",
   .format = formatOther, .name = "b:x", .directory = "/a"},
  {.label = "empty_directory_prefix",
   .line = "::x\r",
   .format = formatOther, .name = "x"},
  {.label = "empty_text",
   .line = "",
   .format = formatOther},
};
// clang-format on
#pragma GCC diagnostic pop

class ListEntryLine : public testing::TestWithParam<EntryCase> {};

TEST_P(ListEntryLine, FieldsAsParsed) {
  const EntryCase& c = GetParam();
  ListEntry entry;
  ASSERT_EQ(entry.put_Text(c.line), kOk);

  std::string text, name, type, owner, group, stamp, destination, directory;
  int32_t permissions = -1, links = -1, size = -1, sizeHigh = -1;
  ASSERT_EQ(entry.get_Text(&text), kOk);
  ASSERT_EQ(entry.get_Name(&name), kOk);
  ASSERT_EQ(entry.get_Type(&type), kOk);
  ASSERT_EQ(entry.get_Permissions(&permissions), kOk);
  ASSERT_EQ(entry.get_Links(&links), kOk);
  ASSERT_EQ(entry.get_Owner(&owner), kOk);
  ASSERT_EQ(entry.get_GroupName(&group), kOk);
  ASSERT_EQ(entry.get_Size(&size), kOk);
  ASSERT_EQ(entry.get_SizeHigh(&sizeHigh), kOk);
  ASSERT_EQ(entry.get_TimeStamp(&stamp), kOk);
  ASSERT_EQ(entry.get_Destination(&destination), kOk);
  ASSERT_EQ(entry.get_Directory(&directory), kOk);

  EXPECT_EQ(text, c.line);
  EXPECT_EQ(entry.format(), c.format);
  EXPECT_EQ(name, c.name);
  EXPECT_EQ(type, c.type);
  EXPECT_EQ(permissions, c.permissions);
  EXPECT_EQ(links, c.links);
  EXPECT_EQ(owner, c.owner);
  EXPECT_EQ(group, c.groupName);
  EXPECT_EQ(size, c.size);
  EXPECT_EQ(sizeHigh, c.sizeHigh);
  EXPECT_EQ(stamp, c.timeStamp);
  EXPECT_EQ(destination, c.destination);
  EXPECT_EQ(directory, c.directory);
}

INSTANTIATE_TEST_SUITE_P(ServerLines, ListEntryLine, testing::ValuesIn(kEntryCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ListEntry, NewEntryIsEmpty) {
  ListEntry entry;
  std::string name = "x";
  int32_t size = -1;
  EXPECT_EQ(entry.get_Name(&name), kOk);
  EXPECT_EQ(entry.get_Size(&size), kOk);
  EXPECT_EQ(name, "");
  EXPECT_EQ(size, 0);
  EXPECT_EQ(entry.format(), formatOther);
}

TEST(ListEntry, SettingTextAgainResetsEveryField) {
  ListEntry entry;
  entry.put_Text("lrwxrwxrwx 1 root root 7 Jan  1 12:00 bin -> usr/bin\r");
  entry.put_Text("README\r");
  std::string destination, owner, type;
  int32_t permissions = -1, links = -1;
  entry.get_Destination(&destination);
  entry.get_Owner(&owner);
  entry.get_Type(&type);
  entry.get_Permissions(&permissions);
  entry.get_Links(&links);
  EXPECT_EQ(destination, "");
  EXPECT_EQ(owner, "");
  EXPECT_EQ(type, "");
  EXPECT_EQ(permissions, 0);
  EXPECT_EQ(links, 0);
  EXPECT_EQ(entry.size64(), 0);
  EXPECT_EQ(entry.format(), formatOther);
}

TEST(ListEntry, SizeReadingSaturatesInsteadOfOverflowing) {
  const struct {
    std::string size;
    int64_t expected;
  } cases[] = {
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", std::numeric_limits<int64_t>::max()},
      {"123456789012345678901234567890", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
      {"+42", 42},
      {"-5", -5},
      {"12abc", 12},
      {"abc", 0},
  };
  for (const auto& c : cases) {
    ListEntry entry;
    // No link column, so a signed size does not change which column is which.
    entry.put_Text("-rw-r--r-- a b " + c.size + " Jan  1 12:00 f\r");
    EXPECT_EQ(entry.size64(), c.expected) << c.size;
  }
}

TEST(ListEntry, NullOutputIsRejected) {
  ListEntry entry;
  EXPECT_EQ(entry.get_Name(nullptr), kInvalidArgument);
  EXPECT_EQ(entry.get_Size(nullptr), kInvalidArgument);
}

class ListEntryCodePage : public testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(setCodePage("ISO-8859-1"), kOk); }
  void TearDown() override { ASSERT_EQ(setCodePage("UTF-8"), kOk); }
};

TEST_F(ListEntryCodePage, MappableCharactersRoundTrip) {
  ListEntry entry;
  entry.put_Text("-rw-r--r-- 1 jos\xC3\xA9 b 10 Jan  1 12:00 caf\xC3\xA9.txt\r");
  std::string name, owner;
  entry.get_Name(&name);
  entry.get_Owner(&owner);
  EXPECT_EQ(name, "caf\xC3\xA9.txt");
  EXPECT_EQ(owner, "jos\xC3\xA9");
}

TEST_F(ListEntryCodePage, UnmappableCharactersBecomeQuestionMarks) {
  ListEntry entry;
  const std::string text = "\xE6\x97\xA5\xE6\x9C\xAC x\r";
  entry.put_Text(text);
  std::string name, kept;
  entry.get_Name(&name);
  entry.get_Text(&kept);
  EXPECT_EQ(name, "?? x");
  EXPECT_EQ(kept, text);
}

} // namespace
} // namespace kivo
