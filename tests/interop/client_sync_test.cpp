// kivo::Client's sync against real servers (pyftpdlib, vsftpd), blocking and as a coroutine on
// the thread's loop, both ways: a first sync copies the tree, a second copies nothing, a dry run
// changes nothing, deleteExtra removes what the source lacks (and refuses an empty source), a
// failed action carries the server's reply, the host and the path, and a stop aborts the run.
#include "interop/ClientPeers.h"
#include "interop/TransferFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Relative path -> content ("/" for a directory).
using Files = std::map<std::string, std::string>;

const Files kTree = {
    {"top.txt", "top\n"},
    {"a", "/"},
    {"a/one.txt", "one\n"},
    {"a/b", "/"},
    {"a/b/big.bin", std::string(300000, 'b')},
};

constexpr int64_t kTreeBytes = 4 + 4 + 300000;

// Writes the tree below root; directories open to every user (vsftpd's writes in them).
void writeFiles(const fs::path& root, const Files& files) {
  fs::create_directories(root);
  fs::permissions(root, fs::perms::all);
  for (const auto& [name, content] : files) {
    if (content == "/") {
      fs::create_directories(root / name);
      fs::permissions(root / name, fs::perms::all);
      continue;
    }
    std::ofstream(root / name, std::ios::binary) << content;
    fs::permissions(root / name, fs::perms(0666));
  }
}

// The tree below root as writeFiles takes it (partial files of a cut run included).
Files readFiles(const fs::path& root) {
  Files files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      files[name] = "/";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    files[name] = text.str();
  }
  return files;
}

// An old time on every file, so that a copy's time is told from the original's.
void ageFiles(const fs::path& root) {
  const auto old =
      fs::file_time_type::clock::from_sys(sys_seconds(sys_days(2021y / May / 3) + hours(9)));
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) fs::last_write_time(entry.path(), old);
}

size_t countOf(const SyncReport& report, SyncItem::Kind kind) {
  return static_cast<size_t>(std::count_if(report.actions.begin(), report.actions.end(),
                                           [kind](const SyncItem& a) { return a.kind == kind; }));
}

std::string failuresOf(const SyncReport& report) {
  std::string text;
  for (const Error& e : report.failures)
    text += e.message() + "\n";
  return text;
}

class ClientSync : public ClientPeerTest {
protected:
  void SetUp() override {
    ClientPeerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    client_.emplace(options());
    const Result<void> r =
        call([&] { return client_->connect(); }, [&] { return client_->connectAsync(); });
    ASSERT_TRUE(r.ok()) << r.error().message();
  }

  Result<SyncReport> sync(const SyncRequest& request, const TransferOptions& options = {}) {
    return call([&] { return client_->sync(request, options); },
                [&] { return client_->syncAsync(request, options); });
  }

  /// The server's directory behind a remote path of the writable directory.
  fs::path onServer(const std::string& name) const { return serverRoot_ + dir_ + "/" + name; }
  fs::path local(const std::string& name) const { return fs::path(local_.path()) / name; }

  std::optional<Client> client_;
};

struct Way {
  const char* name;
  SyncDirection direction;
};

const Way kWays[] = {{"download", SyncDirection::Download}, {"upload", SyncDirection::Upload}};

// The source and target roots of a way, as local paths.
struct Roots {
  fs::path source;
  fs::path target;
};

TEST_P(ClientSync, FirstSyncCopiesTheTreeASecondCopiesNothing) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const std::string name = std::string(way.name) + "-tree";
    const bool down = way.direction == SyncDirection::Download;
    const Roots roots =
        down ? Roots{onServer(name), local(name)} : Roots{local(name), onServer(name)};
    writeFiles(roots.source, kTree);
    ageFiles(roots.source);
    if (down) fs::create_directories(roots.target);
    const SyncRequest request{
        .direction = way.direction, .localDirectory = local(name), .remoteDirectory = remote(name)};

    std::vector<Progress> seen;
    const TransferOptions watch{.progress = [&](const Progress& p) { seen.push_back(p); }};
    const Result<SyncReport> first = sync(request, watch);
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_TRUE(first->failures.empty()) << failuresOf(*first);
    EXPECT_EQ(first->copied, 3);
    EXPECT_EQ(first->bytes, kTreeBytes);
    EXPECT_EQ(countOf(*first, SyncItem::Kind::Copy), 3u);
    for (const SyncItem& item : first->actions)
      if (item.kind == SyncItem::Kind::Copy) {
        EXPECT_TRUE(item.done) << item.path;
        EXPECT_EQ(item.reason, "new") << item.path;
        EXPECT_GE(item.size, 0) << item.path;
      }
    EXPECT_EQ(readFiles(roots.target), kTree);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().done, kTreeBytes);
    ASSERT_TRUE(seen.back().total.has_value());
    EXPECT_EQ(*seen.back().total, kTreeBytes);
    for (size_t i = 1; i < seen.size(); ++i)
      EXPECT_GE(seen[i].done, seen[i - 1].done);

    const Result<SyncReport> second = sync(request);
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_EQ(second->copied, 0);
    EXPECT_EQ(second->bytes, 0);
    EXPECT_EQ(countOf(*second, SyncItem::Kind::Copy), 0u);
    EXPECT_EQ(second->unchanged, 3);

    // A dry run lists the copy of a new file and changes nothing.
    writeFiles(roots.source, {{"added.txt", "added\n"}});
    SyncRequest dry = request;
    dry.dryRun = true;
    const Result<SyncReport> plan = sync(dry);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    ASSERT_EQ(countOf(*plan, SyncItem::Kind::Copy), 1u);
    const auto added = std::find_if(plan->actions.begin(), plan->actions.end(),
                                    [](const SyncItem& a) { return a.path == "added.txt"; });
    ASSERT_NE(added, plan->actions.end());
    EXPECT_EQ(added->size, 6);
    EXPECT_FALSE(added->done);
    EXPECT_EQ(plan->copied, 0);
    EXPECT_FALSE(fs::exists(roots.target / "added.txt"));
  }
}

TEST_P(ClientSync, DeleteExtraRemovesWhatTheSourceLacks) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const std::string name = std::string(way.name) + "-delete";
    const bool down = way.direction == SyncDirection::Download;
    const Roots roots =
        down ? Roots{onServer(name), local(name)} : Roots{local(name), onServer(name)};
    writeFiles(roots.source, kTree);
    writeFiles(roots.target, {{"stale.txt", "stale\n"}, {"gone", "/"}, {"gone/old.txt", "old\n"}});
    SyncRequest request{
        .direction = way.direction, .localDirectory = local(name), .remoteDirectory = remote(name)};

    // Without deleteExtra what the source lacks stays.
    const Result<SyncReport> keep = sync(request);
    ASSERT_TRUE(keep.ok()) << keep.error().message();
    EXPECT_EQ(keep->deleted, 0);
    EXPECT_TRUE(fs::exists(roots.target / "stale.txt"));
    EXPECT_TRUE(fs::exists(roots.target / "gone/old.txt"));

    request.deleteExtra = true;
    const Result<SyncReport> removed = sync(request);
    ASSERT_TRUE(removed.ok()) << removed.error().message();
    EXPECT_TRUE(removed->failures.empty()) << failuresOf(*removed);
    EXPECT_EQ(removed->copied, 0);
    EXPECT_EQ(removed->deleted, 3); // stale.txt, gone/old.txt, gone
    EXPECT_EQ(countOf(*removed, SyncItem::Kind::DeleteFile), 2u);
    EXPECT_EQ(countOf(*removed, SyncItem::Kind::DeleteDirectory), 1u);
    EXPECT_EQ(readFiles(roots.target), kTree);

    // An empty source deletes nothing unless the caller says so.
    fs::remove_all(roots.source);
    writeFiles(roots.source, {});
    const Result<SyncReport> guarded = sync(request);
    ASSERT_FALSE(guarded.ok());
    EXPECT_EQ(guarded.error().code(), mrOperationRefused) << guarded.error().message();
    EXPECT_EQ(guarded.error().host, endpoint_.host);
    EXPECT_EQ(readFiles(roots.target), kTree);
  }
}

TEST_P(ClientSync, FailuresCarryTheReplyHostAndPath) {
  // A remote root that is not there fails the plan with the server's refusal.
  fs::create_directories(local("down"));
  const Result<SyncReport> missing =
      sync({.localDirectory = local("down"), .remoteDirectory = remote("no-such-dir")});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().replyCode, 550) << missing.error().message();
  EXPECT_EQ(missing.error().host, endpoint_.host);
  EXPECT_EQ(missing.error().path, remote("no-such-dir"));
  EXPECT_TRUE(readFiles(local("down")).empty());

  // Source files that vanish once the first copy has moved bytes fail their own copies, each
  // with the server's reply; the rest of the run goes on.
  writeFiles(onServer("vanishing"), {{"1.bin", std::string(100000, '1')},
                                     {"2.bin", std::string(100000, '2')},
                                     {"3.bin", std::string(100000, '3')}});
  bool removed = false;
  const TransferOptions remover{.progress = [&](const Progress&) {
    if (std::exchange(removed, true)) return;
    for (const char* file : {"1.bin", "2.bin", "3.bin"})
      fs::remove(onServer("vanishing") / file);
  }};
  const Result<SyncReport> r =
      sync({.localDirectory = local("down"), .remoteDirectory = remote("vanishing"), .parallel = 1},
           remover);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(removed);
  EXPECT_EQ(r->copied, 1);
  ASSERT_EQ(r->failures.size(), 2u) << failuresOf(*r);
  for (const Error& e : r->failures) {
    EXPECT_EQ(e.replyCode, 550) << e.message();
    EXPECT_EQ(e.replyText.substr(0, 3), "550");
    EXPECT_EQ(e.host, endpoint_.host);
    EXPECT_TRUE(e.path.starts_with(r->remoteRoot + "/")) << e.path;
    EXPECT_FALSE(fs::exists(local("down") / fs::path(e.path).filename())) << e.path;
  }
  size_t done = 0;
  for (const SyncItem& item : r->actions)
    if (item.done) ++done;
  EXPECT_EQ(done, 1u);
}

TEST_P(ClientSync, AStopAbortsTheRun) {
  writeFiles(onServer("big"), {{"small.txt", "small\n"}});
  writeRandomFile(onServer("big/huge.bin"), 64 * 1024 * 1024, 4);
  std::stop_source stop;
  const TransferOptions stopping{.progress =
                                     [&](const Progress& p) {
                                       if (p.done > 0) stop.request_stop();
                                     },
                                 .stop = stop.get_token()};
  const SyncRequest request{.localDirectory = local("big"), .remoteDirectory = remote("big")};
  fs::create_directories(local("big"));
  const Result<SyncReport> r = sync(request, stopping);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), mrAbort) << r.error().message();
  EXPECT_FALSE(fs::exists(local("big/huge.bin")));

  // The session goes on; stopped before it starts, nothing moves.
  const Result<SyncReport> again = sync(request, stopping);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code(), mrAbort);
  const Result<Reply> after =
      call([&] { return client_->command("NOOP"); }, [&] { return client_->commandAsync("NOOP"); });
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(after->code, 200);
}

INSTANTIATE_TEST_SUITE_P(Peers, ClientSync, clientCases(), caseName);

} // namespace
} // namespace kivo::test
