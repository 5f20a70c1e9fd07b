// What Client reads from the server's words: the times of listing lines, decimal-coded modes,
// and the replies to SIZE, MDTM and PWD.
#include "client/Entries.h"
#include "client/Replies.h"

#include <kivoftp/ListEntries.h>

#include <gtest/gtest.h>

namespace kivo::client {
namespace {

using namespace std::chrono;

// A fixed "now" for the Unix lines that give no year: 2027-01-04 15:00 UTC.
const sys_seconds kNow = sys_days(2027y / January / 4) + hours(15);

sys_seconds at(year_month_day day, int h = 0, int m = 0, int s = 0) {
  return sys_days(day) + hours(h) + minutes(m) + seconds(s);
}

struct TimeCase {
  const char* stamp;
  std::optional<sys_seconds> expected;
};

TEST(ClientListedTime, ReadsMachineUnixAndDosStamps) {
  const TimeCase cases[] = {
      {"2024-03-05 10:20:30", at(2024y / March / 5, 10, 20, 30)},
      {"2024-03-05 10:20:30.123", at(2024y / March / 5, 10, 20, 30)},
      {"Mar  5  2024", at(2024y / March / 5)},
      {"Jan  4 14:59", at(2027y / January / 4, 14, 59)},
      // Within a day ahead of now still counts as this year (clocks and zones differ) ...
      {"Jan  5 10:00", at(2027y / January / 5, 10)},
      // ... later than that is last year's.
      {"Feb 10 08:00", at(2026y / February / 10, 8)},
      {"dec 31 23:59", at(2026y / December / 31, 23, 59)},
      {"03-05-24  10:20AM", at(2024y / March / 5, 10, 20)},
      {"03-05-24  12:05AM", at(2024y / March / 5, 0, 5)},
      {"03-05-24  12:05PM", at(2024y / March / 5, 12, 5)},
      {"11-30-99  01:00PM", at(1999y / November / 30, 13)},
      {"Foo  5  2024", std::nullopt},
      {"Feb 30  2024", std::nullopt},
      {"2024-13-05 10:20:30", std::nullopt},
      {"03-05-24  13:20PM", std::nullopt},
      {"", std::nullopt},
  };
  for (const TimeCase& c : cases)
    EXPECT_EQ(listedTime(c.stamp, kNow), c.expected) << c.stamp;
}

TEST(ClientModeBits, ReadsDecimalCodedModes) {
  EXPECT_EQ(modeBits(755), std::filesystem::perms(0755));
  EXPECT_EQ(modeBits(640), std::filesystem::perms(0640));
  EXPECT_EQ(modeBits(4755), std::filesystem::perms(04755));
  EXPECT_EQ(modeBits(0), std::filesystem::perms::none);
  // A digit that is no octal digit makes no mode.
  EXPECT_EQ(modeBits(789), std::filesystem::perms::none);
}

TEST(ClientEntries, TakesTheFieldsOfUnixAndMachineLines) {
  ListEntries unix;
  ASSERT_EQ(unix.put_Text("drwxr-x--- 2 alice staff 4096 Mar  5  2024 docs\r\n"
                          "lrwxrwxrwx 1 alice staff 7 Jan  4 14:59 latest -> docs/v2\r\n"
                          "-rw-r--r-- 1 bob staff 5000000000 Feb 10 08:00 big file.iso\r\n"),
            0u);
  const std::vector<Entry> entries = entriesOf(unix, kNow);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "docs");
  EXPECT_EQ(entries[0].type, Entry::Type::Directory);
  EXPECT_EQ(entries[0].permissions, std::filesystem::perms(0750));
  EXPECT_EQ(entries[0].owner, "alice");
  EXPECT_EQ(entries[0].time, at(2024y / March / 5));
  EXPECT_EQ(entries[1].name, "latest");
  EXPECT_EQ(entries[1].type, Entry::Type::Link);
  EXPECT_EQ(entries[1].linkTarget, "docs/v2");
  EXPECT_EQ(entries[2].name, "big file.iso");
  EXPECT_EQ(entries[2].size, 5000000000);
  EXPECT_EQ(entries[2].time, at(2026y / February / 10, 8));

  ListEntries machine;
  ASSERT_EQ(machine.assignMachineListing("type=cdir;modify=20240101000000; .\r\n"
                                         "type=file;size=12;modify=20240305102030;"
                                         "UNIX.mode=0640;UNIX.owner=carol; notes.txt\r\n"),
            0u);
  const std::vector<Entry> facts = entriesOf(machine, kNow);
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].name, "notes.txt");
  EXPECT_EQ(facts[0].type, Entry::Type::File);
  EXPECT_EQ(facts[0].size, 12);
  EXPECT_EQ(facts[0].time, at(2024y / March / 5, 10, 20, 30));
  EXPECT_EQ(facts[0].permissions, std::filesystem::perms(0640));
  EXPECT_EQ(facts[0].owner, "carol");
}

TEST(ClientReplies, ReadsCodesSizesTimesAndDirectories) {
  const std::optional<Reply> refusal = parseReply("550 No such file\r\n");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, 550);
  EXPECT_EQ(refusal->text, "550 No such file");
  const std::optional<Reply> lines = parseReply("211-Features:\r\n MDTM\r\n211 End\r\n");
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->code, 211);
  EXPECT_EQ(lines->text, "211-Features:\r\n MDTM\r\n211 End");
  EXPECT_FALSE(parseReply("hello"));
  EXPECT_FALSE(parseReply("55"));
  EXPECT_FALSE(parseReply("5500 x"));

  EXPECT_EQ(sizeOfReply({213, "213 5000000000"}), 5000000000);
  EXPECT_FALSE(sizeOfReply({213, "213 12a"}));
  EXPECT_FALSE(sizeOfReply({550, "550 12"}));
  EXPECT_FALSE(sizeOfReply({213, "213 "}));

  EXPECT_EQ(timeOfReply({213, "213 20231120080910"}), at(2023y / November / 20, 8, 9, 10));
  EXPECT_EQ(timeOfReply({213, "213 20231120080910.250"}), at(2023y / November / 20, 8, 9, 10));
  EXPECT_FALSE(timeOfReply({213, "213 2023112008091"}));
  EXPECT_FALSE(timeOfReply({213, "213 20231320080910"}));
  EXPECT_FALSE(timeOfReply({213, "213 20231120250910"}));

  EXPECT_EQ(directoryOfReply({257, "257 \"/home/a \"\"b\"\"\" is current"}), "/home/a \"b\"");
  EXPECT_FALSE(directoryOfReply({257, "257 no quotes"}));
  EXPECT_FALSE(directoryOfReply({250, "250 \"/x\""}));
}

} // namespace
} // namespace kivo::client
