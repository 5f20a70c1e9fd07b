// MGet and MPut over a pool of extra sessions (Parallel above 1) on the wire: two sessions move
// two files at once while the texts, and each file's events, stay in the order the files were
// met; an extra login the server refuses (421 or 530) leaves the pool smaller; with every extra
// login refused the caller's own session moves the files; Abort stops the files in flight.
#include "wire/MultiFileWire.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace kivo::test {
namespace {

using Files = std::map<std::string, std::string>;

// What the pool's servers saw, shared between their threads and the test.
struct PoolSide {
  std::mutex mutex;
  std::set<std::string> started;
  std::set<std::string> done;
  Files stored;

  void note(std::set<std::string>& into, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    into.insert(name);
  }
  bool has(std::set<std::string>& in, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    return in.count(name) > 0;
  }
};

// Waits (on a server's thread) until holds() or the step time-out passes.
bool waitOn(ScriptContext& c, const std::function<bool()>& holds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until || c.stopping()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Reads the next line; it must begin with head, and the rest is returned in *rest.
std::string expectHead(ScriptContext& c, const std::string& head, std::string* rest) {
  std::string line;
  if (!c.readLine(&line, std::chrono::seconds(5))) return "no line arrived";
  if (line.rfind(head, 0) != 0) return "received \"" + line + "\"";
  *rest = line.substr(head.size());
  return {};
}

// Each line expected in turn (exactly), each answered with its reply.
std::string exchange(ScriptContext& c,
                     std::initializer_list<std::pair<std::string, std::string>> steps) {
  for (const auto& [line, reply] : steps) {
    std::string rest;
    if (std::string failure = expectHead(c, line, &rest); !failure.empty()) return failure;
    if (!rest.empty()) return "received \"" + line + rest + "\"";
    c.sendAll(reply + "\r\n");
  }
  return {};
}

// The exchanges of an extra session, as functions a server's step runs in turn.
struct PoolScript {
  PoolSide& side;

  /// The login and the change to the caller's directory /home.
  static std::string login(ScriptContext& c) {
    c.sendAll("220 ready\r\n");
    return exchange(c, {{"USER u", "331 pw"}, {"PASS p", "230 in"}, {"CWD /home", "250 ok"}});
  }

  /// A refused login: "421" at once (then the close), or "530" after PASS (then the session's
  /// next command is refused too).
  static std::string refuse(ScriptContext& c, bool atGreeting) {
    if (atGreeting) {
      c.sendAll("421 Too many connections, try again later\r\n");
      ::shutdown(c.control(), SHUT_RDWR);
      return {};
    }
    c.sendAll("220 ready\r\n");
    return exchange(c,
                    {{"USER u", "331 pw"},
                     {"PASS p", "530 Sorry, the maximum number of clients are already connected"},
                     {"CWD /home", "530 Please login with USER and PASS"}});
  }

  /// One download of any of files: SIZE, PASV, RETR; the bytes go out once ready(name) holds
  /// (with endless, bytes go out until the client closes the data connection).
  std::string download(ScriptContext& c, ScriptedData& data, const Files& files,
                       const std::function<bool(const std::string&)>& ready, bool endless = false) {
    std::string name;
    std::string ignored;
    if (std::string failure = expectHead(c, "SIZE ", &name); !failure.empty()) return failure;
    if (files.count(name) == 0) return "no such file " + name;
    c.sendAll("213 " + std::to_string(files.at(name).size()) + "\r\n");
    if (std::string failure = expectHead(c, "PASV", &ignored); !failure.empty()) return failure;
    c.sendAll(data.passiveReply() + "\r\n");
    if (std::string failure = expectHead(c, "RETR " + name, &ignored); !failure.empty())
      return failure;
    if (std::string failure = data.accept()(c); !failure.empty()) return failure;
    c.sendAll("150 go\r\n");
    side.note(side.started, name);
    if (!waitOn(c, [&] { return ready(name); })) return "the other transfer never came";
    if (endless) return data.sendUntilClosed(files.at(name))(c);
    if (std::string failure = data.send(files.at(name))(c); !failure.empty()) return failure;
    if (std::string failure = data.close()(c); !failure.empty()) return failure;
    c.sendAll("226 " + name + " sent\r\n");
    side.note(side.done, name);
    return {};
  }

  /// One upload of any name, answered once ready(name) holds; its bytes land in side.stored.
  std::string upload(ScriptContext& c, ScriptedData& data,
                     const std::function<bool(const std::string&)>& ready) {
    std::string ignored;
    std::string name;
    if (std::string failure = expectHead(c, "PASV", &ignored); !failure.empty()) return failure;
    c.sendAll(data.passiveReply() + "\r\n");
    if (std::string failure = expectHead(c, "STOR ", &name); !failure.empty()) return failure;
    if (std::string failure = data.accept()(c); !failure.empty()) return failure;
    c.sendAll("150 send\r\n");
    side.note(side.started, name);
    if (std::string failure = data.receiveAll()(c); !failure.empty()) return failure;
    {
      std::lock_guard<std::mutex> lock(side.mutex);
      side.stored[name] = data.received();
    }
    if (!waitOn(c, [&] { return ready(name); })) return "the other transfer never came";
    c.sendAll("226 stored\r\n");
    return {};
  }

  /// The end of a transfer that the client aborted: ABOR, the data connection's close, then
  /// 426 and 226.
  static std::string aborted(ScriptContext& c, ScriptedData& data) {
    std::string rest;
    if (std::string failure = expectHead(c, "ABOR", &rest); !failure.empty()) return failure;
    if (std::string failure = data.close()(c); !failure.empty()) return failure;
    c.sendAll("426 Transfer aborted\r\n226 ABOR successful\r\n");
    return {};
  }

  static std::string quit(ScriptContext& c) {
    std::string failure = exchange(c, {{"QUIT", "221 bye"}});
    ::shutdown(c.control(), SHUT_RDWR);
    return failure;
  }
};

class MultiPoolWire : public MultiFileWire {
protected:
  void SetUp() override {
    MultiFileWire::SetUp();
    ASSERT_EQ(ftp.put_Parallel(2), 0u);
  }

  /// Gives both extra servers the session that session(c, data) plays; the main script
  /// starts them at this step, once it has taken the caller's own connection.
  void scriptPool(const std::function<std::string(ScriptContext&, ScriptedData&)>& session) {
    for (auto [pool, poolData] : {std::pair{&first, &firstData}, std::pair{&second, &secondData}}) {
      ScriptedData* data = poolData;
      pool->step("session", [session, data](ScriptContext& c) { return session(c, *data); });
    }
    server.step("open the pool's servers", [this](ScriptContext&) {
      first.start();
      second.start();
      return std::string();
    });
  }

  /// The main session's side of an MGet of *.bin listing names.
  void scriptListingOf(ScriptedData& data, const Lines& names) {
    std::string listing;
    for (const std::string& name : names)
      listing += unixLine(name);
    scriptLogin();
    scriptPwd("/home");
    scriptListing(data, "*.bin", listing);
    scriptCwd("/home");
  }

  Status mget(const std::string& source) {
    return ftp.MGet(source, dir_.path(), transferredArgument(), errorsArgument());
  }

  void verifyAll() {
    server.verify();
    first.verify();
    second.verify();
  }

  /// The index of the first logged event that holds text (events.size() when none).
  size_t eventIndex(const std::string& text) const {
    for (size_t i = 0; i < log.events.size(); ++i)
      if (log.events[i].find(text) != std::string::npos) return i;
    return log.events.size();
  }

  PoolSide side;
  PoolScript script{side};
  ScriptedServer first{&server};
  ScriptedServer second{&server};
  ScriptedData firstData;
  ScriptedData secondData;
};

TEST_F(MultiPoolWire, TwoSessionsMoveTwoFilesAtOnceAndReportThemInTheirOrder) {
  const Files files = {{"a.bin", "AAA"}, {"b.bin", "BBBB"}};
  ScriptedData data;
  scriptListingOf(data, {"a.bin", "b.bin"});
  // b.bin ends first, and only while a.bin's transfer is open: the two run at once.
  auto ready = [this](const std::string& name) {
    return name == "b.bin" ? side.has(side.started, "a.bin") : side.has(side.done, "b.bin");
  };
  scriptPool([&, ready](ScriptContext& c, ScriptedData& poolData) {
    if (std::string failure = PoolScript::login(c); !failure.empty()) return failure;
    if (std::string failure = script.download(c, poolData, files, ready); !failure.empty())
      return failure;
    return PoolScript::quit(c);
  });
  startLoggedIn();
  ASSERT_EQ(mget("*.bin"), 0u);
  verifyAll();
  EXPECT_EQ(texts(*transferred), (Lines{"a.bin", "b.bin"})) << "in the order the files were met";
  EXPECT_EQ(texts(*errors), Lines{});
  EXPECT_EQ(readFile("a.bin"), "AAA");
  EXPECT_EQ(readFile("b.bin"), "BBBB");
  EXPECT_EQ(localTree(), (Lines{"a.bin", "b.bin"})) << "no temporary file is left";
  // Each file's events reach the caller's receivers whole and in the files' order.
  const std::string retrieve = std::to_string(ftpRetrieve);
  const size_t aEnd = eventIndex("Progress64 " + retrieve + " 0 226 a.bin");
  const size_t bEnd = eventIndex("Progress64 " + retrieve + " 0 226 b.bin");
  ASSERT_LT(bEnd, log.events.size());
  EXPECT_LT(aEnd, bEnd);
  EXPECT_EQ(chunkEvents("Progress64 ", ftpRetrieve), (Lines{"3 0 3 0", "4 0 4 0"}));
  EXPECT_EQ(errorEvents(), 0u);
}

// A listing that fails after the pool has taken a file: the file in flight ends and reports,
// and the call fails with the listing's refusal.
TEST_F(MultiPoolWire, AFailedListingFailsTheCallOnceTheFileInFlightHasEnded) {
  ScriptedData data;
  scriptListingOf(data, {"a.bin"});
  // The session that gets a.bin sends it only once the caller's next listing was refused; the
  // other one only logs in and out.
  scriptPool([this](ScriptContext& c, ScriptedData& poolData) -> std::string {
    if (std::string failure = PoolScript::login(c); !failure.empty()) return failure;
    std::string line;
    if (std::string failure = expectHead(c, "", &line); !failure.empty()) return failure;
    if (line == "QUIT") {
      c.sendAll("221 bye\r\n");
      ::shutdown(c.control(), SHUT_RDWR);
      return std::string();
    }
    if (line != "SIZE a.bin") return "received \"" + line + "\"";
    c.sendAll("213 3\r\n");
    if (std::string failure = exchange(c, {{"PASV", poolData.passiveReply()}}); !failure.empty())
      return failure;
    std::string ignored;
    if (std::string failure = expectHead(c, "RETR a.bin", &ignored); !failure.empty())
      return failure;
    if (std::string failure = poolData.accept()(c); !failure.empty()) return failure;
    c.sendAll("150 go\r\n");
    if (!waitOn(c, [this] { return side.has(side.done, "listing refused"); }))
      return "the listing never came";
    if (std::string failure = poolData.send("AAA")(c); !failure.empty()) return failure;
    if (std::string failure = poolData.close()(c); !failure.empty()) return failure;
    c.sendAll("226 a.bin sent\r\n");
    return PoolScript::quit(c);
  });
  scriptPwd("/home");
  scriptRefusedListing(data, "*.txt", "550 Permission denied");
  scriptCwd("/home");
  server.step("note", [this](ScriptContext&) {
    side.note(side.done, "listing refused");
    return std::string();
  });
  startLoggedIn();
  EXPECT_EQ(mget("*.bin *.txt"), makeError(mrProtocol));
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description, "Cannot list *.txt: 550 Permission denied\r\n");
  verifyAll();
  EXPECT_EQ(texts(*transferred), (Lines{"a.bin"}));
  EXPECT_EQ(texts(*errors), Lines{});
  EXPECT_EQ(readFile("a.bin"), "AAA");
}

// A file the server refuses to a session of the pool: its text, and its details with the
// server's reply.
TEST_F(MultiPoolWire, AFileRefusedToThePoolIsReportedWithTheServersReply) {
  ScriptedData data;
  scriptListingOf(data, {"a.bin", "b.bin"});
  auto detailed = std::make_shared<DetailedStrings>();
  std::atomic<int> opened{0};
  // Each session takes one file; once both transfers are open, the first sends its file and
  // the second refuses.
  scriptPool([&](ScriptContext& c, ScriptedData& poolData) -> std::string {
    if (std::string failure = PoolScript::login(c); !failure.empty()) return failure;
    std::string name;
    std::string ignored;
    if (std::string failure = expectHead(c, "SIZE ", &name); !failure.empty()) return failure;
    c.sendAll("213 3\r\n");
    if (std::string failure = exchange(c, {{"PASV", poolData.passiveReply()}}); !failure.empty())
      return failure;
    if (std::string failure = expectHead(c, "RETR " + name, &ignored); !failure.empty())
      return failure;
    const bool sends = opened.fetch_add(1) == 0;
    if (!waitOn(c, [&] { return opened.load() == 2; })) return "the other transfer never came";
    if (!sends) {
      c.sendAll("550 " + name + ": Permission denied\r\n");
      return PoolScript::quit(c);
    }
    if (std::string failure = poolData.accept()(c); !failure.empty()) return failure;
    c.sendAll("150 go\r\n");
    if (std::string failure = poolData.send("AAA")(c); !failure.empty()) return failure;
    if (std::string failure = poolData.close()(c); !failure.empty()) return failure;
    c.sendAll("226 sent\r\n");
    return PoolScript::quit(c);
  });
  startLoggedIn();
  EXPECT_EQ(ftp.MGet("*.bin", dir_.path(), transferredArgument(), Variant(ObjectPtr(detailed))),
            0u);
  verifyAll();
  const std::vector<std::string> details = detailed->details;
  ASSERT_EQ(details.size(), 1u);
  const std::string refused = details[0].rfind("\"a.bin\"", 0) == 0 ? "a.bin" : "b.bin";
  EXPECT_EQ(details[0], "\"" + refused + "\" Not Retrieved | " + refused + " | " + path(refused) +
                            " | 11101 | 550 " + refused + ": Permission denied\r\n");
  EXPECT_EQ(texts(*transferred), (Lines{refused == "a.bin" ? "b.bin" : "a.bin"}));
}

struct RefusalCase {
  const char* name;
  bool atGreeting; // 421 at once, else 530 after PASS
};

class RefusedExtraLogin : public MultiPoolWire, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedExtraLogin, LeavesThePoolSmallerAndTheOtherSessionMovesEveryFile) {
  const Files files = {{"a.bin", "A1"}, {"b.bin", "B22"}, {"c.bin", "C333"}};
  ScriptedData data;
  scriptListingOf(data, {"a.bin", "b.bin", "c.bin"});
  // Whichever extra session the server takes first moves the files; the other is refused.
  std::atomic<int> taken{0};
  scriptPool([&](ScriptContext& c, ScriptedData& poolData) {
    if (taken.fetch_add(1) == 1) return PoolScript::refuse(c, GetParam().atGreeting);
    if (std::string failure = PoolScript::login(c); !failure.empty()) return failure;
    for (int i = 0; i < 3; ++i)
      if (std::string failure =
              script.download(c, poolData, files, [](const std::string&) { return true; });
          !failure.empty())
        return failure;
    return PoolScript::quit(c);
  });
  startLoggedIn();
  ASSERT_EQ(mget("*.bin"), 0u);
  verifyAll();
  EXPECT_EQ(taken.load(), 2) << "both extra sessions tried to log in";
  EXPECT_EQ(texts(*transferred), (Lines{"a.bin", "b.bin", "c.bin"}));
  EXPECT_EQ(texts(*errors), Lines{});
  EXPECT_EQ(readFile("c.bin"), "C333");
  EXPECT_EQ(errorEvents(), 0u) << "the refusal is the pool's, not an error of the call";
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedExtraLogin,
                         testing::Values(RefusalCase{"Greeting421", true},
                                         RefusalCase{"Pass530", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MultiPoolWire, WithEveryExtraLoginRefusedTheCallersSessionMovesTheFiles) {
  ScriptedData data;
  scriptListingOf(data, {"a.bin", "b.bin"});
  scriptPool([](ScriptContext& c, ScriptedData&) { return PoolScript::refuse(c, true); });
  scriptDownload(data, "a.bin", "AA");
  scriptDownload(data, "b.bin", "BB");
  startLoggedIn();
  ASSERT_EQ(mget("*.bin"), 0u);
  verifyAll();
  EXPECT_EQ(texts(*transferred), (Lines{"a.bin", "b.bin"}));
  EXPECT_EQ(readFile("b.bin"), "BB");
}

TEST_F(MultiPoolWire, MPutStoresOverThePoolWithTheTextsInTheirOrder) {
  writeFile("one.txt", "first file");
  writeFile("two.txt", "second");
  scriptLogin();
  scriptPwd("/home");
  auto ready = [this](const std::string&) {
    return side.has(side.started, "one.txt") && side.has(side.started, "two.txt");
  };
  scriptPool([&, ready](ScriptContext& c, ScriptedData& poolData) {
    if (std::string failure = PoolScript::login(c); !failure.empty()) return failure;
    if (std::string failure = script.upload(c, poolData, ready); !failure.empty()) return failure;
    return PoolScript::quit(c);
  });
  startLoggedIn();
  ASSERT_EQ(ftp.MPut(path("*.txt"), "", transferredArgument(), errorsArgument()), 0u);
  verifyAll();
  EXPECT_EQ(texts(*transferred), (Lines{path("one.txt"), path("two.txt")}));
  EXPECT_EQ(texts(*errors), Lines{});
  EXPECT_EQ(side.stored, (Files{{"one.txt", "first file"}, {"two.txt", "second"}}));
}

// Calls stop at the first data moved by a transfer of the pool: both files are in flight then.
void stopAtFirstData(EventLog& log, std::function<void()> stop) {
  const std::string chunk = "Progress " + std::to_string(ftpRetrieve) + " 1  ";
  log.onProgress = [&log, chunk, stop, stopped = false](int32_t, int32_t) mutable {
    if (stopped || log.events.back().rfind(chunk, 0) != 0) return;
    stopped = true;
    stop();
  };
}

struct StopCase {
  const char* name;
  bool hard; // Abort, else AbortCommand
};

class StoppedPool : public MultiPoolWire, public testing::WithParamInterface<StopCase> {};

TEST_P(StoppedPool, EndsTheFilesInFlightAndStartsNoOther) {
  const bool hard = GetParam().hard;
  const std::string large = patternBytes(8 << 20);
  const Files files = {{"a.bin", large}, {"b.bin", large}, {"c.bin", large}};
  ScriptedData data;
  scriptListingOf(data, {"a.bin", "b.bin", "c.bin"});
  auto bothStarted = [this](const std::string&) {
    return side.has(side.started, "a.bin") && side.has(side.started, "b.bin");
  };
  scriptPool([&, bothStarted](ScriptContext& c, ScriptedData& poolData) {
    if (std::string failure = PoolScript::login(c); !failure.empty()) return failure;
    std::string failure = script.download(c, poolData, files, bothStarted, true);
    // After Abort the connections are gone; after AbortCommand each session goes on.
    if (hard || !failure.empty()) return failure;
    if (failure = PoolScript::aborted(c, poolData); !failure.empty()) return failure;
    return PoolScript::quit(c);
  });
  if (!hard) server.expect("NOOP").reply("200 ok");
  stopAtFirstData(log, [this, hard] {
    if (hard)
      ftp.Abort();
    else
      EXPECT_EQ(ftp.AbortCommand(), 0u);
  });
  startLoggedIn();
  EXPECT_EQ(mget("*.bin"), hard ? makeError(mrAbort) : 0u);
  if (!hard) {
    EXPECT_EQ(ftp.NoOperation(), 0u) << "the caller's session goes on";
  }
  verifyAll();
  EXPECT_EQ(texts(*transferred), Lines{});
  EXPECT_EQ(texts(*errors), (Lines{"\"a.bin\" Not Retrieved", "\"b.bin\" Not Retrieved"}));
  EXPECT_FALSE(side.has(side.started, "c.bin")) << "c.bin never started";
  EXPECT_EQ(localTree(), Lines{}) << "no partial file is left";
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedPool,
                         testing::Values(StopCase{"AbortCommand", false}, StopCase{"Abort", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParallelProperty, IsOneByDefaultAndKeptWithinItsRange) {
  Ftp ftp;
  int32_t parallel = 0;
  ASSERT_EQ(ftp.get_Parallel(&parallel), 0u);
  EXPECT_EQ(parallel, 1);
  for (auto [put, read] : {std::pair{3, 3}, std::pair{0, 1}, std::pair{-5, 1},
                           std::pair{Ftp::kMaxParallel + 1, Ftp::kMaxParallel}}) {
    ASSERT_EQ(ftp.put_Parallel(put), 0u);
    ftp.get_Parallel(&parallel);
    EXPECT_EQ(parallel, read) << put;
  }
}

} // namespace
} // namespace kivo::test
