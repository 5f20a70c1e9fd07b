// Fixture of the transfer wire tests: the wire session with a scratch directory and the server
// side of the usual passive download and upload.
#pragma once

#include "support/ChildProcess.h"
#include "support/ScriptedData.h"
#include "support/WireSession.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kivo::test {

/// Compares byte strings without printing them: sizes and the first differing offset.
inline testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
    ++at;
  return testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                     << ", first difference at offset " << at;
}

/// Runs a test body with the process's current directory set to dir.
class InDirectory {
public:
  explicit InDirectory(const std::string& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(previous_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

private:
  std::filesystem::path previous_;
};

class TransferWire : public WireSession {
protected:
  using WireSession::WireSession;

  void SetUp() override {
    WireSession::SetUp();
    ASSERT_FALSE(dir_.path().empty());
  }

  std::string path(const std::string& name) const { return dir_ / name; }
  void writeFile(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  std::string readFile(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

  /// SIZE (answered by sizeReply), PASV, RETR, then 150, the bytes, close and 226.
  ScriptedServer& scriptPassiveDownload(ScriptedData& data, const std::string& name,
                                        const std::string& bytes, const std::string& sizeReply) {
    return server.expect("SIZE " + name)
        .reply(sizeReply)
        .expect("PASV")
        .reply(data.passiveReply())
        .expect("RETR " + name)
        .step("accept", data.accept())
        .reply("150 Opening data connection")
        .step("send", data.send(bytes))
        .step("close", data.close())
        .reply("226 Transfer complete");
  }

  /// PASV and "STOR name", then 150, the bytes received into data and 226.
  ScriptedServer& scriptPassiveUpload(ScriptedData& data, const std::string& name) {
    return server.expect("PASV")
        .reply(data.passiveReply())
        .expect("STOR " + name)
        .step("accept", data.accept())
        .reply("150 Ok to send data")
        .step("receive", data.receiveAll())
        .reply("226 Transfer complete");
  }

  /// The lines received after the login.
  std::vector<std::string> commandsAfterLogin() const {
    std::vector<std::string> lines = server.received();
    lines.erase(lines.begin(), lines.begin() + 2);
    return lines;
  }

  /// The per-chunk events of one kind ("Progress " or "Progress64 ") for cmd: status
  /// ftpInProgress and no reply text; the counts that follow.
  std::vector<std::string> chunkEvents(const std::string& kind, int32_t cmd) const {
    std::vector<std::string> found;
    const std::string head = kind + std::to_string(cmd) + " 1  ";
    for (const std::string& event : log.events)
      if (event.rfind(head, 0) == 0) found.push_back(event.substr(head.size()));
    return found;
  }

  TemporaryDirectory dir_;
};

} // namespace kivo::test
