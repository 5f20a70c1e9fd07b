// The kivoftp tool's command-line parser.
#include "Options.h"

#include "CommandTable.h"
#include "TerminalText.h"

#include "support/CaseNames.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

namespace kivoftp {
namespace {

// Feeds lists of words to the command-line parser and checks the options, command and arguments it
// returns, or the reason it gives for refusing. Rates, TLS modes and refused lines are tables,
// where a row pairs the input with the expected value or a part of the message. Two tests work
// differently: one hands ready-made options straight to the check for combinations, and one
// derives its word lists from the command table, so that a command added there is covered without
// a new row.
Parsed<Invocation> parse(std::vector<std::string> words) {
  return parseCommandLine(words);
}

TEST(CommandLine, ReadsEveryOptionInBothSpellings) {
  // Mixes a value given as the next word with one joined by an equals sign; both must end up in
  // the same fields.
  auto invocation = parse({"--user", "bob", "--password-file=/run/pw", "--netrc", "--port", "2121",
                           "--timeout=0", "--proxy", "socks5://u:p@proxy:1080", "--code-page",
                           "ISO-8859-1", "--trace", "--quiet", "mv", "ftp://h/", "a", "b"});
  ASSERT_TRUE(invocation) << invocation.error();
  const Options& o = invocation->options;
  EXPECT_EQ(o.user, "bob");
  EXPECT_EQ(o.passwordFile, "/run/pw");
  EXPECT_TRUE(o.netrc);
  EXPECT_EQ(o.port, 2121);
  EXPECT_EQ(o.timeoutMs, 0);
  // Ends the test if no proxy was read, since the next lines dereference it.
  ASSERT_TRUE(o.proxy);
  EXPECT_EQ(o.proxy->type, kivo::ftpProxySocks5);
  // The login before the @ and the port after the colon are split off, so only the bare name is
  // left as the host.
  EXPECT_EQ(o.proxy->host, "proxy");
  EXPECT_EQ(o.codePage, "ISO-8859-1");
  EXPECT_TRUE(o.trace);
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(invocation->command, "mv");
  // The command word itself is not among the arguments.
  EXPECT_EQ(invocation->arguments, (std::vector<std::string>{"ftp://h/", "a", "b"}));
}

TEST(CommandLine, LeavesUnsetOptionsAbsent) {
  auto invocation = parse({"pwd", "ftp://h/"});
  ASSERT_TRUE(invocation) << invocation.error();
  const Options& o = invocation->options;
  // One expectation covers the whole group: a single option that is set makes the expression true
  // and fails the test.
  EXPECT_FALSE(o.user || o.passwordFile || o.port || o.timeoutMs || o.proxy || o.codePage);
  EXPECT_FALSE(o.netrc || o.trace || o.quiet || o.help);
}

TEST(CommandLine, TakesOptionsAfterTheCommandAndWordsAfterTheEndMarker) {
  // The end marker is dropped and turns what follows into plain words. --quiet stands before it
  // and sets the flag, while --trace stands after it, so it becomes an argument and the trace flag
  // stays off.
  auto invocation = parse({"mv", "ftp://h/", "--quiet", "--", "--odd-name", "--trace"});
  ASSERT_TRUE(invocation) << invocation.error();
  EXPECT_TRUE(invocation->options.quiet);
  EXPECT_FALSE(invocation->options.trace);
  EXPECT_EQ(invocation->arguments, (std::vector<std::string>{"ftp://h/", "--odd-name", "--trace"}));
}

TEST(CommandLine, QuoteTakesAnyNumberOfCommandsAndKeepsThemWhole) {
  // The arguments after the URL are whole FTP commands. Splitting at blanks would turn these three
  // into six words, and -l has to pass as an argument although no end marker precedes it.
  auto invocation = parse({"quote", "ftp://h/", "SITE CHMOD 644 x", "-l", "STAT"});
  ASSERT_TRUE(invocation) << invocation.error();
  EXPECT_EQ(invocation->arguments,
            (std::vector<std::string>{"ftp://h/", "SITE CHMOD 644 x", "-l", "STAT"}));
}

TEST(CommandLine, ReadsTheTransferOptions) {
  auto get = parse({"--active", "--binary", "--progress", "get", "ftp://h/f", "-o", "-"});
  ASSERT_TRUE(get) << get.error();
  EXPECT_TRUE(get->options.active && get->options.binary && get->options.progress);
  // A lone dash is accepted as the value of -o and is stored unchanged.
  EXPECT_EQ(get->options.output, "-");
  EXPECT_EQ(get->arguments, (std::vector<std::string>{"ftp://h/f"}));

  auto put = parse({"put", "--unique", "--no-progress", "--ascii", "local.txt", "ftp://h/"});
  ASSERT_TRUE(put) << put.error();
  EXPECT_TRUE(put->options.unique && put->options.noProgress && put->options.ascii);
  // Neither --unique nor the other flags of put may switch on one of its neighbours, which exclude
  // each other.
  EXPECT_FALSE(put->options.append || put->options.resume || put->options.output);
  EXPECT_EQ(put->arguments, (std::vector<std::string>{"local.txt", "ftp://h/"}));

  auto ls = parse({"ls", "--raw", "ftp://h/"});
  ASSERT_TRUE(ls) << ls.error();
  EXPECT_TRUE(ls->options.raw);

  // Together with --zip the output names a directory, and a dash is refused there.
  auto zipped = parse({"--zip", "get", "ftp://h/a.zip", "-o", "dir"});
  ASSERT_TRUE(zipped) << zipped.error();
  EXPECT_TRUE(zipped->options.zip);
  EXPECT_EQ(zipped->options.output, "dir");
  // --unique is the one of put's three writing modes that goes with --zip; --resume and --append
  // are refused in the table further down.
  auto packed = parse({"put", "--zip", "--unique", "tree", "ftp://h/"});
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_TRUE(packed->options.zip && packed->options.unique);
  EXPECT_NE(usageText().find("--zip"), std::string::npos);
}

TEST(CommandLine, ReadsTheParallelOptionOfTheMultiFileCommands) {
  auto mget = parse({"--parallel", "4", "mget", "ftp://h/pub/", "*.txt"});
  ASSERT_TRUE(mget) << mget.error();
  EXPECT_EQ(mget->options.parallel, 4);
  // 16 is the highest number accepted; the refused rows try 0 and 17, just outside the range.
  auto mput = parse({"mput", "--parallel=16", "ftp://h/in/", "*"});
  ASSERT_TRUE(mput) << mput.error();
  EXPECT_EQ(mput->options.parallel, 16);
  // Without the option nothing is filled in, not even a default of one.
  EXPECT_FALSE(parse({"mget", "ftp://h/", "*"})->options.parallel);
}

struct RateCase {
  const char* text;
  int64_t bytesPerSecond; // 0: refused
};

class LimitRates : public testing::TestWithParam<RateCase> {};

TEST_P(LimitRates, AreBytesPerSecondWithBinarySuffixes) {
  const RateCase& c = GetParam();
  auto parsed = parse({"--limit-rate", c.text, "get", "ftp://h/f"});
  // Zero can mark a refusal because a rate of 0 is itself refused, so no accepted row needs that
  // value.
  if (c.bytesPerSecond == 0) {
    ASSERT_FALSE(parsed);
    // Compares the whole message, which has to quote the text as the user typed it.
    EXPECT_EQ(parsed.error(), "--limit-rate needs bytes per second above 0 (suffixes K, M, G), "
                              "not '" +
                                  std::string(c.text) + "'");
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->options.limitRate, c.bytesPerSecond);
}

// A suffix multiplies by powers of 1024 in either case: 500K is 512000 and 2m is 2097152. Only a
// single letter may follow the number, so 1KB is refused. The last two rows hold numbers that fit
// into 64 bits but overflow once multiplied by 2^30, and they must be refused instead of wrapping
// round.
INSTANTIATE_TEST_SUITE_P(Rates, LimitRates,
                         testing::Values(RateCase{"100", 100}, RateCase{"500K", 500 * 1024},
                                         RateCase{"2m", 2 * 1024 * 1024},
                                         RateCase{"1G", int64_t{1} << 30}, RateCase{"0", 0},
                                         RateCase{"-5", 0}, RateCase{"10X", 0}, RateCase{"K", 0},
                                         RateCase{"1KB", 0}, RateCase{"", 0},
                                         RateCase{"9223372036854775807G", 0},
                                         RateCase{"99999999999G", 0}));

TEST(CommandLine, TakesDashOAfterTheEndMarkerAsAWord) {
  // Here -o is the name of the local file, so the output option has to stay unset.
  auto invocation = parse({"put", "--", "-o", "ftp://h/"});
  ASSERT_TRUE(invocation) << invocation.error();
  EXPECT_FALSE(invocation->options.output);
  EXPECT_EQ(invocation->arguments, (std::vector<std::string>{"-o", "ftp://h/"}));
}

struct TlsModeCase {
  const char* mode;
  int32_t authentication;
};

class TlsModes : public testing::TestWithParam<TlsModeCase> {};

TEST_P(TlsModes, EachModeSelectsItsAuthentication) {
  auto invocation = parse({"--tls", GetParam().mode, "pwd", "ftp://h/"});
  ASSERT_TRUE(invocation) << invocation.error();
  EXPECT_EQ(invocation->options.tls, GetParam().authentication);
  // The blanks on both sides match a whole mode name in the help. Without the trailing one, the
  // search for explicit would also be satisfied by explicit-control.
  EXPECT_NE(usageText().find(std::string("  ") + GetParam().mode + " "), std::string::npos);
}

// These are the words accepted after --tls. A new mode needs a row here and an entry in the help
// text, since the test checks both.
INSTANTIATE_TEST_SUITE_P(Tls, TlsModes,
                         testing::Values(TlsModeCase{"none", kivo::atNone},
                                         TlsModeCase{"explicit", kivo::atExplicitNormal},
                                         TlsModeCase{"explicit-control", kivo::atExplicitControl},
                                         TlsModeCase{"implicit", kivo::atImplicitNormal},
                                         TlsModeCase{"implicit-control", kivo::atImplicitControl},
                                         TlsModeCase{"data", kivo::atSecureData},
                                         TlsModeCase{"ccc", kivo::atImplicitLogin}),
                         [](const auto& info) { return kivo::test::caseName(info.param.mode); });

TEST(CommandLine, ReadsTheCertificateOptions) {
  auto invocation = parse(
      {"--insecure", "--ca-file", "ca.pem", "--cert=me.pem", "--key", "me.key", "ls", "ftp://h/"});
  ASSERT_TRUE(invocation) << invocation.error();
  const Options& o = invocation->options;
  EXPECT_TRUE(o.insecure);
  EXPECT_EQ(o.caFile, "ca.pem");
  EXPECT_EQ(o.certFile, "me.pem");
  EXPECT_EQ(o.keyFile, "me.key");
  // Certificate options do not choose a TLS mode by themselves; the parser leaves it unset.
  EXPECT_FALSE(o.tls);
}

TEST(CommandLine, HelpNeedsNoCommand) {
  // An empty command line is refused for want of a command, but --help lifts that requirement.
  auto invocation = parse({"--help"});
  ASSERT_TRUE(invocation) << invocation.error();
  EXPECT_TRUE(invocation->options.help);
  EXPECT_NE(usageText().find("quote URL COMMAND"), std::string::npos);
}

struct RefusedCase {
  std::vector<std::string> words;
  // Only a part of the message, found anywhere in it, so a row need not repeat the full wording.
  std::string reasonPart;
};

class CommandLineRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(CommandLineRefused, NamesTheProblem) {
  auto invocation = parse(GetParam().words);
  ASSERT_FALSE(invocation);
  EXPECT_NE(invocation.error().find(GetParam().reasonPart), std::string::npos)
      << invocation.error();
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, CommandLineRefused,
    testing::Values(
        RefusedCase{{}, "no command"}, RefusedCase{{"cat", "ftp://h/"}, "unknown command"},
        RefusedCase{{"--verbose", "pwd", "ftp://h/"}, "unknown option --verbose"},
        RefusedCase{{"pwd", "ftp://h/", "--user"}, "--user needs a value"},
        RefusedCase{{"--trace=yes", "pwd", "ftp://h/"}, "takes no value"},
        RefusedCase{{"--port", "0", "pwd", "ftp://h/"}, "--port needs a number"},
        RefusedCase{{"--port", "70000", "pwd", "ftp://h/"}, "--port needs a number"},
        RefusedCase{{"--port", "21x", "pwd", "ftp://h/"}, "--port needs a number"},
        RefusedCase{{"--timeout", "-1", "pwd", "ftp://h/"}, "--timeout needs"},
        RefusedCase{{"--proxy", "gopher://p:70", "pwd", "ftp://h/"}, "unknown proxy"},
        RefusedCase{{"pwd"}, "usage: kivoftp [options] pwd"},
        RefusedCase{{"pwd", "ftp://h/", "extra"}, "usage: kivoftp [options] pwd"},
        RefusedCase{{"mkdir"}, "usage: kivoftp [options] mkdir"},
        RefusedCase{{"mv", "ftp://h/"}, "usage: kivoftp [options] mv"},
        RefusedCase{{"quote", "ftp://h/"}, "usage: kivoftp [options] quote"},
        RefusedCase{{"put", "ftp://h/"}, "usage: kivoftp [options] put"},
        RefusedCase{{"get", "ftp://h/a", "b"}, "usage: kivoftp [options] get"},
        RefusedCase{{"get", "ftp://h/a", "-o"}, "--output needs a value"},
        RefusedCase{{"--ascii", "--binary", "ls", "ftp://h/"}, "exclude each other"},
        RefusedCase{{"--progress", "--no-progress", "get", "ftp://h/a"}, "exclude each other"},
        RefusedCase{{"--raw", "get", "ftp://h/a"}, "--raw belongs to ls"},
        RefusedCase{{"put", "f", "ftp://h/", "-o", "x"}, "-o belongs to get"},
        RefusedCase{{"--resume", "ls", "ftp://h/"}, "--resume belongs to get and put"},
        RefusedCase{{"--append", "get", "ftp://h/a"}, "--append and --unique belong"},
        RefusedCase{{"put", "f", "ftp://h/", "--append", "--unique"}, "exclude each other"},
        RefusedCase{{"put", "f", "ftp://h/", "--resume", "--append"}, "exclude each other"},
        RefusedCase{{"get", "ftp://h/a", "--resume", "--ascii"}, "binary transfer"},
        RefusedCase{{"get", "ftp://h/a", "--resume", "-o", "-"}, "not stdout"},
        RefusedCase{{"--verify", "ls", "ftp://h/"}, "--verify belongs to get and put"},
        RefusedCase{{"get", "ftp://h/a", "--verify", "-o", "-"}, "not stdout"},
        RefusedCase{{"get", "ftp://h/a", "--verify", "--ascii"}, "plain binary transfer"},
        RefusedCase{{"--zip", "get", "ftp://h/a.zip", "--verify"}, "plain binary transfer"},
        RefusedCase{{"put", "f", "ftp://h/", "--verify", "--append"}, "not with --append"},
        RefusedCase{{"put", "f", "ftp://h/", "--verify", "--unique"}, "not with --append"},
        RefusedCase{{"--parallel", "0", "mget", "ftp://h/", "*"}, "--parallel needs a number"},
        RefusedCase{{"--parallel", "17", "mput", "ftp://h/", "*"}, "--parallel needs a number"},
        RefusedCase{{"--parallel", "2", "get", "ftp://h/a"}, "--parallel belongs to mget"},
        RefusedCase{{"--no-verify", "get", "ftp://h/a"}, "--no-verify belongs to put and mput"},
        RefusedCase{{"put", "f", "ftp://h/", "--verify", "--no-verify"}, "exclude each other"},
        RefusedCase{{"--max-depth", "0", "mget", "ftp://h/", "*"}, "--max-depth needs a number"},
        RefusedCase{{"--max-entries", "x", "mput", "ftp://h/", "*"},
                    "--max-entries needs a number"},
        RefusedCase{{"--max-depth", "3", "get", "ftp://h/a"}, "belong to mget, mput and sync"},
        RefusedCase{{"--retry", "2", "ls", "ftp://h/"},
                    "--retry and --retry-delay belong to get, put, mget, mput and sync"},
        RefusedCase{{"--zip", "--binary", "get", "ftp://h/a.zip"}, "exclude each other"},
        RefusedCase{{"--zip", "--ascii", "put", "f", "ftp://h/"}, "exclude each other"},
        RefusedCase{{"--zip", "ls", "ftp://h/"}, "--zip belongs to get and put"},
        RefusedCase{{"--zip", "put", "f", "ftp://h/", "--resume"}, "excludes --resume"},
        RefusedCase{{"--zip", "put", "f", "ftp://h/", "--append"}, "excludes --resume"},
        RefusedCase{{"--zip", "get", "ftp://h/a.zip", "-o", "-"}, "into a directory"},
        RefusedCase{{"--tls", "ssl3", "pwd", "ftp://h/"}, "--tls needs one of none, explicit"},
        RefusedCase{{"--tls", "pwd", "ftp://h/"}, "--tls needs one of"},
        RefusedCase{{"--key", "k.pem", "pwd", "ftp://h/"}, "--key belongs to --cert"},
        RefusedCase{{"--insecure=1", "pwd", "ftp://h/"}, "takes no value"}),
    [](const auto& info) {
      // The words of the row, joined by blanks, name the test. Names must be unique within the
      // suite, so the same words cannot appear in two rows.
      std::string words;
      for (const std::string& word : info.param.words)
        words += word + " ";
      return kivo::test::caseName(words);
    });

} // namespace
} // namespace kivoftp

namespace kivoftp {
namespace {

TEST(CommandLine, ReadsTheShortFormsAndTheNewFlags) {
  auto mkdir = parseCommandLine({"mkdir", "-p", "ftp://h/a/b"});
  ASSERT_TRUE(mkdir) << mkdir.error();
  EXPECT_TRUE(mkdir->options.parents);
  auto shell = parseCommandLine({"-k", "shell", "ftp://h/"});
  ASSERT_TRUE(shell) << shell.error();
  EXPECT_TRUE(shell->options.keepGoing);
  auto json = parseCommandLine({"--json", "ls", "ftp://h/"});
  ASSERT_TRUE(json) << json.error();
  EXPECT_TRUE(json->options.json);
  auto traced = parseCommandLine({"--trace-file", "t.log", "pwd", "ftp://h/"});
  ASSERT_TRUE(traced) << traced.error();
  EXPECT_EQ(traced->options.traceFile, "t.log");
  // Naming a trace file also turns tracing on, although --trace was not given.
  EXPECT_TRUE(traced->options.trace);
  // Each of these words is a complete command line without a command.
  for (const char* word : {"-h", "--help", "--version"}) {
    auto alone = parseCommandLine({word});
    ASSERT_TRUE(alone) << word << ": " << alone.error();
    EXPECT_TRUE(alone->options.help || alone->options.version) << word;
  }
  // A lone dash is an argument and not an option, so it can stand where put expects the local
  // file.
  auto stdinPut = parseCommandLine({"put", "-", "ftp://h/x"});
  ASSERT_TRUE(stdinPut) << stdinPut.error();
  EXPECT_EQ(stdinPut->arguments, (std::vector<std::string>{"-", "ftp://h/x"}));
}

TEST(CommandLine, TakesThePathFormsOfTheNameCommands) {
  // Names can be given in the URL's path or as words after a directory URL. For mv this means
  // either a file URL with its new name or a directory URL with the old and the new name.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"rm", "ftp://h/a"},
                                                {"rm", "ftp://h/", "a", "b", "c"},
                                                {"rmdir", "ftp://h/d/"},
                                                {"mkdir", "ftp://h/d"},
                                                {"mv", "ftp://h/a", "b"},
                                                {"mv", "ftp://h/", "a", "b"}}) {
    auto parsed = parseCommandLine(words);
    // The message operands are evaluated only when the expectation fails, so error() is not called
    // on a successful result.
    EXPECT_TRUE(parsed) << words[0] << ": " << parsed.error();
  }
  // One argument too few and one too many: mv takes the URL and then one or two names.
  EXPECT_FALSE(parseCommandLine({"mv", "ftp://h/a"}));
  EXPECT_FALSE(parseCommandLine({"mv", "ftp://h/", "a", "b", "c"}));
}

// Takes a pointer to a member, so a test can pick the one flag to set; all others keep their
// defaults.
Options with(bool Options::*flag) {
  Options options;
  options.*flag = true;
  return options;
}

TEST(CommandLine, RefusesTheNewFlagsOnCommandsThatDoNotTakeThem) {
  // The check can be called without parsing. It returns the reason for a refusal, or an empty
  // string when the combination is allowed.
  EXPECT_EQ(checkCombinations("rm", with(&Options::parents)), "-p belongs to mkdir");
  EXPECT_EQ(checkCombinations("ls", with(&Options::keepGoing)), "-k belongs to shell");
  EXPECT_EQ(checkCombinations("pwd", with(&Options::json)),
            "--json belongs to ls, get, put, mget, mput and sync");
  // ls takes each of these flags alone, so the refusal can only come from the pair.
  Options both = with(&Options::json);
  both.raw = true;
  EXPECT_EQ(checkCombinations("ls", both), "--json and --raw exclude each other");
  EXPECT_EQ(checkCombinations("mget", with(&Options::json)), "");
}

} // namespace
} // namespace kivoftp

namespace kivoftp {
namespace {

// A usage error is one line: the tool escapes control characters in its messages, so a line
// end inside one would show as the two characters "\n".
TEST(CommandLine, EveryCommandsUsageErrorIsOneLine) {
  for (const CommandSpec& spec : commandTable()) {
    const std::string name(spec.name);
    std::vector<std::string> tooMany = {name};
    // Builds a list with one argument more than allowed. An unlimited command has no such list, so
    // nothing is added and it stays the bare name.
    tooMany.insert(tooMany.end(), spec.maxArguments == kUnlimited ? 0 : spec.maxArguments + 1,
                   "ftp://h/x");
    for (const auto& words : {std::vector<std::string>{name}, tooMany}) {
      // The command word is not counted as an argument. A command taking 2 to 3 arguments is tried
      // with 0 and 4; lists that fall within the limits, such as the bare name of a command that
      // needs none, are skipped because they give no usage error.
      if (words.size() - 1 >= spec.minArguments && words.size() - 1 <= spec.maxArguments) continue;
      auto parsed = parseCommandLine(words);
      ASSERT_FALSE(parsed) << name;
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(parsed.error().rfind("usage: kivoftp [options] " + name, 0), 0u) << parsed.error();
      EXPECT_EQ(parsed.error().find('\n'), std::string::npos) << parsed.error();
      EXPECT_EQ(escapeControls(parsed.error()).find("\\n"), std::string::npos)
          << escapeControls(parsed.error());
    }
  }
}

} // namespace
} // namespace kivoftp
