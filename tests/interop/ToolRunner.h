// Runs the kivoftp tool for the interop tests: in a working directory of its own, in either
// engine, with standard input from a text when asked, and a scripted server's login.
#pragma once

#include "interop/FtpDriver.h"
#include "support/ChildProcess.h"
#include "support/ScriptedData.h"
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kivo::test {

/// The tool run in directory with the engine's options before words.
class ToolRunner {
public:
  ToolRunner(std::string directory, Engine engine)
      : directory_(std::move(directory)), engine_(engine) {}

  /// Runs kivoftp with words; input (when given) is its standard input, else /dev/null.
  ProgramResult operator()(const std::vector<std::string>& words,
                           const std::optional<std::string>& input = std::nullopt,
                           const std::vector<std::string>& environment = {}) const {
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     input ? "cd \"$0\" && exec \"$@\" <\"$KIVO_TOOL_INPUT\""
                                           : "cd \"$0\" && exec \"$@\"",
                                     directory_, KIVO_CLI_PATH};
    if (engine_ == Engine::EventDriven) argv.insert(argv.end(), {"--timeout", "0"});
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<std::string> env = environment;
    if (input) {
      const std::string inputFile = scratch_ / "input";
      writeTextFile(inputFile, *input, 0600);
      env.push_back("KIVO_TOOL_INPUT=" + inputFile);
    }
    const auto started = std::chrono::steady_clock::now();
    ProgramResult result = runProgram(argv, 30000, env);
    lastSeconds_ =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
  }

  /// How long the last run took.
  double lastSeconds() const { return lastSeconds_; }

private:
  std::string directory_;
  Engine engine_;
  TemporaryDirectory scratch_;
  mutable double lastSeconds_ = 0;
};

/// The engine's name for a parameterised case.
inline std::string engineCaseName(const testing::TestParamInfo<Engine>& info) {
  return engineName(info.param);
}

/// A pyftpdlib server and the tool run against it in a working directory of its own, in the
/// engine of the test's parameter, logged in with a password file.
class ToolAgainstPyftpd : public testing::TestWithParam<Engine> {
protected:
  void SetUp() override {
    KIVO_START_SERVER_OR_SKIP(server_);
    ASSERT_TRUE(writeTextFile(passwordFile(), server_.endpoint().password + "\n", 0600));
    std::filesystem::create_directories(work());
  }

  std::string passwordFile() const { return scratch_ / "password"; }
  std::string work() const { return scratch_ / "work"; }
  std::string url(const std::string& path = "") const {
    return "ftp://" + server_.endpoint().user + "@127.0.0.1:" + std::to_string(server_.port()) +
           "/" + path;
  }
  std::string remote(const std::string& name) const { return server_.root() + "/" + name; }
  std::string local(const std::string& name) const { return work() + "/" + name; }
  /// The tool with the password file and words; input, when given, is its standard input.
  ProgramResult kivoftp(std::vector<std::string> words,
                        const std::optional<std::string>& input = std::nullopt,
                        const std::vector<std::string>& environment = {}) const {
    words.insert(words.begin(), {"--password-file", passwordFile()});
    return tool_(words, input, environment);
  }

  PyFtpdServer server_;
  TemporaryDirectory scratch_;
  ToolRunner tool_{scratch_ / "work", GetParam()};
};

/// The server side of the tool's login as "u" with password "p", and of the FEAT the tool asks
/// after it (a server without features).
inline ScriptedServer& scriptToolLogin(ScriptedServer& server) {
  return server.reply("220 ready")
      .expect("USER u")
      .reply("331 pw")
      .expect("PASS p")
      .reply("230 in")
      .expect("FEAT")
      .reply("211 No features");
}

/// A binary download of name as the tool asks for it after the login (TYPE I, SIZE, PASV,
/// RETR): the data connection accepted and the 150 sent; the caller sends the bytes. An empty
/// sizeReply: no SIZE is asked (mget knows the size from its listing).
inline ScriptedServer& scriptToolDownloadOpened(ScriptedServer& server, ScriptedData& data,
                                                const std::string& name,
                                                const std::string& sizeReply) {
  server.expect("TYPE I").reply("200 binary");
  if (!sizeReply.empty()) server.expect("SIZE " + name).reply(sizeReply);
  return server.expect("PASV")
      .reply(data.passiveReply())
      .expect("RETR " + name)
      .step("accept", data.accept())
      .reply("150 opening");
}

/// Reads and drops lines until the client closes the connection; a QUIT is answered and the
/// connection closed, as servers do.
inline ScriptedServer::Step drainUntilClosed() {
  return [](ScriptContext& context) {
    std::string line;
    while (context.readLine(&line, std::chrono::milliseconds(20000))) {
      if (line != "QUIT") continue;
      context.sendAll("221 bye\r\n");
      ::shutdown(context.control(), SHUT_RDWR);
      break;
    }
    return std::string();
  };
}

} // namespace kivo::test
