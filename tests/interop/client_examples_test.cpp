// The examples of the Client interface run against real servers: a download, a listing, TLS
// with a pinned fingerprint, and the mirror of a hundred files with eight sessions.
#include "interop/TransferFiles.h"

#include "support/ChildProcess.h"
#include "support/ServerFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// KIVO_EXAMPLES_DIR is a macro that must expand to something std::string can be built from, such
// as a string literal. The result is the path of the program to run.
std::string example(const std::string& name) {
  return std::string(KIVO_EXAMPLES_DIR) + "/" + name;
}

TEST(ClientExamples, RetrieveListAndMirror) {
  PyFtpdServer server;
  KIVO_START_SERVER_OR_SKIP(server);
  const FtpEndpoint e = server.endpoint();
  const std::string port = std::to_string(e.port);
  fs::create_directory(server.root() + "/tree");
  // Each file gets its own size and its own seed, so a mix-up between two files shows in the hash.
  // File 7 has 1000 + 37 * 7 = 1259 bytes, the number the listing is searched for below.
  for (int i = 0; i < 100; ++i)
    writeRandomFile(server.root() + "/tree/file" + std::to_string(i) + ".bin", 1000 + 37 * i, i);
  // The directory gives the listing an entry of type d. It also lies in the way of the mirror,
  // whose result is counted at the end.
  fs::create_directory(server.root() + "/tree/subdirectory");
  TemporaryDirectory local;

  const ProgramResult got = runProgram({example("client_retrieve"), e.host, e.user, e.password,
                                        "/tree/file7.bin", local / "one.bin", port});
  ASSERT_EQ(got.exitCode, 0) << got.errors;
  EXPECT_EQ(sha256(local / "one.bin"), sha256(server.root() + "/tree/file7.bin"));
  // A refused download must end with status 1 and an error that names the host, the remote path
  // and the server's 550.
  const ProgramResult missing = runProgram(
      {example("client_retrieve"), e.host, e.user, e.password, "/tree/none", local / "none", port});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.errors.find("127.0.0.1: /tree/none:"), std::string::npos) << missing.errors;
  EXPECT_NE(missing.errors.find("550"), std::string::npos) << missing.errors;

  const ProgramResult listed =
      runProgram({example("client_listing"), e.host, e.user, e.password, "/tree", port});
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_NE(listed.output.find("- 1259 file7.bin\n"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("d "), std::string::npos) << listed.output;

  fs::create_directory(local / "mirror");
  const ProgramResult mirrored = runProgram(
      {example("client_mirror"), e.host, e.user, e.password, "/tree", local / "mirror", port});
  ASSERT_EQ(mirrored.exitCode, 0) << mirrored.errors;
  size_t files = 0;
  // The loop walks the local copies, so it finds wrong content but cannot see a file that never
  // arrived. The count closes that gap: it must be exactly 100, and since the iterator also
  // returns directories, a copied "subdirectory" would make it 101.
  for (const fs::directory_entry& entry : fs::directory_iterator(local / "mirror")) {
    ++files;
    EXPECT_EQ(sha256(entry.path()),
              sha256(server.root() + "/tree/" + entry.path().filename().string()));
  }
  EXPECT_EQ(files, 100u);
}

TEST(ClientExamples, TlsChecksAndPins) {
  VsftpdServer server;
  VsftpdServer::Options tls;
  tls.tls = true;
  tls.tlsRequired = true;
  KIVO_START_SERVER_OR_SKIP(server, tls);
  const FtpEndpoint e = server.endpoint();
  const std::string port = std::to_string(e.port);
  // The self-made certificate is not among the system's roots: refused, whatever the pin.
  const ProgramResult refused =
      runProgram({example("client_tls"), e.host, e.user, e.password, "", port});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.errors.find("secure login failed: 127.0.0.1:"), std::string::npos)
      << refused.errors;
  // The fingerprint must be printed even though the login is refused, so that a user can read the
  // value to pin from a failed run.
  EXPECT_NE(refused.output.find("SHA-256 "), std::string::npos) << refused.output << refused.errors;
}

} // namespace
} // namespace kivo::test
