// IPv6 end to end against real servers on ::1 (pyftpdlib, and vsftpd with listen_ipv6=YES):
// files and listings over EPSV and EPRT in both engines, FEAT with UTF8 and MLSD, and a tree
// round trip through MPut and MGet, also over the pool. Over IPv4 ExtendedPassive sends EPSV to
// the same servers.
#include "interop/FtpDriver.h"
#include "interop/MultiFileServers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 253) & 0xFF);
  return bytes;
}

const char kFileName[] = "name with blanks; and \xC3\xBC.bin";

struct Case {
  ServerKind server;
  Engine engine;
  bool passive;
  bool ipv6;
};

std::string caseName(const testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  return serverName(c.server) + engineName(c.engine) + (c.passive ? "Passive" : "Active") +
         (c.ipv6 ? "Ipv6" : "Ipv4Epsv");
}

class ExtendedAgainstServer : public testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    const Case& c = GetParam();
    if (c.ipv6 && !hasIpv6Loopback())
      GTEST_SKIP() << "this machine has no IPv6 loopback address ::1";
    server_ = std::make_unique<RealServer>(c.server, c.ipv6);
    KIVO_START_SERVER_OR_SKIP(*server_);
    endpoint_ = server_->endpoint();
    driver_ = std::make_unique<FtpDriver>(c.engine);
    ASSERT_EQ(ftp().put_NegotiateFeatures(true), 0u);
    ASSERT_EQ(ftp().put_ExtendedPassive(!c.ipv6), 0u);
    ASSERT_EQ(driver_->login(endpoint_), 0u) << lastError();
    // The feature steps follow the logged-in reply.
    ASSERT_TRUE(driver_->pumpUntil([&] { return !busy(); }, 10000));
    ASSERT_EQ(ftp().put_Passive(c.passive), 0u);
    ASSERT_EQ(ftp().put_Type(ftpImage), 0u);
  }
  void TearDown() override {
    if (driver_) driver_->logout();
  }

  bool busy() {
    bool value = false;
    ftp().get_Busy(&value);
    return value;
  }
  bool feature(const std::string& name) {
    bool offered = false;
    ftp().HasFeature(name, &offered);
    return offered;
  }
  std::string lastError() const { return driver_->failureText(); }
  Ftp& ftp() { return driver_->ftp; }
  std::string remotePath(const std::string& name) const {
    const std::string& writable = endpoint_.writableDirectory;
    return (writable == "/" ? "" : writable) + "/" + name;
  }

  std::unique_ptr<RealServer> server_;
  FtpEndpoint endpoint_;
  std::unique_ptr<FtpDriver> driver_;
};

TEST_P(ExtendedAgainstServer, FeaturesOfTheLogin) {
  // vsftpd offers UTF8 only with utf8_filesystem=YES, which the fixture leaves off.
  const bool pyftpd = GetParam().server == ServerKind::Pyftpd;
  EXPECT_TRUE(feature("EPSV"));
  EXPECT_EQ(feature("UTF8"), pyftpd);
  bool utf8 = !pyftpd;
  ASSERT_EQ(ftp().get_Utf8Names(&utf8), 0u);
  EXPECT_EQ(utf8, pyftpd);
  EXPECT_EQ(feature("MLSD"), pyftpd);
  if (GetParam().ipv6) {
    std::string address;
    ftp().get_RemoteAddress(&address);
    EXPECT_EQ(address, "::1");
  }
}

// A file goes up and comes back equal, and the listing shows it with its exact size: by MLSD
// where the server offers it, else by LIST.
TEST_P(ExtendedAgainstServer, FileAndListingRoundTrip) {
  const std::string bytes = patterned(300000);
  const std::string remote = remotePath(kFileName);
  const Variant data(ByteArray(bytes.begin(), bytes.end()));
  ASSERT_EQ(driver_->run([&] { return ftp().Store(remote, data); }, {ftpStore}), 0u) << lastError();
  ByteArray back;
  Variant result = Variant::ref(back);
  ASSERT_EQ(driver_->run([&] { return ftp().Retrieve(remote, &result); }, {ftpRetrieve}), 0u)
      << lastError();
  EXPECT_EQ(std::string(back.begin(), back.end()) == bytes, true) << back.size() << " bytes back";

  const bool machine = feature("MLSD");
  const int32_t command = machine ? ftpMachineList : ftpList;
  ASSERT_EQ(driver_->run(
                [&] {
                  return machine ? ftp().MachineList(endpoint_.writableDirectory)
                                 : ftp().List(endpoint_.writableDirectory);
                },
                {command}),
            0u)
      << lastError();
  std::shared_ptr<ListEntries> listing;
  ASSERT_EQ(ftp().get_Listing(&listing), 0u);
  std::vector<std::shared_ptr<ListEntry>> entries;
  listing->get__NewEnum(&entries);
  bool found = false;
  for (const auto& entry : entries) {
    std::string name, type;
    int32_t size = 0;
    entry->get_Name(&name);
    entry->get_Type(&type);
    entry->get_Size(&size);
    if (name != kFileName) continue;
    found = true;
    EXPECT_EQ(type, "-");
    EXPECT_EQ(size, 300000);
    if (machine) {
      std::string stamp;
      entry->get_TimeStamp(&stamp);
      EXPECT_EQ(stamp.size() >= 19 && stamp[4] == '-' && stamp[10] == ' ', true) << stamp;
    }
  }
  EXPECT_TRUE(found) << "no entry named " << kFileName;
  EXPECT_TRUE(fs::exists(server_->local(kFileName)));
  ASSERT_EQ(driver_->run([&] { return ftp().Delete(remote); }, {ftpDelete}), 0u) << lastError();
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (ServerKind server : {ServerKind::Pyftpd, ServerKind::Vsftpd})
    for (Engine engine : {Engine::Blocking, Engine::EventDriven})
      for (bool passive : {true, false})
        cases.push_back(Case{server, engine, passive, true});
  for (ServerKind server : {ServerKind::Pyftpd, ServerKind::Vsftpd})
    for (Engine engine : {Engine::Blocking, Engine::EventDriven})
      cases.push_back(Case{server, engine, true, false});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Servers, ExtendedAgainstServer, testing::ValuesIn(allCases()), caseName);

/// A tree with blanks, ";" and UTF-8 in names, empty directories and three levels.
Tree ipv6Tree() {
  return {
      {"top; file.txt", "top level\n"},
      {"\xC3\xA9t\xC3\xA9.bin", patterned(70000)},
      {"empty", "/"},
      {"level1", "/"},
      {"level1/a b.txt", "second"},
      {"level1/level2", "/"},
      {"level1/level2/deep.bin", patterned(200000)},
  };
}

struct TreeCase {
  ServerKind server;
  int32_t parallel;
};

class Ipv6TreeRoundTrip : public testing::TestWithParam<TreeCase> {};

// MPut and MGet with WalkTree over IPv6, on the caller's session or a pool of them: the tree
// that comes back equals the one that went up.
TEST_P(Ipv6TreeRoundTrip, MPutThenMGetGivesTheSameTree) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address ::1";
  RealServer server(GetParam().server, true);
  KIVO_START_SERVER_OR_SKIP(server);
  const FtpEndpoint endpoint = server.endpoint();
  TemporaryDirectory local;
  writeTree(local / "up", ipv6Tree());
  FtpDriver driver(Engine::Blocking);
  Ftp& ftp = driver.ftp;
  ASSERT_EQ(ftp.put_NegotiateFeatures(true), 0u);
  ASSERT_EQ(driver.login(endpoint), 0u);
  ASSERT_EQ(ftp.put_Directory(endpoint.writableDirectory), 0u);
  ASSERT_EQ(ftp.put_Type(ftpImage), 0u);
  ASSERT_EQ(ftp.put_Parallel(GetParam().parallel), 0u);
  ASSERT_EQ(ftp.put_WalkTree(true), 0u);
  ASSERT_EQ(ftp.MakeDirectory("tree"), 0u);
  auto stored = std::make_shared<Strings>();
  auto upFailures = std::make_shared<Strings>();
  ASSERT_EQ(
      ftp.MPut(local / "up/*", "tree", Variant(ObjectPtr(stored)), Variant(ObjectPtr(upFailures))),
      0u);
  EXPECT_EQ(Lines(upFailures->begin(), upFailures->end()), Lines{});
  EXPECT_EQ(readTree(server.local("tree")), ipv6Tree());

  fs::create_directories(local / "down");
  auto fetched = std::make_shared<Strings>();
  auto downFailures = std::make_shared<Strings>();
  ASSERT_EQ(ftp.MGet("tree/*", local / "down", Variant(ObjectPtr(fetched)),
                     Variant(ObjectPtr(downFailures))),
            0u);
  EXPECT_EQ(Lines(downFailures->begin(), downFailures->end()), Lines{});
  int32_t count = 0;
  fetched->get_Count(&count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(readTree(local / "down"), ipv6Tree());
  driver.logout();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Ipv6TreeRoundTrip,
    testing::Values(TreeCase{ServerKind::Pyftpd, 1}, TreeCase{ServerKind::Pyftpd, 4},
                    TreeCase{ServerKind::Vsftpd, 1}, TreeCase{ServerKind::Vsftpd, 4}),
    [](const auto& info) {
      return serverName(info.param.server) + "Parallel" + std::to_string(info.param.parallel);
    });

} // namespace
} // namespace kivo::test
