// Named sites against pyftpdlib: a URL whose host names a [site] of the configuration file
// ($XDG_CONFIG_HOME/kivoftp/config) takes its settings, the command line's own win, a file
// that others could write is refused and one they can read that holds a password is warned
// of. Both engines.
#include "interop/ToolRunner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// The configuration lives under the scratch directory, and run() points XDG_CONFIG_HOME there, so
// the configuration of whoever runs the tests is not read. A test calls writeConfig before run().
class ToolSites : public ToolAgainstPyftpd {
protected:
  void SetUp() override {
    ToolAgainstPyftpd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(remote("photos"));
    ASSERT_TRUE(writeTextFile(remote("photos/cat.jpg"), "meow"));
    fs::create_directories(configHome() + "/kivoftp");
  }
  std::string configHome() const { return scratch_ / "config"; }
  std::string configFile() const { return configHome() + "/kivoftp/config"; }
  // The chmod sets the mode whatever the umask or an earlier file left: under umask 022 a file
  // created with 0622 would end up 0600, and the refusal test would have nothing to refuse.
  void writeConfig(const std::string& text, int mode = 0600) const {
    ASSERT_TRUE(writeTextFile(configFile(), text, mode));
    ::chmod(configFile().c_str(), static_cast<mode_t>(mode));
  }
  std::string backupSite(const std::string& more = "") const {
    return "[backup]\nhost = 127.0.0.1\nport = " + std::to_string(server_.port()) +
           "\nuser = " + server_.endpoint().user + "\npassword-file = " + passwordFile() + "\n" +
           more;
  }
  ProgramResult run(const std::vector<std::string>& words) const {
    return tool_(words, std::nullopt, {"XDG_CONFIG_HOME=" + configHome()});
  }
};

TEST_P(ToolSites, AUrlNamingASiteTakesItsSettings) {
  // The commands below give no user, port or password, so each login rests on the site alone.
  writeConfig("# the sites I use\n" + backupSite("parallel = 2\n"));
  auto listed = run({"ls", "ftp://backup/photos/"});
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_NE(listed.output.find(" cat.jpg\n"), std::string::npos) << listed.output;
  // The capitals show that a site's name matches in either case.
  auto got = run({"get", "ftp://BACKUP/photos/cat.jpg"});
  ASSERT_EQ(got.exitCode, 0) << got.errors << "parallel belongs to mget and mput alone";
  EXPECT_EQ(readTextFile(local("cat.jpg")), "meow");
  if (GetParam() == Engine::EventDriven) return; // mget runs on the blocking engine
  auto fetched = run({"mget", "ftp://backup/photos/", "*", "-d", "down"});
  ASSERT_EQ(fetched.exitCode, 0) << fetched.errors;
  EXPECT_EQ(readTextFile(local("down/cat.jpg")), "meow");
}

TEST_P(ToolSites, TheCommandLineWins) {
  const std::string refused = std::to_string(freeLocalPort());
  writeConfig("[backup]\nhost = 127.0.0.1\nport = " + refused +
              "\nuser = nobody\npassword-file = /nonexistent\n");
  // This failure proves that the site's settings are applied; without it the successes below would
  // say nothing about what overrides them.
  auto failing = run({"ls", "ftp://backup/photos/"});
  EXPECT_NE(failing.exitCode, 0) << "the site's own settings lead nowhere";
  const std::string port = std::to_string(server_.port());
  // Only the host still comes from the site: the URL replaces the port, the options the user and
  // the password file. The next run swaps the sources, with the port as an option and the user in
  // the URL.
  auto listed = run({"--user", server_.endpoint().user, "--password-file", passwordFile(), "ls",
                     "ftp://backup:" + port + "/photos/"});
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_NE(listed.output.find(" cat.jpg\n"), std::string::npos) << listed.output;
  auto byOption = run({"--port", port, "--password-file", passwordFile(), "ls",
                       "ftp://" + server_.endpoint().user + "@backup/photos/"});
  EXPECT_EQ(byOption.exitCode, 0) << byOption.errors;
}

TEST_P(ToolSites, AConfigurationOthersCanWriteIsRefused) {
  // 0622 lets group and others write but not read.
  writeConfig(backupSite(), 0622);
  auto refused = run({"ls", "ftp://backup/photos/"});
  EXPECT_EQ(refused.exitCode, 7);
  EXPECT_EQ(refused.errors, "kivoftp: " + configFile() +
                                " can be written by others (mode 0622), whose sites could send "
                                "your logins anywhere: not used; chmod go-w " +
                                configFile() + "\n");
  ::chmod(configFile().c_str(), 0644);
  // 0644 takes the write bits away and lets others read. The file holds only the path of a
  // password file, so there is no warning either.
  auto readable = run({"ls", "ftp://backup/photos/"});
  EXPECT_EQ(readable.exitCode, 0) << readable.errors << "it names no password";
  EXPECT_EQ(readable.errors, "");
}

// A site may hold the password itself; the command line's password file still wins, and a file
// others can read is used with a warning.
TEST_P(ToolSites, ASitesOwnPasswordLogsInAndAReadableFileIsWarnedOf) {
  // Here the password itself stands in the file, which is what makes the mode matter for reading.
  const std::string site = "[backup]\nhost = 127.0.0.1\nport = " + std::to_string(server_.port()) +
                           "\nuser = " + server_.endpoint().user + "\npassword = \"" +
                           server_.endpoint().password + "\"\nretry = 2\nlimit-rate = 10M\n";
  writeConfig(site);
  auto listed = run({"ls", "ftp://backup/photos/"});
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  // writeConfig used its default 0600, so the password causes no warning.
  EXPECT_EQ(listed.errors, "");
  EXPECT_NE(listed.output.find(" cat.jpg\n"), std::string::npos) << listed.output;

  ASSERT_TRUE(writeTextFile(scratch_ / "wrong", "not it\n", 0600));
  // With the site's password the listing would succeed, so the failed login shows which one was
  // sent.
  auto overridden = run({"--password-file", scratch_ / "wrong", "ls", "ftp://backup/photos/"});
  EXPECT_EQ(overridden.exitCode, 5) << overridden.errors << "the command line's password is sent";

  writeConfig(site, 0644);
  auto warned = run({"ls", "ftp://backup/photos/"});
  EXPECT_EQ(warned.exitCode, 0) << warned.errors;
  // Comparing the whole text shows that the warning is printed once and nothing else goes wrong.
  EXPECT_EQ(warned.errors, "kivoftp: warning: " + configFile() +
                               " can be read by others (mode 0644) and names a password: chmod "
                               "go-r " +
                               configFile() + "\n");
}

TEST_P(ToolSites, AMistakeNamesTheFileAndTheLine) {
  // The URL below does not name the site, yet the bad key still stops the run: the file is checked
  // before its sites are needed.
  writeConfig(backupSite("prot = p\n"));
  auto refused = run({"ls", url("photos/")});
  EXPECT_EQ(refused.exitCode, 2);
  // Only the start is compared, so the list of keys may grow after "host".
  EXPECT_EQ(
      refused.errors.rfind("kivoftp: " + configFile() + ":6: unknown key 'prot' (keys: host, ", 0),
      0u)
      << refused.errors;
  writeConfig(backupSite());
  // The password file has to be given here, because [backup] lends its settings only to a URL that
  // names it.
  auto other = run({"--password-file", passwordFile(), "ls", url("photos/")});
  EXPECT_EQ(other.exitCode, 0) << other.errors << "a host that names no site is a host";
}

INSTANTIATE_TEST_SUITE_P(Engines, ToolSites, testing::Values(Engine::Blocking, Engine::EventDriven),
                         engineCaseName);

} // namespace
} // namespace kivo::test
