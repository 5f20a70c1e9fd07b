// No password, account or proxy password is left behind in freed memory: this binary replaces
// the global deallocation functions (every form of operator delete, and OpenSSL's free through
// its allocator hooks) with ones that look into each block freed on the test's thread before
// it goes. Each case logs in (directly, through SOCKS5, through an FTP-level proxy, with a hash
// login, under TLS, with an account, or with a pool of extra sessions), moves data, logs out and
// destroys the object; no freed block may have held one of the secrets, short ones (inside a
// string's inline buffer) and long ones, with the trace on and off, in both engines.
#include "interop/FtpDriver.h"

#include "support/ScriptedServer.h"

#include <kivoftp/Secret.h>

#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <execinfo.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace kivo::test {
namespace {

// The scanner: fixed storage only, since it runs inside the deallocation functions.
constexpr size_t kMaxSecrets = 4;
constexpr size_t kMaxSecretSize = 128;
constexpr int kMaxHits = 4;
constexpr int kFrames = 24;

struct Scanner {
  std::atomic<bool> armed{false};
  std::thread::id thread;
  std::array<std::array<char, kMaxSecretSize>, kMaxSecrets> secrets{};
  std::array<size_t, kMaxSecrets> sizes{};
  size_t count = 0;
  std::atomic<int> hits{0};
  std::array<std::array<void*, kFrames>, kMaxHits> frames{};
  std::array<int, kMaxHits> depths{};
};

Scanner& scanner() {
  static Scanner instance;
  return instance;
}

thread_local bool inScan = false;

void inspect(const void* block, size_t size) {
  Scanner& s = scanner();
  if (block == nullptr || !s.armed.load(std::memory_order_acquire) || inScan ||
      std::this_thread::get_id() != s.thread)
    return;
  inScan = true;
  for (size_t i = 0; i < s.count; ++i) {
    if (memmem(block, size, s.secrets[i].data(), s.sizes[i]) == nullptr) continue;
    const int hit = s.hits.fetch_add(1);
    if (hit < kMaxHits) s.depths[hit] = backtrace(s.frames[hit].data(), kFrames);
    break;
  }
  inScan = false;
}

void inspectHeapBlock(void* block) {
  if (block != nullptr) inspect(block, malloc_usable_size(block));
}

// A block handed out blank: what it shows when freed was written into it since, not left in
// the memory by an earlier owner (the test's own copies of a secret, say).
void* acquire(size_t size, size_t alignment) {
  void* block = nullptr;
  if (alignment == 0)
    block = std::malloc(size == 0 ? 1 : size);
  else if (posix_memalign(&block, std::max(sizeof(void*), alignment), size == 0 ? 1 : size) != 0)
    block = nullptr;
  if (block != nullptr) std::memset(block, 0, malloc_usable_size(block));
  return block;
}

void release(void* block) {
  inspectHeapBlock(block);
  std::free(block);
}

void* openSslMalloc(size_t size, const char*, int) {
  return acquire(size, 0);
}
void* openSslRealloc(void* block, size_t size, const char*, int) {
  // A block that moves is freed with its old bytes: it is looked into first.
  if (block == nullptr) return acquire(size, 0);
  void* moved = acquire(size, 0);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, std::min(size, malloc_usable_size(block)));
  inspectHeapBlock(block);
  std::free(block);
  return moved;
}
void openSslFree(void* block, const char*, int) {
  inspectHeapBlock(block);
  std::free(block);
}

// Before anything allocates through OpenSSL, and with backtrace's own library loaded.
const bool kHooked = [] {
  void* frame[1];
  backtrace(frame, 1);
  return CRYPTO_set_mem_functions(openSslMalloc, openSslRealloc, openSslFree) == 1;
}();

// Arms the scanner with secrets for its lifetime.
class FreedBlockWatch {
public:
  explicit FreedBlockWatch(const std::vector<std::string>& secrets) {
    Scanner& s = scanner();
    s.count = 0;
    for (const std::string& secret : secrets) {
      if (secret.empty() || s.count == kMaxSecrets || secret.size() > kMaxSecretSize) continue;
      std::memcpy(s.secrets[s.count].data(), secret.data(), secret.size());
      s.sizes[s.count++] = secret.size();
    }
    s.hits = 0;
    s.thread = std::this_thread::get_id();
    s.armed.store(true, std::memory_order_release);
  }
  ~FreedBlockWatch() { disarm(); }
  FreedBlockWatch(const FreedBlockWatch&) = delete;
  FreedBlockWatch& operator=(const FreedBlockWatch&) = delete;

  void disarm() { scanner().armed.store(false, std::memory_order_release); }

  int hits() const { return scanner().hits.load(); }
  /// Where the first blocks holding a secret were freed.
  std::string where() const {
    const Scanner& s = scanner();
    std::string text;
    for (int hit = 0; hit < std::min(hits(), kMaxHits); ++hit) {
      text += "\nfreed at:";
      char** names = backtrace_symbols(s.frames[hit].data(), s.depths[hit]);
      for (int i = 0; names != nullptr && i < s.depths[hit]; ++i)
        text += std::string("\n  ") + names[i];
      std::free(names);
    }
    return text;
  }
};

} // namespace
} // namespace kivo::test

// The global deallocation functions, every form, with the allocation functions they pair with.
void* operator new(size_t size) {
  if (void* block = kivo::test::acquire(size, 0)) return block;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  return ::operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return kivo::test::acquire(size, 0);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return kivo::test::acquire(size, 0);
}
void* operator new(size_t size, std::align_val_t alignment) {
  if (void* block = kivo::test::acquire(size, static_cast<size_t>(alignment))) return block;
  throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return ::operator new(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return kivo::test::acquire(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, alignment, tag);
}

void operator delete(void* block) noexcept {
  kivo::test::release(block);
}
void operator delete[](void* block) noexcept {
  kivo::test::release(block);
}
void operator delete(void* block, size_t) noexcept {
  kivo::test::release(block);
}
void operator delete[](void* block, size_t) noexcept {
  kivo::test::release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  kivo::test::release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  kivo::test::release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  kivo::test::release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  kivo::test::release(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
  kivo::test::release(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
  kivo::test::release(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  kivo::test::release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  kivo::test::release(block);
}

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// How the session reaches the server and what it logs in with.
enum class Route { Direct, Account, Socks5, FtpProxy, HashLogin, Tls, Pool, UserCommand };

struct Case {
  const char* name;
  Route route;
  bool longSecrets;
  bool trace;
};

// A secret of the test's own: wiped before its memory goes, so that only the library's copies
// can show.
struct TestSecret {
  explicit TestSecret(std::string value) : text(std::move(value)) {}
  ~TestSecret() { OPENSSL_cleanse(text.data(), text.size()); }
  TestSecret(const TestSecret&) = delete;
  TestSecret& operator=(const TestSecret&) = delete;
  std::string text;
};

// Short secrets fit std::string's inline buffer even with "PASS " and CR LF around them.
std::string secretFor(const char* kind, bool longSecret) {
  const std::string head = std::string(kind) + "-7q";
  return longSecret ? head + "Long-Secret-Text-Well-Past-Any-Inline-Buffer-93" : head + "Zx";
}

const std::string kSocksUser = "socks-user";

class SecretWipe : public testing::TestWithParam<std::tuple<Engine, Case>> {
protected:
  Engine engine() const { return std::get<0>(GetParam()); }
  const Case& theCase() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    ASSERT_TRUE(kHooked) << "OpenSSL allocated before its allocator hooks were set";
    if (theCase().route == Route::Pool && engine() == Engine::EventDriven)
      GTEST_SKIP() << "extra sessions serve blocking MGet only";
  }

  std::string tracePath() const { return scratch_ / "trace.txt"; }

  /// Runs the case with the scanner armed from before the object is made until it is gone.
  void runArmed(const std::vector<std::string>& secrets, const std::function<void(FtpDriver&)>& use,
                const std::function<void(FtpDriver&)>& configure = {}) {
    FreedBlockWatch watch(secrets);
    {
      auto driver = std::make_unique<FtpDriver>(engine());
      if (configure) configure(*driver);
      if (theCase().trace) {
        ASSERT_EQ(driver->ftp.Trace(Variant(tracePath()), true, true, "> ", "< "), 0u);
      }
      use(*driver);
      driver->logout();
    }
    watch.disarm();
    EXPECT_EQ(watch.hits(), 0) << watch.where();
    if (!theCase().trace) return;
    std::ifstream in(tracePath());
    const std::string traced((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(traced.find("PASS ****"), std::string::npos) << traced;
    for (const std::string& secret : secrets)
      EXPECT_EQ(traced.find(secret), std::string::npos) << traced;
  }

  TemporaryDirectory scratch_;
};

TEST_P(SecretWipe, NoFreedBlockHoldsASecret) {
  const Case& c = theCase();
  const TestSecret password(secretFor("Pw", c.longSecrets));
  const TestSecret proxyPassword(secretFor("Px", c.longSecrets));
  const TestSecret account(secretFor("Ac", c.longSecrets));

  // The application's own PASS command line (Command), made before anything is watched.
  const TestSecret commandLine("PASS " + password.text);
  if (c.route == Route::Account || c.route == Route::FtpProxy || c.route == Route::HashLogin ||
      c.route == Route::UserCommand) {
    // A scripted server: its own thread's frees are not looked into, and it goes after the
    // scanner has stopped.
    ScriptedServer server;
    const std::string pass = c.route == Route::HashLogin ? "" : "PASS " + password.text;
    server.reply("220 ready");
    if (c.route == Route::FtpProxy) {
      server.expect("USER proxy-user").reply("331 proxy password");
      server.expect("PASS " + proxyPassword.text).reply("230 proxy ok");
      server.step("user at host", [](ScriptContext& context) -> std::string {
        std::string line;
        if (!context.readLine(&line, std::chrono::seconds(5))) return "no USER arrived";
        if (line.rfind("USER u@127.0.0.1", 0) != 0) return "received \"" + line + "\"";
        context.sendAll("331 password\r\n");
        return {};
      });
    } else {
      server.expect("USER u").reply("331 password");
    }
    server.step("password", [pass](ScriptContext& context) -> std::string {
      std::string line;
      if (!context.readLine(&line, std::chrono::seconds(5))) return "no PASS arrived";
      if (line.rfind("PASS ", 0) != 0 || (!pass.empty() && line != pass))
        return "received \"" + line.substr(0, 4) + "...\"";
      return {};
    });
    if (c.route == Route::Account) {
      server.reply("332 account").expect("ACCT " + account.text);
    }
    server.reply("230 in");
    if (c.route == Route::UserCommand) server.expect(commandLine.text).reply("202 not needed");
    server.expect("NOOP").reply("200 ok").expect("QUIT").reply("221 bye").close();
    server.start();
    runArmed(
        {password.text, proxyPassword.text, account.text},
        [&](FtpDriver& d) {
          ASSERT_EQ(d.run(
                        [&] {
                          return d.ftp.Login("127.0.0.1", "u", password.text, account.text,
                                             server.port());
                        },
                        {ftpPassword, ftpAccount}),
                    0u)
              << d.failureText();
          if (c.route == Route::UserCommand) {
            Variant reply = std::string();
            ASSERT_EQ(
                d.run([&] { return d.ftp.Command(commandLine.text, &reply); }, {ftpUserCommand}),
                0u)
                << d.failureText();
          }
          ASSERT_EQ(d.run([&] { return d.ftp.NoOperation(); }, {ftpNoOperation}), 0u);
        },
        [&](FtpDriver& d) {
          if (c.route == Route::HashLogin) {
            ASSERT_EQ(d.ftp.put_Authentication(atHashLogin), 0u);
          }
          if (c.route == Route::FtpProxy) {
            ASSERT_EQ(d.ftp.put_ProxyType(ftpProxyUserLogin), 0u);
            ASSERT_EQ(d.ftp.put_ProxyHost("127.0.0.1"), 0u);
            ASSERT_EQ(d.ftp.put_ProxyPort(server.port()), 0u);
            ASSERT_EQ(d.ftp.put_ProxyUsername("proxy-user"), 0u);
            ASSERT_EQ(d.ftp.put_ProxyPassword(proxyPassword.text), 0u);
          }
        });
    server.verify();
    return;
  }

  PyFtpdServer server;
  PyFtpdServer::Options options;
  options.password = password.text;
  options.tls = c.route == Route::Tls;
  KIVO_START_SERVER_OR_SKIP(server, options);
  const FtpEndpoint endpoint = server.endpoint();
  MicrosocksServer socks;
  if (c.route == Route::Socks5) KIVO_START_SERVER_OR_SKIP(socks, kSocksUser, proxyPassword.text);
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
    std::ofstream(fs::path(server.root()) / name) << "content of " << name;
  const std::string into = scratch_ / "into";
  fs::create_directories(into);

  runArmed(
      {password.text, proxyPassword.text},
      [&](FtpDriver& d) {
        ASSERT_EQ(d.login(endpoint), 0u) << d.failureText();
        if (c.route == Route::Pool) {
          ASSERT_EQ(d.ftp.put_Parallel(2), 0u);
          ASSERT_EQ(d.ftp.put_WalkTree(true), 0u); // pyftpdlib lists no patterns
          ASSERT_EQ(d.ftp.MGet("*.txt", into), 0u) << d.failureText();
          EXPECT_TRUE(fs::exists(fs::path(into) / "d.txt"));
          return;
        }
        ASSERT_EQ(d.run([&] { return d.ftp.NameList(""); }, {ftpNameList}), 0u) << d.failureText();
      },
      [&](FtpDriver& d) {
        if (c.route == Route::Tls) {
          ASSERT_EQ(d.ftp.put_Authentication(atExplicitControl | atSecureData), 0u);
          ASSERT_EQ(d.ftp.put_CaFile(server.certificateFile()), 0u);
        }
        if (c.route == Route::Socks5) {
          ASSERT_EQ(d.ftp.put_ProxyType(ftpProxySocks5), 0u);
          ASSERT_EQ(d.ftp.put_ProxyHost("127.0.0.1"), 0u);
          ASSERT_EQ(d.ftp.put_ProxyPort(socks.port()), 0u);
          ASSERT_EQ(d.ftp.put_ProxyUsername(kSocksUser), 0u);
          ASSERT_EQ(d.ftp.put_ProxyPassword(proxyPassword.text), 0u);
        }
      });
}

// The public type on its own: grown a byte at a time past several buffers, replaced, moved,
// copied and emptied, it leaves no freed block holding its bytes.
TEST(PublicSecret, EveryBufferItHeldIsWipedBeforeItIsFreed) {
  const TestSecret text(secretFor("Sc", true));
  // Made before the watch and freed after it: the test's own copy does not count.
  const std::vector<std::string> secrets{text.text};
  FreedBlockWatch watch(secrets);
  {
    Secret grown;
    for (char c : text.text)
      grown.push_back(c);
    EXPECT_EQ(grown.view(), text.text);
    Secret moved = std::move(grown);
    EXPECT_TRUE(grown.empty());
    Secret copied = moved.copy();
    moved.assign("other");
    EXPECT_EQ(copied.view(), text.text);
    copied.wipe();
    EXPECT_TRUE(copied.empty());
    copied.append(text.text);
    copied.reserve(4 * text.text.size());
    EXPECT_EQ(copied.view(), text.text);
  }
  watch.disarm();
  EXPECT_EQ(watch.hits(), 0) << watch.where();
}

const Case kCases[] = {
    {"Direct", Route::Direct, false, false},
    {"DirectLong", Route::Direct, true, false},
    {"DirectTraced", Route::Direct, false, true},
    {"DirectLongTraced", Route::Direct, true, true},
    {"Account", Route::Account, false, true},
    {"AccountLong", Route::Account, true, false},
    {"Socks5", Route::Socks5, false, true},
    {"Socks5Long", Route::Socks5, true, false},
    {"FtpProxy", Route::FtpProxy, false, true},
    {"FtpProxyLong", Route::FtpProxy, true, false},
    {"HashLogin", Route::HashLogin, false, true},
    {"HashLoginLong", Route::HashLogin, true, false},
    {"Tls", Route::Tls, false, true},
    {"TlsLong", Route::Tls, true, false},
    {"Pool", Route::Pool, false, true},
    {"PoolLong", Route::Pool, true, false},
    {"UserCommand", Route::UserCommand, false, true},
    {"UserCommandLong", Route::UserCommand, true, false},
};

INSTANTIATE_TEST_SUITE_P(Engines, SecretWipe,
                         testing::Combine(testing::Values(Engine::Blocking, Engine::EventDriven),
                                          testing::ValuesIn(kCases)),
                         [](const testing::TestParamInfo<std::tuple<Engine, Case>>& info) {
                           return std::string(engineName(std::get<0>(info.param))) +
                                  std::get<1>(info.param).name;
                         });

} // namespace
} // namespace kivo::test
