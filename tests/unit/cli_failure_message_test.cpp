// The lines kivoftp prints for failures and the exit status each kind of failure gives.
#include "ExitCodes.h"
#include "FailureMessage.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <set>

namespace kivoftp {
namespace {

using kivo::makeError;

struct MessageCase {
  Failure failure;
  std::string message;
  ExitCode exitCode;
};

TEST(FailureMessage, NamesWhatFailedWhyAndTheCode) {
  const std::vector<MessageCase> cases = {
      {{Stage::Connect, "127.0.0.1:2121", makeError(kivo::mrConnectionRefused), "ignored"},
       "kivoftp: cannot connect to 127.0.0.1:2121: connection refused (error 10061)",
       kExitConnect},
      {{Stage::Connect, "nosuch.example:21", makeError(kivo::mrHostNotFound), ""},
       "kivoftp: cannot resolve nosuch.example:21: unknown host (error 11001)",
       kExitResolve},
      {{Stage::Connect, "proxy 127.0.0.1:1080", makeError(kivo::mrHostUnreachable), ""},
       "kivoftp: cannot connect to proxy 127.0.0.1:1080: no route to host (error 10065)",
       kExitConnect},
      {{Stage::Login, "127.0.0.1", makeError(kivo::mrProtocol), "530 Authentication failed\r\n"},
       "kivoftp: 127.0.0.1: login refused: 530 Authentication failed (error 11101)",
       kExitLogin},
      {{Stage::Login, "127.0.0.1:21", makeError(kivo::mrTimeout), ""},
       "kivoftp: 127.0.0.1:21: no answer in time (error 10060)",
       kExitConnect},
      {{Stage::Command, "pub/nosuch.txt", makeError(kivo::mrProtocol),
        "550 No such file or directory\r\n"},
       "kivoftp: pub/nosuch.txt: 550 No such file or directory (error 11101)",
       kExitRemote},
      {{Stage::Transfer, "big.iso", makeError(kivo::mrConnectionReset), ""},
       "kivoftp: big.iso: transfer cut: connection reset by the server (error 10054)",
       kExitIncomplete},
      {{Stage::Transfer, "f.bin", makeError(kivo::mrProtocol),
        "Download incomplete: 600 of 1000 bytes received"},
       "kivoftp: f.bin: Download incomplete: 600 of 1000 bytes received (error 11101)",
       kExitIncomplete},
      {{Stage::Transfer, "big.bin", makeError(kivo::mrProtocol),
        "426 Transfer aborted; 1441792 bytes transmitted.\r\n"},
       "kivoftp: big.bin: 426 Transfer aborted; 1441792 bytes transmitted. (error 11101)",
       kExitIncomplete},
      {{Stage::Transfer, "f.bin", makeError(kivo::mrProtocol), "Download incomplete: 1 of 2",
        kExitOk, false, "the partial download is kept in f.bin.part (1 bytes)"},
       "kivoftp: f.bin: Download incomplete: 1 of 2 (error 11101)\nkivoftp: the partial download "
       "is kept in f.bin.part (1 bytes)",
       kExitIncomplete},
      {{Stage::Transfer, "x", makeError(kivo::mrFile), ""},
       "kivoftp: x: An error occured while performing a File I/O operation. (error 11102)",
       kExitLocal},
      {{Stage::Local, "", 0, "cannot write nodir/x: No such file or directory"},
       "kivoftp: cannot write nodir/x: No such file or directory",
       kExitLocal},
      {{Stage::Transfer, "", 0, "1 file failed, 3 transferred", kExitSomeFiles},
       "kivoftp: 1 file failed, 3 transferred",
       kExitSomeFiles},
      {{Stage::Login, "127.0.0.1", makeError(kivo::mrNoSecurity),
        "The certificate's host name does not match"},
       "kivoftp: 127.0.0.1: The certificate's host name does not match (error 12022)",
       kExitTls},
      {{Stage::Command, "", makeError(kivo::mrProtocol), "500-first\r\n500 second\r\n"},
       "kivoftp: 500-first 500 second (error 11101)",
       kExitRemote},
  };
  for (const MessageCase& c : cases) {
    EXPECT_EQ(failureMessage(c.failure), c.message);
    EXPECT_EQ(exitCodeFor(c.failure), c.exitCode) << c.message;
  }
}

TEST(FailureMessage, EscapesWhatTheServerSentAndNeverBreaksTheLine) {
  Failure failure{Stage::Command, "evil\x1b]0;x\x07", makeError(kivo::mrProtocol),
                  "550 \x1b[2Jgone\r\nkivoftp: forged\r\n"};
  EXPECT_EQ(failureMessage(failure),
            "kivoftp: evil\\e]0;x\\x07: 550 \\e[2Jgone kivoftp: forged (error 11101)");
}

TEST(FailureMessage, FallsBackOnTheLibrarysTextForAnyStatus) {
  EXPECT_EQ(reasonText(makeError(kivo::mrBlocked), "").rfind("A method is currently blocking", 0),
            0u);
  EXPECT_EQ(reasonText(makeError(kivo::mrProtocol), "550 no\r\n"), "550 no");
  EXPECT_EQ(reasonText(0x80004005u, ""), "Unknown Error");
}

struct ExitCase {
  Stage stage;
  uint32_t code;
  ExitCode exitCode;
};

TEST(ExitCodes, EachKindOfFailureHasItsOwn) {
  const std::vector<ExitCase> cases = {
      {Stage::Connect, kivo::mrHostNotFound, kExitResolve},
      {Stage::Connect, kivo::mrTryAgain, kExitResolve},
      {Stage::Login, kivo::mrNoData, kExitResolve},
      {Stage::Connect, kivo::mrConnectionRefused, kExitConnect},
      {Stage::Login, kivo::mrTimeout, kExitConnect},
      {Stage::Transfer, kivo::mrTimeout, kExitConnect},
      {Stage::Command, kivo::mrSocks5ConnectionRefused, kExitConnect},
      {Stage::Login, kivo::mrProtocol, kExitLogin},
      {Stage::Login, kivo::mrAuthentication, kExitLogin},
      {Stage::Command, kivo::mrProtocol, kExitRemote},
      {Stage::Transfer, kivo::mrProtocol, kExitRemote},
      {Stage::Command, kivo::mrFile, kExitLocal},
      {Stage::Local, kivo::mrInvalidParam1, kExitLocal},
      {Stage::Transfer, kivo::mrConnectionReset, kExitIncomplete},
      {Stage::Transfer, kivo::mrConnectionAborted, kExitIncomplete},
      {Stage::Command, kivo::mrConnectionReset, kExitConnect},
      {Stage::Login, kivo::mrNoSecurity, kExitTls},
      {Stage::Transfer, kivo::mrNoCertificate, kExitTls},
      {Stage::Command, kivo::mrRemoteChanged, kExitVerify},
      {Stage::Command, kivo::mrVerifyFailed, kExitVerify},
      {Stage::Command, kivo::mrInvalidParam1, kExitFailure},
      {Stage::Command, kivo::mrBlocked, kExitFailure},
  };
  for (const ExitCase& c : cases)
    EXPECT_EQ(exitCodeFor(c.stage, makeError(c.code)), c.exitCode) << c.code;
  EXPECT_EQ(exitCodeFor(Stage::Command, 0), kExitOk);
}

TEST(ExitCodes, AreDocumentedOnceEachInOrder) {
  std::set<int> codes;
  int last = -1;
  for (const ExitCodeDoc& doc : exitCodeDocs()) {
    EXPECT_GT(static_cast<int>(doc.code), last);
    last = doc.code;
    EXPECT_FALSE(doc.meaning.empty());
    codes.insert(doc.code);
  }
  EXPECT_EQ(codes, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(MessageText, GivesTheLibrarysTextForAnyStatus) {
  EXPECT_EQ(kivo::MessageText(0), "");
  EXPECT_EQ(kivo::MessageText(makeError(kivo::mrConnectionRefused))
                .rfind("Connect method failed. No connection could be made", 0),
            0u);
  EXPECT_EQ(kivo::MessageText(makeError(kivo::mrHostNotFound))
                .rfind("Connect method failed. No such host is known.", 0),
            0u);
  EXPECT_EQ(kivo::MessageText(makeError(kivo::mrProtocol)), "A error occured in the protocol.");
  EXPECT_EQ(kivo::MessageText(makeError(kivo::mrCompile)), "Miscellaneous error.");
  EXPECT_EQ(kivo::MessageText(makeError(kivo::mrRemoteChanged)),
            "The file changed since the partial copy was made.");
  EXPECT_EQ(kivo::MessageText(makeError(kivo::mrVerifyFailed)),
            "The transferred file does not match the server's file.");
  EXPECT_EQ(kivo::MessageText(0x80004005u), "Unknown Error");
}

} // namespace
} // namespace kivoftp
