// The words of a shell line and the names that complete a word.
#include "CommandTable.h"
#include "Shell.h"
#include "ShellWords.h"

#include <gtest/gtest.h>

namespace kivoftp {
namespace {

using Words = std::vector<std::string>;

TEST(ShellWords, SplitsAtBlanksAndKeepsQuotedBlanks) {
  struct Case {
    std::string line;
    Words words;
  };
  // The lines are C++ literals, so \\\" is a backslash and a quote to the splitter. Adjacent
  // quoted parts join into one word, which is how 'it''s' becomes its. An empty pair of quotes
  // still yields a word, and # starts a comment only at the beginning of a word.
  for (const Case& c : std::vector<Case>{
           {"get a.txt", {"get", "a.txt"}},
           {"  put   \"my file.txt\"  'their file' ", {"put", "my file.txt", "their file"}},
           {"rm a\\ b c\\\"d", {"rm", "a b", "c\"d"}},
           {"quote \"\" x", {"quote", "", "x"}},
           {"mv 'it''s' \"say \\\"hi\\\"\"", {"mv", "its", "say \"hi\""}},
           {"ls dir # the rest is a comment", {"ls", "dir"}},
           {"get a#b", {"get", "a#b"}},
           {"# only a comment", {}},
           {"", {}},
       }) {
    auto words = splitWords(c.line);
    ASSERT_TRUE(words) << c.line << ": " << words.error();
    EXPECT_EQ(*words, c.words) << c.line;
  }
}

TEST(ShellWords, RefusesAnOpenQuoteOrATrailingBackslash) {
  EXPECT_FALSE(splitWords("get \"open"));
  EXPECT_FALSE(splitWords("get 'open"));
  EXPECT_FALSE(splitWords("get end\\"));
}

TEST(ShellWords, CompletesFromTheCandidatesOnce) {
  const Words names = {"notes.txt", "notes.bak", "data/", "notes.txt"};
  // Matches keep the order of the candidates, and the repeated notes.txt appears once.
  EXPECT_EQ(completions("no", names), (Words{"notes.txt", "notes.bak"}));
  EXPECT_EQ(completions("", names), (Words{"notes.txt", "notes.bak", "data/"}));
  EXPECT_TRUE(completions("x", names).empty());
}

// quotedWord must undo whatever splitWords would do to a name. Unquoted, the empty name would
// vanish and #hash would be dropped as a comment.
TEST(ShellWords, QuotesANameSoThatItSplitsBackWhole) {
  for (const std::string name : {"plain", "with blank", "quote\"d", "back\\slash", "#hash", ""}) {
    auto words = splitWords("get " + quotedWord(name));
    ASSERT_TRUE(words) << name;
    EXPECT_EQ(*words, (Words{"get", name})) << quotedWord(name);
  }
  EXPECT_EQ(quotedWord("plain"), "plain");
}

TEST(ShellCommands, EveryToolCommandTheShellRunsExists) {
  for (const ShellCommand& command : shellCommands()) {
    // Exactly one of the two must be set: a tool command to run, or a handler of the shell's own.
    EXPECT_TRUE(command.tool.empty() != (command.own == nullptr)) << command.name;
    if (!command.tool.empty()) {
      EXPECT_NE(findCommand(command.tool), nullptr) << command.tool;
    }
    // Comparing addresses requires the lookup to return the table entry itself, and makes a second
    // entry with the same name fail.
    EXPECT_EQ(findShellCommand(command.name), &command);
  }
  EXPECT_EQ(findShellCommand("exit"), findShellCommand("quit"));
  EXPECT_EQ(findShellCommand("bye"), findShellCommand("quit"));
  EXPECT_EQ(findShellCommand("nonsense"), nullptr);
}

} // namespace
} // namespace kivoftp
