// Machine listings (MLSD, MLST): the fact rules of RFC 3659 line by line, and a whole listing
// filling a ListEntries collection with the same fields a LIST listing gives.
#include "listing/MachineEntry.h"

#include "support/CaseNames.h"

#include <kivoftp/CodePage.h>
#include <kivoftp/ListEntries.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo::listing {
namespace {

struct LineCase {
  const char* line;
  const char* name;
  MachineType type;
  std::optional<int64_t> size;
  std::optional<int32_t> mode;
  const char* owner;
  const char* group;
  int32_t otherFacts;
};

class MachineLines : public testing::TestWithParam<LineCase> {};

TEST_P(MachineLines, GiveTheNameAndTheFactsTheyHold) {
  const LineCase& c = GetParam();
  MachineEntry entry;
  ASSERT_TRUE(parseMachineEntry(c.line, &entry));
  EXPECT_EQ(entry.name, c.name);
  EXPECT_EQ(entry.type, c.type);
  EXPECT_EQ(entry.size, c.size);
  EXPECT_EQ(entry.mode, c.mode);
  EXPECT_EQ(entry.owner, c.owner);
  EXPECT_EQ(entry.group, c.group);
  EXPECT_EQ(entry.otherFacts, c.otherFacts);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MachineLines,
    testing::Values(
        LineCase{"type=file;size=1024;modify=20240105123000; a.txt\r\n", "a.txt", MachineType::File,
                 1024, std::nullopt, "", "", 0},
        LineCase{"Type=DIR;Modify=20240105123000;Perm=el; pub", "pub", MachineType::Directory,
                 std::nullopt, std::nullopt, "", "", 0},
        LineCase{"type=cdir;sizd=4096; .", ".", MachineType::CurrentDirectory, 4096, std::nullopt,
                 "", "", 0},
        LineCase{"type=pdir; ..", "..", MachineType::ParentDirectory, std::nullopt, std::nullopt,
                 "", "", 0},
        LineCase{"type=dir;sizd=4096;size=7; both", "both", MachineType::Directory, 7, std::nullopt,
                 "", "", 0},
        LineCase{"type=OS.unix=slink:/usr/bin;size=7; bin", "bin", MachineType::Link, 7,
                 std::nullopt, "", "", 0},
        LineCase{"type=OS.unix=symlink; lnk", "lnk", MachineType::Link, std::nullopt, std::nullopt,
                 "", "", 0},
        LineCase{"type=OS.unix=chr-13/29; tty", "tty", MachineType::Other, std::nullopt,
                 std::nullopt, "", "", 0},
        LineCase{"type=file;UNIX.mode=0644;UNIX.uid=1000;UNIX.gid=100; f", "f", MachineType::File,
                 std::nullopt, 644, "1000", "100", 0},
        LineCase{"UNIX.owner=1000;UNIX.ownername=alice;UNIX.group=100;UNIX.groupname=staff; f", "f",
                 MachineType::None, std::nullopt, std::nullopt, "alice", "staff", 0},
        LineCase{"UNIX.ownername=alice;UNIX.owner=1000;UNIX.gid=5; f", "f", MachineType::None,
                 std::nullopt, std::nullopt, "alice", "5", 0},
        LineCase{"unix.MODE=4755; suid", "suid", MachineType::None, std::nullopt, 4755, "", "", 0},
        LineCase{"UNIX.mode=0999; bad", "bad", MachineType::None, std::nullopt, std::nullopt, "",
                 "", 1},
        LineCase{"type=file;unix.mode=0o640;unix.uid=0; py", "py", MachineType::File, std::nullopt,
                 640, "0", "", 0},
        LineCase{"unix.mode=0o; none", "none", MachineType::None, std::nullopt, std::nullopt, "",
                 "", 1},
        LineCase{"type=file;x.vendor=1;media-type=text/plain; odd", "odd", MachineType::File,
                 std::nullopt, std::nullopt, "", "", 2},
        LineCase{"size=-3;modify=2024; wrong values", "wrong values", MachineType::None,
                 std::nullopt, std::nullopt, "", "", 2},
        LineCase{"type=file; name with  blanks ", "name with  blanks ", MachineType::File,
                 std::nullopt, std::nullopt, "", "", 0},
        LineCase{"type=file; semi;colon; name", "semi;colon; name", MachineType::File, std::nullopt,
                 std::nullopt, "", "", 0},
        LineCase{"type=file;UNIX.ownername=John Doe; spaced owner", "spaced owner",
                 MachineType::File, std::nullopt, std::nullopt, "John Doe", "", 0},
        LineCase{"  leading", " leading", MachineType::None, std::nullopt, std::nullopt, "", "", 0},
        LineCase{"perm=; empty fact value", "empty fact value", MachineType::None, std::nullopt,
                 std::nullopt, "", "", 0},
        LineCase{"size=99999999999; big", "big", MachineType::None, 99999999999LL, std::nullopt, "",
                 "", 0},
        LineCase{"size=9223372036854775808; over", "over", MachineType::None, std::nullopt,
                 std::nullopt, "", "", 1}),
    [](const auto& info) { return test::caseName(info.param.line); });

class MachineLinesRejected : public testing::TestWithParam<const char*> {};

TEST_P(MachineLinesRejected, AreNoEntry) {
  MachineEntry entry;
  EXPECT_FALSE(parseMachineEntry(GetParam(), &entry));
}

INSTANTIATE_TEST_SUITE_P(Lines, MachineLinesRejected,
                         testing::Values("type=file;size=3;no-space-after-the-facts",
                                         "type=file;size=3;", "type=file", "typefile; name",
                                         "=file; name", "type=file; ", "", "\r\n",
                                         "-rw-r--r-- 1 u g 3 Jan 01 12:00 a.txt"),
                         [](const auto& info) { return "line" + std::to_string(info.index); });

struct TimeCase {
  const char* value;
  bool valid;
  MachineTime time;
};

class MachineTimes : public testing::TestWithParam<TimeCase> {};

TEST_P(MachineTimes, AreReadAsUtcDigits) {
  MachineEntry entry;
  const std::string line = std::string("modify=") + GetParam().value + "; f";
  ASSERT_TRUE(parseMachineEntry(line, &entry));
  ASSERT_EQ(entry.modify.has_value(), GetParam().valid);
  if (!GetParam().valid) return;
  const MachineTime& got = *entry.modify;
  const MachineTime& want = GetParam().time;
  EXPECT_EQ(
      std::vector<int32_t>({got.year, got.month, got.day, got.hour, got.minute, got.second}),
      std::vector<int32_t>({want.year, want.month, want.day, want.hour, want.minute, want.second}));
  EXPECT_EQ(got.fraction, want.fraction);
}

INSTANTIATE_TEST_SUITE_P(
    Values, MachineTimes,
    testing::Values(TimeCase{"20240105123059", true, {2024, 1, 5, 12, 30, 59, ""}},
                    TimeCase{"19991231235960.123", true, {1999, 12, 31, 23, 59, 60, "123"}},
                    TimeCase{"20241301000000", false, {}}, TimeCase{"20240100000000", false, {}},
                    TimeCase{"20240101240000", false, {}}, TimeCase{"2024010100000", false, {}},
                    TimeCase{"202401010000000", false, {}}, TimeCase{"2024010100000a", false, {}},
                    TimeCase{"20240101000000.", false, {}},
                    TimeCase{"20240101000000.x", false, {}}),
    [](const auto& info) { return test::caseName(info.param.value); });

TEST(MachineFacts, UnknownFactsCanBeReadByName) {
  const std::string line = "type=file;X.Vendor=abc;Media-Type=text/plain; f\r\n";
  EXPECT_EQ(machineFact(line, "x.vendor"), std::optional<std::string_view>("abc"));
  EXPECT_EQ(machineFact(line, "MEDIA-TYPE"), std::optional<std::string_view>("text/plain"));
  EXPECT_EQ(machineFact(line, "size"), std::nullopt);
}

TEST(MlstReply, TakesTheFactLineThatBeginsWithASpace) {
  MachineEntry entry;
  ASSERT_TRUE(parseMlstReply("250-Listing /pub/a.txt\r\n type=file;size=12;modify=20240105123000;"
                             " /pub/a.txt\r\n250 End\r\n",
                             &entry));
  EXPECT_EQ(entry.name, "/pub/a.txt");
  EXPECT_EQ(entry.size, 12);
  EXPECT_FALSE(parseMlstReply("550 No such file\r\n", &entry));
}

} // namespace
} // namespace kivo::listing

namespace kivo {
namespace {

struct Shown {
  std::string name, type, timeStamp, owner, group, destination, text, directory;
  int64_t size = 0;
  int32_t permissions = 0, links = 0;
};

Shown shown(const ListEntry& entry) {
  Shown s;
  entry.get_Name(&s.name);
  entry.get_Type(&s.type);
  entry.get_TimeStamp(&s.timeStamp);
  entry.get_Owner(&s.owner);
  entry.get_GroupName(&s.group);
  entry.get_Destination(&s.destination);
  entry.get_Text(&s.text);
  entry.get_Directory(&s.directory);
  entry.get_Permissions(&s.permissions);
  entry.get_Links(&s.links);
  s.size = entry.size64();
  return s;
}

std::vector<Shown> entriesOf(const ListEntries& list) {
  std::vector<std::shared_ptr<ListEntry>> entries;
  EXPECT_EQ(list.get__NewEnum(&entries), kOk);
  std::vector<Shown> all;
  for (const auto& entry : entries)
    all.push_back(shown(*entry));
  return all;
}

const char* const kListing =
    "type=cdir;sizd=4096;modify=20240105120000;UNIX.mode=0755; .\r\n"
    "type=pdir;sizd=4096;modify=20240105120000;UNIX.mode=0755; ..\r\n"
    "type=file;size=3000000000;modify=20240105123059.5;UNIX.mode=0644;UNIX.uid=65534;"
    "UNIX.gid=65534;unique=803g1; big file.bin\r\n"
    "type=dir;sizd=4096;modify=20231231235959;UNIX.mode=2775;UNIX.ownername=alice;"
    "UNIX.groupname=staff; sub;dir\r\n"
    "type=OS.unix=slink:/usr/bin;modify=20240101000000; bin\r\n"
    "not an entry\r\n"
    "\r\n"
    "Type=File;Size=5;X.odd=1; last";

TEST(MachineListing, FillsTheEntriesWithTheFieldsOfAListing) {
  ListEntries list;
  ASSERT_EQ(list.assignMachineListing(kListing), kOk);
  int32_t count = 0;
  list.get_Count(&count);
  ASSERT_EQ(count, 4) << "no entry for cdir, pdir, the line that is no entry and the blank line";
  const std::vector<Shown> entries = entriesOf(list);

  EXPECT_EQ(entries[0].name, "big file.bin");
  EXPECT_EQ(entries[0].type, "-");
  EXPECT_EQ(entries[0].size, 3000000000LL);
  EXPECT_EQ(entries[0].timeStamp, "2024-01-05 12:30:59.5");
  EXPECT_EQ(entries[0].permissions, 644);
  EXPECT_EQ(entries[0].owner, "65534");
  EXPECT_EQ(entries[0].group, "65534");
  EXPECT_EQ(entries[0].text,
            "type=file;size=3000000000;modify=20240105123059.5;UNIX.mode=0644;UNIX.uid=65534;"
            "UNIX.gid=65534;unique=803g1; big file.bin\r");
  EXPECT_EQ(entries[0].directory, "");
  EXPECT_EQ(entries[0].links, 0);

  EXPECT_EQ(entries[1].name, "sub;dir");
  EXPECT_EQ(entries[1].type, "d");
  EXPECT_EQ(entries[1].size, 4096);
  EXPECT_EQ(entries[1].timeStamp, "2023-12-31 23:59:59");
  EXPECT_EQ(entries[1].permissions, 2775);
  EXPECT_EQ(entries[1].owner, "alice");
  EXPECT_EQ(entries[1].group, "staff");

  EXPECT_EQ(entries[2].name, "bin");
  EXPECT_EQ(entries[2].type, "l");
  EXPECT_EQ(entries[2].destination, "/usr/bin");

  EXPECT_EQ(entries[3].name, "last") << "a last line without LF counts";
  EXPECT_EQ(entries[3].type, "-");
  EXPECT_EQ(entries[3].size, 5);
  EXPECT_EQ(entries[3].timeStamp, "");

  std::string text;
  list.get_Text(&text);
  EXPECT_EQ(text, kListing);
  FtpFormatConstants format = formatUnix;
  list.get_Format(&format);
  EXPECT_EQ(format, formatOther);
}

TEST(MachineListing, EntriesOutliveTheCollectionAndItsNextListing) {
  auto list = std::make_shared<ListEntries>();
  list->assignMachineListing("type=file;size=1; first\r\n");
  std::shared_ptr<ListEntry> kept;
  ASSERT_EQ(list->Item(Variant(int32_t{1}), &kept), kOk);
  list->put_Text("-rw-r--r-- 1 u g 3 Jan 01 12:00 a.txt\r\n");
  list.reset();
  EXPECT_EQ(shown(*kept).name, "first");
  EXPECT_EQ(shown(*kept).size, 1);
}

TEST(MachineListing, AListingOfLinesThatAreNoEntriesIsEmptyAndSoIsNothing) {
  ListEntries list;
  list.put_Text("-rw-r--r-- 1 u g 3 Jan 01 12:00 a.txt\r\n");
  for (const char* bytes : {"", "garbage\r\n", "type=cdir; .\r\ntype=pdir; ..\r\n"}) {
    ASSERT_EQ(list.assignMachineListing(bytes), kOk);
    int32_t count = -1;
    list.get_Count(&count);
    EXPECT_EQ(count, 0) << bytes;
  }
}

TEST(MachineListing, ConvertsTheBytesFromTheCodePage) {
  ASSERT_EQ(setCodePage("ISO-8859-1"), kOk);
  ListEntries list;
  list.assignMachineListing(
      std::string("type=file;UNIX.ownername=J\xf6rg;size=2; gr\xfc\xdf.txt\r\n"));
  ASSERT_EQ(setCodePage("UTF-8"), kOk);
  const std::vector<Shown> entries = entriesOf(list);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "gr\xc3\xbc\xc3\x9f.txt");
  EXPECT_EQ(entries[0].owner, "J\xc3\xb6rg");
  EXPECT_EQ(entries[0].size, 2);
}

TEST(MachineListing, AnEntryGivenANewTextParsesItAsAListingLine) {
  ListEntries list;
  list.assignMachineListing("type=file;size=1; first\r\n");
  std::shared_ptr<ListEntry> entry;
  ASSERT_EQ(list.Item(Variant(int32_t{1}), &entry), kOk);
  entry->put_Text("-rw-r--r--   1 u g 10 Jan 15 10:30 x\r");
  EXPECT_EQ(shown(*entry).name, "x");
  EXPECT_EQ(shown(*entry).size, 10);
}

} // namespace
} // namespace kivo
