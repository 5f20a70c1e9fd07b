// Control characters from the server escaped before they reach a terminal.
#include "TerminalText.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

namespace kivoftp {
namespace {

struct EscapeCase {
  std::string text;
  std::string escaped;
  std::string kept; // with LineEnds::Keep
};

class EscapeControls : public testing::TestWithParam<EscapeCase> {};

// By default line ends are escaped as well. With Keep a newline stays and \r\n shrinks to \n, but
// a lone \r is still escaped.
TEST_P(EscapeControls, ShowsEveryControlCharacterVisibly) {
  EXPECT_EQ(escapeControls(GetParam().text), GetParam().escaped);
  EXPECT_EQ(escapeControls(GetParam().text, LineEnds::Keep), GetParam().kept);
}

// Valid UTF-8 passes unchanged, except that the control U+009B is shown as a code point. Bytes
// that form no valid sequence are shown one by one in hex, as with overlong, surrogate and cut-off
// sequences. Some literals are split because a hex escape would otherwise swallow the digit 1
// behind it, and the text with a NUL needs its length given to keep the x.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeControls,
    testing::Values(
        EscapeCase{"plain name.txt", "plain name.txt", "plain name.txt"},
        EscapeCase{"\x1b[2J\x1b]0;title\x07", "\\e[2J\\e]0;title\\x07", "\\e[2J\\e]0;title\\x07"},
        EscapeCase{"a\tb\x7f", "a\\tb\\x7F", "a\\tb\\x7F"},
        EscapeCase{"one\r\ntwo\nthree\r", "one\\r\\ntwo\\nthree\\r", "one\ntwo\nthree\\r"},
        EscapeCase{std::string("nul\0x", 5), "nul\\x00x", "nul\\x00x"},
        EscapeCase{"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                   "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                   "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        EscapeCase{"csi\xc2\x9b"
                   "1m",
                   "csi\\u009B1m", "csi\\u009B1m"},
        EscapeCase{"raw\x9b"
                   "1m",
                   "raw\\x9B1m", "raw\\x9B1m"},
        EscapeCase{"overlong\xc0\x80", "overlong\\xC0\\x80", "overlong\\xC0\\x80"},
        EscapeCase{"surrogate\xed\xa0\x80", "surrogate\\xED\\xA0\\x80", "surrogate\\xED\\xA0\\x80"},
        EscapeCase{"cut\xe2\x82", "cut\\xE2\\x82", "cut\\xE2\\x82"}),
    [](const testing::TestParamInfo<EscapeCase>& info) {
      return kivo::test::caseName(info.param.text);
    });

TEST(EscapeControls, LeavesTextAloneWhereNoTerminalReadsIt) {
  int pipe[2];
  // The local array hides the function of the same name, so the call needs the leading colons.
  ASSERT_EQ(::pipe(pipe), 0);
  EXPECT_FALSE(isTerminal(pipe[1]));
  // A pipe is no terminal, so forDescriptor returns the escape sequence untouched.
  EXPECT_EQ(forDescriptor(pipe[1], "\x1b[2J"), "\x1b[2J");
  ::close(pipe[0]);
  ::close(pipe[1]);
}

} // namespace
} // namespace kivoftp
