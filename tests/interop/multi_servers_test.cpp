// MPut and MGet against real servers (pyftpdlib and vsftpd): a three-level tree with empty
// directories and names with blanks and UTF-8 goes up and comes back equal byte for byte and name
// for name; how each server answers "LIST -R" and patterns, and what WalkTree makes of it; Get
// and Put by URL; an event-driven MPut.
#include "interop/FtpDriver.h"
#include "interop/MultiFileServers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

std::string randomBytes(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random());
  return bytes;
}

/// The tree that goes up and comes back: three levels below the top, two empty directories,
/// blanks and UTF-8 in names, text and binary content.
Tree sampleTree() {
  return {
      {"top file.txt", "top level\r\nwith CR LF\n"},
      {"\xC3\xBCn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9.bin", randomBytes(70000, 1)},
      {"empty one", "/"},
      {"level1", "/"},
      {"level1/a b.txt", "second level"},
      {"level1/level2", "/"},
      {"level1/level2/deep.bin", randomBytes(300000, 2)},
      {"level1/level2/empty two", "/"},
      {"level1/level2/level3", "/"},
      {"level1/level2/level3/deepest.txt", ""},
  };
}

struct ServerCase {
  ServerKind server;
  Engine engine;
};

std::string caseName(const testing::TestParamInfo<ServerCase>& info) {
  return serverName(info.param.server) + engineName(info.param.engine);
}

class MultiFileAgainstServer : public testing::TestWithParam<ServerCase> {
protected:
  void SetUp() override {
    server_ = std::make_unique<RealServer>(GetParam().server);
    KIVO_START_SERVER_OR_SKIP(*server_);
    endpoint_ = server_->endpoint();
    driver_ = std::make_unique<FtpDriver>(GetParam().engine);
    ASSERT_EQ(driver_->login(endpoint_), 0u) << lastError();
    ASSERT_EQ(ftp().put_Directory(endpoint_.writableDirectory), 0u) << lastError();
    ASSERT_EQ(ftp().put_Type(ftpImage), 0u);
  }
  void TearDown() override {
    if (driver_) driver_->logout();
  }

  std::string lastError() const { return driver_->failureText(); }
  Ftp& ftp() { return driver_->ftp; }
  /// The server's local directory of a remote one below the writable directory.
  std::string remote(const std::string& name) const { return server_->local(name); }
  std::string local(const std::string& name) const { return local_ / name; }

  /// Uploads the sample tree into the remote directory "tree"; true when all of it went up.
  void uploadSampleTree() {
    writeTree(local("up"), sampleTree());
    ASSERT_EQ(ftp().MakeDirectory("tree"), 0u) << lastError();
    auto stored = std::make_shared<Strings>();
    auto failures = std::make_shared<Strings>();
    ASSERT_EQ(ftp().MPut(local("up") + "/*", "tree", Variant(ObjectPtr(stored)),
                         Variant(ObjectPtr(failures))),
              0u)
        << lastError();
    EXPECT_EQ(Lines(failures->begin(), failures->end()), Lines{});
    int32_t count = 0;
    stored->get_Count(&count);
    EXPECT_EQ(count, 5) << "every file of the tree";
    ASSERT_EQ(readTree(remote("tree")), sampleTree());
  }

  using Lines = std::vector<std::string>;
  struct Outcome {
    Status status;
    Lines transferred;
    Lines failures;
  };
  Outcome mget(const std::string& source, const std::string& destination) {
    fs::create_directories(destination);
    auto transferred = std::make_shared<Strings>();
    auto failures = std::make_shared<Strings>();
    const Status status = ftp().MGet(source, destination, Variant(ObjectPtr(transferred)),
                                     Variant(ObjectPtr(failures)));
    return {status, Lines(transferred->begin(), transferred->end()),
            Lines(failures->begin(), failures->end())};
  }

  std::unique_ptr<RealServer> server_;
  FtpEndpoint endpoint_;
  TemporaryDirectory local_;
  std::unique_ptr<FtpDriver> driver_;
};

class TreeRoundTrip : public MultiFileAgainstServer {};

TEST_P(TreeRoundTrip, MPutThenMGetGivesTheSameTree) {
  uploadSampleTree();
  ASSERT_EQ(ftp().put_WalkTree(true), 0u);
  const Outcome back = mget("tree/*", local("down"));
  ASSERT_EQ(back.status, 0u) << lastError();
  EXPECT_EQ(back.failures, Lines{});
  EXPECT_EQ(back.transferred.size(), 5u);
  EXPECT_EQ(readTree(local("down")), sampleTree());
  std::string directory;
  ASSERT_EQ(ftp().get_Directory(&directory), 0u);
  EXPECT_EQ(directory, endpoint_.writableDirectory) << "the remote directory is restored";
}

TEST_P(TreeRoundTrip, PatternsAreMatchedWhereTheServerDoesNot) {
  uploadSampleTree();
  ASSERT_EQ(ftp().put_WalkTree(true), 0u);
  const Outcome text = mget("\"tree/level1/*.txt\" tree/*.bin", local("down"));
  ASSERT_EQ(text.status, 0u) << lastError();
  EXPECT_EQ(text.failures, Lines{});
  EXPECT_EQ(readTree(local("down")),
            (Tree{{"a b.txt", "second level"},
                  {"\xC3\xBCn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9.bin",
                   sampleTree().at("\xC3\xBCn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9.bin")}}));
}

TEST_P(TreeRoundTrip, WithoutWalkTreeTheServersDiffer) {
  uploadSampleTree();
  const Outcome plain = mget("tree/*", local("down"));
  if (GetParam().server == ServerKind::Pyftpd) {
    // pyftpdlib refuses "LIST -R": a failed listing fails the call, it matched nothing.
    EXPECT_EQ(plain.status, makeError(mrProtocol));
    EXPECT_EQ(lastError().rfind("Cannot list tree/*: 550 ", 0), 0u) << lastError();
    EXPECT_EQ(plain.failures, Lines{});
    EXPECT_EQ(readTree(local("down")), Tree{});
  } else {
    ASSERT_EQ(plain.status, 0u) << lastError();
    // vsftpd ignores "-R": the top level only, its directories made but not entered.
    EXPECT_EQ(plain.failures, Lines{});
    Tree top;
    for (const auto& [name, content] : sampleTree())
      if (name.find('/') == std::string::npos) top[name] = content;
    EXPECT_EQ(readTree(local("down")), top);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, TreeRoundTrip,
                         testing::Values(ServerCase{ServerKind::Pyftpd, Engine::Blocking},
                                         ServerCase{ServerKind::Vsftpd, Engine::Blocking}),
                         caseName);

// The sample tree with a directory of many small files beside it, so that the pool has work.
Tree poolTree() {
  Tree tree = sampleTree();
  tree["many"] = "/";
  for (int i = 0; i < 40; ++i)
    tree["many/f" + std::to_string(i) + ".txt"] =
        randomBytes(static_cast<size_t>(100 + i * 37), 10 + i);
  return tree;
}

class PoolRoundTrip : public MultiFileAgainstServer {
protected:
  Outcome mput(const std::string& source, const std::string& destination) {
    auto transferred = std::make_shared<Strings>();
    auto failures = std::make_shared<Strings>();
    const Status status = ftp().MPut(source, destination, Variant(ObjectPtr(transferred)),
                                     Variant(ObjectPtr(failures)));
    return {status, Lines(transferred->begin(), transferred->end()),
            Lines(failures->begin(), failures->end())};
  }
};

TEST_P(PoolRoundTrip, ATreeGoesUpAndComesBackOverThePoolWithTheTextsOfOneSession) {
  writeTree(local("up"), poolTree());
  ASSERT_EQ(ftp().put_WalkTree(true), 0u);
  ASSERT_EQ(ftp().MakeDirectory("single"), 0u) << lastError();
  ASSERT_EQ(ftp().MakeDirectory("pooled"), 0u) << lastError();
  const Outcome upOne = mput(local("up") + "/*", "single");
  ASSERT_EQ(ftp().put_Parallel(4), 0u);
  const Outcome upPool = mput(local("up") + "/*", "pooled");
  ASSERT_EQ(upPool.status, 0u) << lastError();
  EXPECT_EQ(upPool.failures, Lines{});
  EXPECT_EQ(upPool.transferred, upOne.transferred) << "the same texts in the same order";
  EXPECT_EQ(upPool.transferred.size(), 45u);
  EXPECT_EQ(readTree(remote("pooled")), poolTree());

  const Outcome downPool = mget("pooled/*", local("down pooled"));
  ASSERT_EQ(ftp().put_Parallel(1), 0u);
  const Outcome downOne = mget("pooled/*", local("down single"));
  ASSERT_EQ(downPool.status, 0u) << lastError();
  EXPECT_EQ(downPool.failures, Lines{});
  EXPECT_EQ(downPool.transferred, downOne.transferred) << "the same texts in the same order";
  EXPECT_EQ(readTree(local("down pooled")), poolTree());
  std::string directory;
  ASSERT_EQ(ftp().get_Directory(&directory), 0u);
  EXPECT_EQ(directory, endpoint_.writableDirectory) << "the remote directory is restored";
}

INSTANTIATE_TEST_SUITE_P(Servers, PoolRoundTrip,
                         testing::Values(ServerCase{ServerKind::Pyftpd, Engine::Blocking},
                                         ServerCase{ServerKind::Vsftpd, Engine::Blocking}),
                         caseName);

class UrlAgainstServer : public MultiFileAgainstServer {};

TEST_P(UrlAgainstServer, PutAndGetByUrl) {
  writeTree(local("up"), {{"url file.bin", randomBytes(50000, 3)}});
  const std::string base = "ftp://" + endpoint_.user + ":" + endpoint_.password + "@" +
                           endpoint_.host + ":" + std::to_string(endpoint_.port) + "/" +
                           endpoint_.writableDirectory.substr(1);
  const std::string folder = base.back() == '/' ? base : base + "/";
  ASSERT_EQ(ftp().Put(folder + "url file.bin", Variant(local("up/url file.bin"))), 0u)
      << lastError();
  ASSERT_EQ(ftp().Put(folder + "second", Variant(ByteArray{'2'})), 0u) << lastError();
  Variant target(local("back.bin"));
  ASSERT_EQ(ftp().Get(folder + "url file.bin", &target), 0u) << lastError();
  EXPECT_EQ(readTree(local_.path()).at("back.bin"), randomBytes(50000, 3));
  // A directory of more than one entry is listed, not downloaded.
  ASSERT_EQ(ftp().Get(folder), 0u) << lastError();
  std::shared_ptr<ListEntries> listing;
  ftp().get_Listing(&listing);
  int32_t count = 0;
  listing->get_Count(&count);
  EXPECT_EQ(count, 2);
  int32_t state = -1;
  ftp().get_State(&state);
  EXPECT_EQ(state, tcpClosed) << "Get and Put log out after success";
}

INSTANTIATE_TEST_SUITE_P(Servers, UrlAgainstServer,
                         testing::Values(ServerCase{ServerKind::Pyftpd, Engine::Blocking},
                                         ServerCase{ServerKind::Vsftpd, Engine::Blocking}),
                         caseName);

class EventDrivenMPut : public MultiFileAgainstServer {};

TEST_P(EventDrivenMPut, StartsTheStoreThatTheLoopCompletes) {
  writeTree(local("up"), {{"one.bin", randomBytes(200000, 4)}});
  auto stored = std::make_shared<Strings>();
  const Status status = driver_->run(
      [&] { return ftp().MPut(local("up") + "/*.bin", "", Variant(ObjectPtr(stored))); },
      {ftpStore});
  ASSERT_EQ(status, 0u) << lastError();
  EXPECT_EQ(Lines(stored->begin(), stored->end()), (Lines{local("up") + "/one.bin"}));
  EXPECT_EQ(readTree(remote("")).at("one.bin"), randomBytes(200000, 4));
}

INSTANTIATE_TEST_SUITE_P(Servers, EventDrivenMPut,
                         testing::Values(ServerCase{ServerKind::Pyftpd, Engine::EventDriven},
                                         ServerCase{ServerKind::Vsftpd, Engine::EventDriven}),
                         caseName);

} // namespace
} // namespace kivo::test
