// The two forms of kivoftp's name commands and the replies they read.
#include "PathForms.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

namespace kivoftp {
namespace {

// A helper that returns a value can't use ASSERT, which needs a void function. A bad URL is
// therefore recorded as a failure and the test goes on with an empty FtpUrl.
FtpUrl url(const std::string& text) {
  auto parsed = parseFtpUrl(text);
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? *parsed : FtpUrl{};
}

// With no names after the URL, the directory stays empty and the single name holds the whole
// decoded path. %20 becomes a blank, and a directory target loses its trailing slash: pub/new/
// gives pub/new.
TEST(PathForms, AUrlAloneNamesItsTargetFromTheLoginDirectory) {
  auto file = planNames(url("ftp://h/pub/a%20b.txt"), {}, TargetKind::File);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->directory, "");
  EXPECT_EQ(file->names, (std::vector<std::string>{"pub/a b.txt"}));

  auto directory = planNames(url("ftp://h/pub/new/"), {}, TargetKind::Directory);
  ASSERT_TRUE(directory) << directory.error();
  EXPECT_EQ(directory->names, (std::vector<std::string>{"pub/new"}));

  auto absolute = planNames(url("ftp://h/%2Fsrv/x"), {}, TargetKind::File);
  ASSERT_TRUE(absolute) << absolute.error();
  EXPECT_EQ(absolute->names, (std::vector<std::string>{"/srv/x"}));
}

// Here the URL path becomes the directory, without its trailing slash, and the names are passed on
// unchanged, even one that contains a slash.
TEST(PathForms, NamesAfterTheUrlAreInItsDirectory) {
  auto plan = planNames(url("ftp://h/pub/"), {"a", "b c", "sub/d"}, TargetKind::File);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->directory, "pub");
  EXPECT_EQ(plan->names, (std::vector<std::string>{"a", "b c", "sub/d"}));
}

TEST(PathForms, RefusesWhatNamesNoTarget) {
  EXPECT_FALSE(planNames(url("ftp://h/"), {}, TargetKind::Directory));
  EXPECT_FALSE(planNames(url("ftp://h"), {}, TargetKind::File));
  // The trailing slash marks a directory, which can't be a file target. The refusal also carries
  // the exit code for the caller.
  auto directory = planNames(url("ftp://h/dir/"), {}, TargetKind::File);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.exitCode(), 2);
  // One empty name refuses the whole plan, even though the name before it is usable.
  EXPECT_FALSE(planNames(url("ftp://h/"), {"ok", ""}, TargetKind::File));
}

// Both forms yield the source first and the target second. In the path form the directory is
// empty, so archive/a.txt is relative to the login directory and not to docs.
TEST(PathForms, MoveTakesFromFromTheUrlOrFromTheNames) {
  auto pathForm = planMove(url("ftp://h/docs/a.txt"), {"archive/a.txt"});
  ASSERT_TRUE(pathForm) << pathForm.error();
  EXPECT_EQ(pathForm->directory, "");
  EXPECT_EQ(pathForm->names, (std::vector<std::string>{"docs/a.txt", "archive/a.txt"}));

  auto namesForm = planMove(url("ftp://h/docs/"), {"a.txt", "b.txt"});
  ASSERT_TRUE(namesForm) << namesForm.error();
  EXPECT_EQ(namesForm->directory, "docs");
  EXPECT_EQ(namesForm->names, (std::vector<std::string>{"a.txt", "b.txt"}));

  EXPECT_FALSE(planMove(url("ftp://h/"), {"to"}));
  EXPECT_FALSE(planMove(url("ftp://h/a"), {""}));
}

TEST(PathForms, ShowsAPathAsTheUserNamedIt) {
  EXPECT_EQ(shownPath("", "x"), "x");
  EXPECT_EQ(shownPath("pub", "x"), "pub/x");
  EXPECT_EQ(shownPath("/", "x"), "/x");
  EXPECT_EQ(shownPath("pub", "/abs/x"), "/abs/x");
}

// Parents come before their children, so creating the results in order works. Empty components
// vanish and a leading slash is kept: /x//y/ gives /x and then /x/y, without an entry for the
// root.
TEST(PathForms, MakesParentsOneComponentAtATime) {
  EXPECT_EQ(pathPrefixes("a/b/c"), (std::vector<std::string>{"a", "a/b", "a/b/c"}));
  EXPECT_EQ(pathPrefixes("/x//y/"), (std::vector<std::string>{"/x", "/x/y"}));
  EXPECT_EQ(pathPrefixes("single"), (std::vector<std::string>{"single"}));
  EXPECT_TRUE(pathPrefixes("").empty());
}

TEST(PathForms, ReadsTheDirectoryOfA257Reply) {
  EXPECT_EQ(directoryFromReply("257 \"/pub\" is the current directory.\r\n"), "/pub");
  // Inside the quotes a doubled quote stands for one. Of the three quotes after b, the first two
  // give a quote character and the third closes the path.
  EXPECT_EQ(directoryFromReply("257 \"/a \"\"b\"\"\" created\r\n"), "/a \"b\"");
  EXPECT_EQ(directoryFromReply("257 \"\" empty\r\n"), "");
  EXPECT_EQ(directoryFromReply("257 no quotes\r\n"), "");
  EXPECT_EQ(directoryFromReply("257 \"unterminated\r\n"), "");
}

struct SizeCase {
  std::string reply;
  std::optional<int64_t> size;
};

class SizeReply : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeReply, TrustsOnlyAPlainSize) {
  EXPECT_EQ(sizeFromReply(GetParam().reply), GetParam().size);
}

// A size counts only if plain digits follow the code and nothing but the line end follows them.
// Eighteen digits always fit an int64_t; the nineteen-digit case is refused even though its value
// would still fit. A multi-line reply is refused as well, although its last line looks valid.
INSTANTIATE_TEST_SUITE_P(Replies, SizeReply,
                         testing::Values(SizeCase{"213 1234\r\n", 1234}, SizeCase{"213 0", 0},
                                         SizeCase{"213 123456789012345678", 123456789012345678},
                                         SizeCase{"213 -1\r\n", std::nullopt},
                                         SizeCase{"213 +5", std::nullopt},
                                         SizeCase{"213 12abc", std::nullopt},
                                         SizeCase{"213 1 2", std::nullopt},
                                         SizeCase{"213 ", std::nullopt},
                                         SizeCase{"213 1234567890123456789", std::nullopt},
                                         SizeCase{"550 no such file", std::nullopt},
                                         SizeCase{"213-1\r\n213 5", std::nullopt}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                           return kivo::test::caseName(info.param.reply);
                         });

} // namespace
} // namespace kivoftp
