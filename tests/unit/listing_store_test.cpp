// A listing parsed in one store: listings handed over as code-page bytes read exactly as the
// same listing put as text, each entry reads exactly as a free-standing entry given its Text,
// and entries keep what they read when the code page changes or their collection moves on.
#include "common/CodePage.h"

#include <kivoftp/CodePage.h>
#include <kivoftp/ListEntries.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kivo {
namespace {

using namespace std::string_literals;

/// Everything an application can read of one entry.
struct EntrySnapshot {
  std::string text, name, type, directory, owner, groupName, timeStamp, destination;
  int32_t permissions = 0, links = 0, size = 0, sizeHigh = 0;
  int64_t size64 = 0;
  FtpFormatConstants format = formatOther;
  bool operator==(const EntrySnapshot&) const = default;
};

void PrintTo(const EntrySnapshot& e, std::ostream* os) {
  *os << testing::PrintToString(e.text) << " name " << testing::PrintToString(e.name) << " type "
      << testing::PrintToString(e.type) << " directory " << testing::PrintToString(e.directory)
      << " owner " << testing::PrintToString(e.owner) << " group "
      << testing::PrintToString(e.groupName) << " stamp " << testing::PrintToString(e.timeStamp)
      << " destination " << testing::PrintToString(e.destination) << " permissions "
      << e.permissions << " links " << e.links << " size " << e.size64 << " format " << e.format;
}

EntrySnapshot snapshotOf(const ListEntry& entry) {
  EntrySnapshot e;
  EXPECT_EQ(entry.get_Text(&e.text), kOk);
  entry.get_Name(&e.name);
  entry.get_Type(&e.type);
  entry.get_Directory(&e.directory);
  entry.get_Owner(&e.owner);
  entry.get_GroupName(&e.groupName);
  entry.get_TimeStamp(&e.timeStamp);
  entry.get_Destination(&e.destination);
  entry.get_Permissions(&e.permissions);
  entry.get_Links(&e.links);
  entry.get_Size(&e.size);
  entry.get_SizeHigh(&e.sizeHigh);
  e.size64 = entry.size64();
  e.format = entry.format();
  return e;
}

/// Everything an application can read of a collection.
struct ListSnapshot {
  std::string text;
  int32_t count = 0;
  FtpFormatConstants format = formatOther;
  std::vector<EntrySnapshot> entries;
  bool operator==(const ListSnapshot&) const = default;
};

void PrintTo(const ListSnapshot& l, std::ostream* os) {
  *os << "text " << testing::PrintToString(l.text) << ", count " << l.count << ", format "
      << l.format;
  for (const EntrySnapshot& e : l.entries) {
    *os << "\n  ";
    PrintTo(e, os);
  }
}

ListSnapshot snapshotOf(const ListEntries& list) {
  ListSnapshot l;
  list.get_Text(&l.text);
  list.get_Count(&l.count);
  list.get_Format(&l.format);
  std::vector<std::shared_ptr<ListEntry>> entries;
  list.get__NewEnum(&entries);
  for (const auto& entry : entries)
    l.entries.push_back(snapshotOf(*entry));
  return l;
}

struct Listing {
  const char* label;
  const char* codePage;
  /// The listing as it arrives: bytes in the code page.
  std::string bytes;
};

void PrintTo(const Listing& l, std::ostream* os) {
  *os << l.label;
}

const std::string kUnixWithHeadings =
    "total 3\r\n"
    "-rw-r--r--   1 user group  10 Jan 15 10:30 top.txt\r\n"
    "\r\n"
    "./sub:\r\n"
    "drwxr-xr-x   2 user group 4096 Mar 14  2020 inner dir\r\n"
    "lrwxrwxrwx   1 root root     7 Jan  1 12:00 bin -> usr/bin\r\n"
    "crw-rw-rw-   1 root root  1,  3 Jan  1 12:00 null\r\n";

const Listing kListings[] = {
    {"utf8_unix_with_headings", "UTF-8", kUnixWithHeadings},
    {"utf8_names", "UTF-8",
     "-rw-r--r-- 1 jos\xC3\xA9 b 1 Jan  1 12:00 caf\xC3\xA9 \xE2\x82\xAC.txt\r\n"
     "/d\xC3\xA9p\xC3\xB4t:\r\n"
     "01-15-20  10:30AM       <DIR>          \xE6\x97\xA5\xE6\x9C\xAC\r\n"},
    {"utf8_ill_formed_bytes", "UTF-8",
     "-rw-r--r-- 1 a\xFF b 1 Jan  1 12:00 x\xC3\r\n/p\xE2\x82:\r\nn\xED\xA0\x80m\r\n"},
    {"utf8_dos_and_other", "UTF-8",
     "01-15-20  10:30AM                 1024 a b\tc\r\n"
     "03-14-2021  09:05PM       3000000000 disk image.iso \r\n"
     "README\r\n"
     "dxyz stuff\n"
     "01-15-20  10:30AM\r\n"},
    {"utf8_heading_with_colons", "UTF-8",
     "C:/x:\r\nfile\r\n-rw-r--r-- 1 a b 1 Jan  1 12:00 y\r\n::\r\nz\r\n"},
    {"utf8_own_prefix_without_heading", "UTF-8",
     ":/own:-rw-r--r-- 1 a b 1 Jan  1 12:00 x\r\n:/no closing\r\n::x\r\n/pub:\r\n:/own:y\r\n"},
    {"utf8_nul_bytes_and_bare_lf", "UTF-8",
     "a\0b\n\0\n-rw-r--r-- 1 a b 5 Jan  1 12:00 n\0m\ntail without lf"s},
    {"latin1_unix_with_headings", "ISO-8859-1", kUnixWithHeadings},
    {"latin1_names", "ISO-8859-1",
     "/d\xE9p\xF4t:\r\n-rw-r--r-- 1 jos\xE9 b 1 Jan  1 12:00 \xE9t\xE9.txt\r\n\xFF\xFE\r\n"},
    {"cp1252_undefined_bytes", "CP1252",
     "-rw-r--r-- 1 a\x81 b 1 Jan  1 12:00 \x80\x8D\x90.txt\r\n/\x81:\r\nx\x9D\r\n"},
    {"ascii_high_bytes", "ASCII",
     "-rw-r--r-- 1 \xE9 \xFF 1 Jan  1 12:00 n\xE9\xE9m\r\n/\xFF\xFF:\r\n\xFF\r\n"},
    {"shift_jis_names", "SHIFT_JIS",
     "-rw-r--r-- 1 a b 1 Jan  1 12:00 \x82\xA0\x82\xA2.txt\r\n/\x93\xFA:\r\n\x96\x7B\r\n"},
    {"shift_jis_lead_byte_before_blank", "SHIFT_JIS",
     "-rw-r--r-- 1 a\x81 b 1 Jan  1 12:00 n\x81 m\x81\r\n/d\x81:\r\nx\x81\r\n"},
    {"iso_2022_jp_shifts", "ISO-2022-JP",
     "-rw-r--r-- 1 a b 1 Jan  1 12:00 \x1B$B$\"\x1B(B.txt\r\n/\x1B$BF|\x1B(B:\r\nx\r\n"},
};

class CodePageListing : public testing::TestWithParam<Listing> {
protected:
  void SetUp() override { ASSERT_EQ(setCodePage(GetParam().codePage), kOk); }
  void TearDown() override { ASSERT_EQ(setCodePage("UTF-8"), kOk); }
};

TEST_P(CodePageListing, BytesHandedOverReadAsTheConvertedText) {
  const Listing& c = GetParam();
  ListEntries asText;
  ASSERT_EQ(asText.put_Text(fromCodePage(c.bytes)), kOk);
  ListEntries asBytes;
  ASSERT_EQ(asBytes.assignCodePageBytes(c.bytes), kOk);
  EXPECT_EQ(snapshotOf(asBytes), snapshotOf(asText));
  EXPECT_GT(snapshotOf(asBytes).count, 0);
}

TEST_P(CodePageListing, EachEntryReadsAsAnEntryGivenItsText) {
  ListEntries list;
  list.assignCodePageBytes(GetParam().bytes);
  std::vector<std::shared_ptr<ListEntry>> entries;
  list.get__NewEnum(&entries);
  for (const auto& entry : entries) {
    std::string text;
    entry->get_Text(&text);
    ListEntry alone;
    alone.put_Text(text);
    EXPECT_EQ(snapshotOf(*entry), snapshotOf(alone));
  }
}

TEST_P(CodePageListing, EntriesKeepTheirFieldsWhenTheCodePageChanges) {
  ListEntries list;
  list.assignCodePageBytes(GetParam().bytes);
  const ListSnapshot before = snapshotOf(list);
  for (const char* other : {"UTF-8", "CP1252", "SHIFT_JIS"}) {
    ASSERT_EQ(setCodePage(other), kOk);
    EXPECT_EQ(snapshotOf(list), before) << other;
  }
}

// Append re-parses the whole text, the lines before its first heading receiving the last
// heading of the parse before: the same lines are entries, and each reads as an entry given
// its Text (which carries that heading).
TEST_P(CodePageListing, AppendedEntriesReadAsEntriesGivenTheirText) {
  const std::string text = fromCodePage(GetParam().bytes);
  const size_t half = text.find('\n', text.size() / 2);
  ASSERT_NE(half, std::string::npos);
  ListEntries appended;
  appended.put_Text(text.substr(0, half + 1));
  appended.Append(text.substr(half + 1));
  ListEntries whole;
  whole.put_Text(text);

  const ListSnapshot snapshot = snapshotOf(appended);
  EXPECT_EQ(snapshot.text, text);
  EXPECT_EQ(snapshot.count, snapshotOf(whole).count);
  for (const EntrySnapshot& e : snapshot.entries) {
    ListEntry alone;
    alone.put_Text(e.text);
    EXPECT_EQ(snapshotOf(alone), e);
  }
}

INSTANTIATE_TEST_SUITE_P(Listings, CodePageListing, testing::ValuesIn(kListings),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ListingStore, HeadingWithAColonIsCutAtItsFirstColon) {
  ListEntries list;
  list.put_Text("C:/x:\r\nfile\r\n");
  std::shared_ptr<ListEntry> entry;
  ASSERT_EQ(list.Item(1, &entry), kOk);
  const EntrySnapshot e = snapshotOf(*entry);
  EXPECT_EQ(e.text, ":C:/x:file\r");
  EXPECT_EQ(e.directory, "C");
  EXPECT_EQ(e.name, "/x:file");
}

TEST(ListingStore, TextPutOnACollectionEntryChangesThatEntryOnly) {
  ListEntries list;
  list.put_Text("a\r\nb\r\n");
  std::shared_ptr<ListEntry> first;
  ASSERT_EQ(list.Item(1, &first), kOk);
  first->put_Text("-rw-r--r-- 1 o g 7 Jan  1 12:00 new\r");
  std::shared_ptr<ListEntry> again, second;
  list.Item(1, &again);
  list.Item(2, &second);
  EXPECT_EQ(again, first);
  EXPECT_EQ(snapshotOf(*again).name, "new");
  EXPECT_EQ(snapshotOf(*again).size64, 7);
  EXPECT_EQ(snapshotOf(*second).name, "b");
  EXPECT_EQ(snapshotOf(*second).text, "b\r");
}

TEST(ListingStore, EntriesKeepTheirFieldsAfterTheCollectionIsRefilledOrGone) {
  auto list = std::make_unique<ListEntries>();
  list->assignCodePageBytes("/pub:\r\n-rw-r--r-- 1 o g 42 Jan  1 12:00 kept name\r\n");
  std::vector<std::shared_ptr<ListEntry>> entries;
  list->get__NewEnum(&entries);
  ASSERT_EQ(entries.size(), 1u);
  const EntrySnapshot before = snapshotOf(*entries[0]);
  list->assignCodePageBytes("other\r\n");
  list->Append("more\r\n");
  list.reset();
  EXPECT_EQ(snapshotOf(*entries[0]), before);
  EXPECT_EQ(before.text, ":/pub:-rw-r--r-- 1 o g 42 Jan  1 12:00 kept name\r");
  EXPECT_EQ(before.directory, "/pub");
  EXPECT_EQ(before.name, "kept name");
}

TEST(ListingStore, BytesHandedOverResetPrefixAndFormatAsATextPutDoes) {
  ListEntries list;
  list.put_Text("/pub:\r\nx\r\n-rw-r--r-- 1 o g 1 Jan  1 12:00 y\r\n");
  list.assignCodePageBytes("z\r\n");
  ListEntries fresh;
  fresh.put_Text("z\r\n");
  EXPECT_EQ(snapshotOf(list), snapshotOf(fresh));
  list.assignCodePageBytes("");
  EXPECT_EQ(snapshotOf(list), ListSnapshot());
}

} // namespace
} // namespace kivo
