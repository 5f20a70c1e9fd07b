// Fixture of the URL and multi-file wire tests: the transfer fixture with the server side of
// listings, directory changes and uploads, and the two result collections.
#pragma once

#include "support/ScriptedDataFixture.h"

#include <kivoftp/Strings.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kivo::test {

using Lines = std::vector<std::string>;

/// A Unix listing line of a file (or, with directory, of a directory).
inline std::string unixLine(const std::string& name, size_t size = 3, bool directory = false) {
  return std::string(directory ? "drwxr-xr-x" : "-rw-r--r--") + " 1 u g " + std::to_string(size) +
         " Jan 01 12:00 " + name + "\r\n";
}

/// A result collection that also takes each file's details: "text | remote | local | code |
/// reason" per Add.
class DetailedStrings : public Strings, public FileDetails {
public:
  void Detail(const std::string& text, const FileDetail& detail) override {
    details.push_back(text + " | " + detail.remotePath + " | " + detail.localPath + " | " +
                      std::to_string(errorCode(detail.status)) + " | " + detail.reason);
  }
  std::vector<std::string> details;
};

class MultiFileWire : public TransferWire {
protected:
  void SetUp() override {
    TransferWire::SetUp();
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    startDirectory_ = here;
  }

  /// PASV, the listing command ("LIST" and the argument), then text on the data connection.
  ScriptedServer& scriptListing(ScriptedData& data, const std::string& argument,
                                const std::string& text) {
    return server.expect("PASV")
        .reply(data.passiveReply())
        .expect(argument.empty() ? "LIST" : "LIST " + argument)
        .step("accept", data.accept())
        .reply("150 Here comes the listing")
        .step("send", data.send(text))
        .step("close", data.close())
        .reply("226 Listing sent");
  }

  /// PASV and the listing command, refused once the data connection is open.
  ScriptedServer& scriptRefusedListing(ScriptedData& data, const std::string& argument,
                                       const std::string& refusal) {
    return server.expect("PASV")
        .reply(data.passiveReply())
        .expect(argument.empty() ? "LIST" : "LIST " + argument)
        .step("accept", data.accept())
        .reply(refusal)
        .step("close", data.close());
  }

  /// A download of name with the bytes in binary-safe form (SIZE answered).
  ScriptedServer& scriptDownload(ScriptedData& data, const std::string& name,
                                 const std::string& bytes) {
    return scriptPassiveDownload(data, name, bytes, "213 " + std::to_string(bytes.size()));
  }

  ScriptedServer& scriptPwd(const std::string& directory) {
    return server.expect("PWD").reply("257 \"" + directory + "\" is the current directory");
  }

  ScriptedServer& scriptCwd(const std::string& directory, bool accepted = true) {
    return server.expect("CWD " + directory)
        .reply(accepted ? "250 Directory changed" : "550 Failed to change directory");
  }

  /// The collections as Variant arguments.
  Variant transferredArgument() { return Variant(ObjectPtr(transferred)); }
  Variant errorsArgument() { return Variant(ObjectPtr(errors)); }

  static Lines texts(const Strings& strings) { return Lines(strings.begin(), strings.end()); }

  /// The names below the scratch directory (relative, sorted, directories ending in "/").
  Lines localTree() const {
    Lines names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
      names.push_back(std::filesystem::relative(entry.path(), dir_.path()).string() +
                      (entry.is_directory() && !entry.is_symlink() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
  }

  /// The process's current directory, which the operations must never move.
  std::string currentDirectory() const {
    char here[4096];
    return ::getcwd(here, sizeof here) ? here : "";
  }

  /// Logs the process's current directory at every event, to show it never moved.
  void watchCurrentDirectory() {
    log.onProgress = [this](int32_t, int32_t) {
      if (currentDirectory() != startDirectory_) directoryMoved_ = true;
    };
  }
  bool directoryMoved() const { return directoryMoved_ || currentDirectory() != startDirectory_; }

  /// At the first data progress of command, calls stop (AbortCommand or Abort) once.
  void stopAtFirstProgress(int32_t command, std::function<void()> stop) {
    log.onProgress = [command, stop, stopped = false](int32_t cmd, int32_t status) mutable {
      if (cmd != command || status != ftpInProgress || stopped) return;
      stopped = true;
      stop();
    };
  }

  /// Error events logged.
  size_t errorEvents() const {
    return static_cast<size_t>(
        std::count_if(log.events.begin(), log.events.end(),
                      [](const std::string& e) { return e.rfind("Error", 0) == 0; }));
  }

  std::shared_ptr<Strings> transferred = std::make_shared<Strings>();
  std::shared_ptr<Strings> errors = std::make_shared<Strings>();

private:
  std::string startDirectory_;
  bool directoryMoved_ = false;
};

} // namespace kivo::test
