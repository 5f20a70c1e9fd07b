// Code-page conversions: replacement of unmappable and ill-formed input, round trips, the
// library-wide setting.
#include "common/CodePage.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kivo {
namespace {

/// Runs each test under a chosen code page and puts UTF-8 back afterwards.
class CodePageTest : public ::testing::Test {
protected:
  void use(const char* name) { ASSERT_EQ(setCodePage(name), kOk) << name; }
  void TearDown() override { ASSERT_EQ(setCodePage("UTF-8"), kOk); }
};

struct Conversion {
  const char* codePage;
  std::string input;
  char replacement;
  std::string expected;
};

class ToCodePageTest : public CodePageTest, public ::testing::WithParamInterface<Conversion> {};

TEST_P(ToCodePageTest, ReplacesEachUnmappableOrIllFormedCharacterByOneByte) {
  const Conversion& c = GetParam();
  use(c.codePage);
  EXPECT_EQ(toCodePage(c.input, c.replacement), c.expected);
}

// "\xC3\xA9" is U+00E9, "\xE2\x82\xAC" is U+20AC (euro), "\xE6\x97\xA5" is U+65E5.
INSTANTIATE_TEST_SUITE_P(
    Table, ToCodePageTest,
    ::testing::Values(Conversion{"UTF-8", "plain ascii", '~', "plain ascii"},
                      Conversion{"UTF-8", "caf\xC3\xA9 \xE2\x82\xAC", '~',
                                 "caf\xC3\xA9 \xE2\x82\xAC"},
                      Conversion{"UTF-8",
                                 "a\xFF"
                                 "b",
                                 '~', "a~b"},
                      Conversion{"UTF-8",
                                 "a\xFF"
                                 "b",
                                 '?', "a?b"},
                      Conversion{"UTF-8", "x\xE2\x82", '~', "x~"},
                      Conversion{"UTF-8",
                                 "\xF0\x9F\x98"
                                 "z",
                                 '~', "~z"},
                      Conversion{"UTF-8", "\xC0\xAF", '~', "~~"},
                      Conversion{"UTF-8", "\xED\xA0\x80", '~', "~~~"},
                      Conversion{"UTF-8", "\x80\x80", '?', "??"},
                      Conversion{"ISO-8859-1", "caf\xC3\xA9", '~', "caf\xE9"},
                      Conversion{"ISO-8859-1",
                                 "a\xE2\x82\xAC"
                                 "b",
                                 '~', "a~b"},
                      Conversion{"ISO-8859-1",
                                 "a\xE2\x82\xAC"
                                 "b",
                                 '?', "a?b"},
                      Conversion{"ISO-8859-1", "\xE6\x97\xA5\xE6\x97\xA5", '~', "~~"},
                      Conversion{"ISO-8859-1", "\xC3\xA9\xFF\xC3\xA9", '~', "\xE9~\xE9"},
                      Conversion{"ISO-8859-1", "\xE2\x82", '?', "?"},
                      Conversion{"CP1252",
                                 "\xE2\x82\xAC"
                                 "5",
                                 '~',
                                 "\x80"
                                 "5"},
                      Conversion{"CP1252", "\xE6\x97\xA5", '~', "~"},
                      Conversion{"CP1252", "\xE6\x97\xA5", '?', "?"},
                      Conversion{"CP1252",
                                 "a\xFE"
                                 "b",
                                 '~', "a~b"}),
    [](const auto& info) {
      const char* mark = info.param.replacement == '?' ? " by question mark" : " by tilde";
      return test::caseName(std::string(info.param.codePage) + " " + info.param.input + mark);
    });

struct Decoding {
  const char* codePage;
  std::string input;
  std::string expected;
};

class FromCodePageTest : public CodePageTest, public ::testing::WithParamInterface<Decoding> {};

TEST_P(FromCodePageTest, TurnsBytesWithoutMappingIntoQuestionMarks) {
  const Decoding& d = GetParam();
  use(d.codePage);
  EXPECT_EQ(fromCodePage(d.input), d.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FromCodePageTest,
                         ::testing::Values(Decoding{"UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
                                           Decoding{"UTF-8",
                                                    "a\xFF"
                                                    "b",
                                                    "a?b"},
                                           Decoding{"UTF-8", "end\xE2\x82", "end?"},
                                           Decoding{"ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
                                           Decoding{"CP1252", "\x80", "\xE2\x82\xAC"},
                                           Decoding{"CP1252",
                                                    "a\x81"
                                                    "b",
                                                    "a?b"}),
                         [](const auto& info) {
                           return test::caseName(std::string(info.param.codePage) + " " +
                                                 info.param.input);
                         });

TEST_F(CodePageTest, EveryLatin1ByteSurvivesARoundTrip) {
  use("ISO-8859-1");
  std::string all;
  for (int b = 0; b < 256; ++b)
    all += static_cast<char>(b);
  const std::string text = fromCodePage(all);
  EXPECT_EQ(text.size(), 128u + 2 * 128u);
  EXPECT_EQ(toCodePage(text, '~'), all);
}

TEST_F(CodePageTest, ShiftedEncodingReturnsToInitialStateAroundReplacements) {
  use("ISO-2022-JP");
  const std::string text = "\xE6\x97\xA5\xFF\xE6\x97\xA5";
  const std::string bytes = toCodePage(text, '~');
  EXPECT_EQ(fromCodePage(bytes), "\xE6\x97\xA5~\xE6\x97\xA5");
  EXPECT_EQ(bytes.back(), 'B') << "the output must end back in ASCII mode (ESC ( B)";
}

TEST_F(CodePageTest, LongInputIsConvertedCompletely) {
  use("ISO-8859-1");
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "\xC3\xA9x";
  const std::string bytes = toCodePage(text, '~');
  ASSERT_EQ(bytes.size(), 10000u);
  EXPECT_EQ(fromCodePage(bytes), text);
}

/// Adds up what the calling thread's iconv steps were offered: input and output window.
class StepCounter : public ConversionProbe {
public:
  StepCounter() : previous_(setConversionProbe(this)) {}
  ~StepCounter() override { setConversionProbe(previous_); }
  StepCounter(const StepCounter&) = delete;
  StepCounter& operator=(const StepCounter&) = delete;

  void onStep(size_t inputLeft, size_t window) override {
    ++steps;
    inputOffered += inputLeft;
    if (window > largestWindow) largestWindow = window;
  }

  size_t steps = 0;
  size_t inputOffered = 0;
  size_t largestWindow = 0;

private:
  ConversionProbe* previous_;
};

std::string repeated(std::string_view unit, size_t times) {
  std::string text;
  text.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i)
    text += unit;
  return text;
}

struct LargeConversion {
  const char* label;
  const char* codePage;
  bool toCodePage;
  std::string input;
  std::string expected;
  /// How many characters of the input are replaced.
  size_t replaced;
};

void PrintTo(const LargeConversion& c, std::ostream* os) {
  *os << c.label;
}

constexpr size_t kMiB = size_t{1} << 20;

const LargeConversion kLargeConversions[] = {
    {"bytes_without_ascii_mapping", "ASCII", false, std::string(kMiB, '\xFF'),
     std::string(kMiB, '?'), kMiB},
    {"ascii_and_rejected_bytes_alternating", "ASCII", false, repeated("a\xFF", kMiB / 2),
     repeated("a?", kMiB / 2), kMiB / 2},
    {"undefined_cp1252_bytes", "CP1252", false, repeated("\x81", kMiB), std::string(kMiB, '?'),
     kMiB},
    {"shift_jis_lead_bytes_without_trail", "SHIFT_JIS", false, repeated("\x81 ", kMiB / 2),
     repeated("? ", kMiB / 2), kMiB / 2},
    {"characters_without_ascii_mapping", "ASCII", true, repeated("\xC3\xA9", kMiB / 2),
     std::string(kMiB / 2, '?'), kMiB / 2},
    {"ill_formed_utf8_into_latin1", "ISO-8859-1", true, std::string(kMiB, '\xFF'),
     std::string(kMiB, '?'), kMiB},
    {"mappable_and_unmappable_into_latin1", "ISO-8859-1", true,
     repeated("\xC3\xA9\xE2\x82\xAC", kMiB / 4), repeated("\xE9?", kMiB / 4), kMiB / 4},
};

class LargeConversionTest : public CodePageTest,
                            public ::testing::WithParamInterface<LargeConversion> {};

// A rejected character costs one bounded step: the output window handed to iconv never grows
// with the input left, and the input offered over all steps is a small multiple of the input
// (iconv may go over what it was offered again when it rejects a character), so the whole
// conversion is linear.
TEST_P(LargeConversionTest, IsExactAndOffersEachByteABoundedNumberOfTimes) {
  const LargeConversion& c = GetParam();
  use(c.codePage);
  StepCounter counter;
  const std::string out =
      c.toCodePage ? toCodePage(c.input, kTextReplacement) : fromCodePage(c.input);
  EXPECT_EQ(out, c.expected);
  EXPECT_LE(counter.largestWindow, size_t{64} << 10);
  EXPECT_LE(counter.inputOffered, 4 * c.input.size() + 32 * c.replaced);
  EXPECT_GE(counter.steps, c.replaced);
}

INSTANTIATE_TEST_SUITE_P(Table, LargeConversionTest, ::testing::ValuesIn(kLargeConversions),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CodePageTest, UtfEightInputTakesNoIconvStep) {
  StepCounter counter;
  EXPECT_EQ(fromCodePage(repeated("a\xFF", 1000)), repeated("a?", 1000));
  EXPECT_EQ(toCodePage(repeated("\xC3\xA9\xC0", 1000), '~'), repeated("\xC3\xA9~", 1000));
  EXPECT_EQ(counter.steps, 0u);
}

TEST_F(CodePageTest, AppendingKeepsWhatTheOutputHeld) {
  for (const char* name : {"UTF-8", "ISO-8859-1"}) {
    use(name);
    std::string out = "head:";
    appendFromCodePage("x\xFF", out);
    appendToCodePage("y", '~', out);
    EXPECT_EQ(out, codePageIsUtf8() ? "head:x?y" : "head:x\xC3\xBFy") << name;
  }
}

TEST_F(CodePageTest, UnknownNameFailsAndKeepsTheSetting) {
  use("CP1252");
  EXPECT_EQ(setCodePage("NO-SUCH-CHARSET-42"), makeError(12001));
  EXPECT_EQ(setCodePage(""), makeError(12001));
  EXPECT_EQ(codePage(), "CP1252");
  EXPECT_EQ(toCodePage("\xE2\x82\xAC", '~'), "\x80");
}

TEST_F(CodePageTest, DefaultIsUtf8AndNamesAreRecognisedInAnyCase) {
  EXPECT_EQ(codePage(), "UTF-8");
  EXPECT_TRUE(codePageIsUtf8());
  use("ISO-8859-1");
  EXPECT_FALSE(codePageIsUtf8());
  use("utf8");
  EXPECT_TRUE(codePageIsUtf8());
}

TEST_F(CodePageTest, ChangingTheSettingReachesEveryThread) {
  use("ISO-8859-1");
  std::string seenInThread;
  std::thread([&] { seenInThread = toCodePage("\xE2\x82\xAC\xC3\xA9", '~'); }).join();
  EXPECT_EQ(seenInThread, "~\xE9");
  EXPECT_EQ(toCodePage("\xE2\x82\xAC", '~'), "~");
  use("CP1252");
  EXPECT_EQ(toCodePage("\xE2\x82\xAC", '~'), "\x80");
}

// A session whose server names files in UTF-8 passes the UTF-8 coding and converts so,
// whatever the library-wide setting; the library coding follows the setting, on every thread.
TEST_F(CodePageTest, Utf8CodingOverridesTheSettingForItsConversionsOnly) {
  use("ISO-8859-1");
  EXPECT_EQ(toCodePage("\xC3\xA9", '~'), "\xE9");
  EXPECT_EQ(toCodePage("\xC3\xA9", '~', Coding::Library), "\xE9");
  EXPECT_TRUE(codePageIsUtf8(Coding::Utf8));
  EXPECT_EQ(toCodePage("\xC3\xA9", '~', Coding::Utf8), "\xC3\xA9");
  EXPECT_EQ(fromCodePage("\xC3\xA9", Coding::Utf8), "\xC3\xA9");
  EXPECT_EQ(fromCodePage("\xE9", Coding::Utf8), "?");
  std::string elsewhere;
  std::thread([&] { elsewhere = toCodePage("\xC3\xA9", '~'); }).join();
  EXPECT_EQ(elsewhere, "\xE9");
  EXPECT_FALSE(codePageIsUtf8());
  EXPECT_EQ(fromCodePage("\xE9"), "\xC3\xA9");
}

} // namespace
} // namespace kivo
