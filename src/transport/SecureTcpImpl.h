// The state of one SecureTcp connection, shared by the files that implement its parts
// (connection set-up, byte I/O, closing, properties).
#pragma once

#include "common/Secret.h"
#include "transport/ByteBuffer.h"
#include "transport/Channel.h"
#include "transport/ConnectAttempts.h"
#include "transport/FilePipe.h"
#include "transport/ReplySpin.h"
#include "transport/Resolver.h"
#include "transport/SecureTcp.h"
#include "transport/SocksHandshake.h"
#include "transport/TlsChannel.h"
#include "transport/TlsContext.h"
#include "transport/TlsSession.h"
#include "transport/TraceWriter.h"

#include <kivoftp/Constants.h>

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo::transport {

struct SecureTcp::Impl {
  using Clock = std::chrono::steady_clock;

  /// Where the connection is in its life; State() is derived from it and from peerClosed.
  enum class Phase {
    Idle,
    Resolving,
    Connecting,
    Negotiating,
    Securing,
    Unsecuring,
    Open,
    ShuttingDown,
    Lingering
  };

  explicit Impl(EventLoop& eventLoop) : loop(eventLoop) {}
  ~Impl();

  // connection set-up (SecureTcpConnect.cpp)
  Status connect(const std::string& host, int32_t port, const std::string& localAddress);
  void onResolved(const Resolution& resolution);
  void onAttemptsDone(int socket, int32_t error);
  /// The socket has become writable while connecting: its result.
  void finishConnect();
  /// The socket is connected: SOCKS, or open.
  void socketConnected();
  void driveNegotiation();
  void onNegotiationStep(SocksHandshake::Step step);
  void opened();
  void connectFailed(int32_t code, const std::string& description = {});
  /// Takes a connected socket; host is the name its certificate is checked against (empty:
  /// the peer's address).
  Status adopt(int socket, const std::string& host = {});
  bool attachSocket(int socket);

  // TLS (SecureTcpHandshake.cpp)
  Status changeProtocol(int32_t value);
  /// mrNoSecurity (with its Error event) for the protocols that are refused, else kOk.
  Status refuseBrokenProtocol();
  /// Starts the TLS handshake on an opened connection when Protocol asks for it.
  bool secureIfAsked();
  void beginHandshake();
  void driveHandshake();
  void secured();
  /// Blocking mode: waits until the connection is open or has failed (at most Timeout).
  Status awaitSetUp();
  /// Non-blocking Send while the handshake runs: everything is queued for after it.
  Status queueWhileSecuring(const uint8_t* data, size_t size, int32_t* count);
  /// Ends TLS and goes on in the clear (EndTls).
  Status endTls();
  void driveEndTls();
  Variant resumableSession() const;
  /// The name the server certificate is checked against: SessionName, else the host given to
  /// Connect, else the peer's address.
  std::string peerName() const;
  TlsChannel* tlsChannel() const { return dynamic_cast<TlsChannel*>(channel.get()); }
  bool settingUp() const {
    return phase == Phase::Resolving || phase == Phase::Connecting || phase == Phase::Negotiating ||
           phase == Phase::Securing || phase == Phase::Unsecuring;
  }
  /// While TLS begins or ends, sends wait and nothing can be read.
  bool switchingSecurity() const { return phase == Phase::Securing || phase == Phase::Unsecuring; }

  // bytes (SecureTcpIo.cpp)
  Status send(const uint8_t* data, size_t size, bool urgent, int32_t* count, bool secret);
  Status sendNow(const uint8_t* data, size_t size, bool urgent, int32_t* count);
  Status sendBlocking(const uint8_t* data, size_t size, bool urgent, int32_t* count);
  bool flushOutput();
  /// Appends to the send queue; a queue that holds a secret is moved, when it grows, into a
  /// new buffer and the old one wiped.
  void queueOutput(const uint8_t* data, size_t size, bool secret);
  /// Empties the send queue (wiping it when it held a secret line).
  void clearOutput();
  Status receive(uint8_t* buffer, size_t capacity, int32_t* count);
  Status receiveLine(std::vector<uint8_t>* line, const std::string& terminator, int32_t* count);
  IoResult fillInput();
  size_t unread() const { return input.size() - inputStart; }
  void consumeInput(size_t bytes);
  void peerClosedNow();
  void onReadiness(uint32_t readiness);
  void postReceive();
  void deliverReceive();
  void postSend();

  // zero-copy file moves (SecureTcpFiles.cpp)
  bool movesFiles() const;
  Status receiveToFile(int file, size_t capacity, int32_t* count);
  Status sendFromFile(int file, int64_t* offset, size_t size, int32_t* count);

  // closing and state (SecureTcpClose.cpp)
  Status close();
  Status abort();
  void finishGracefulClose();
  /// The graceful close is over: how the peer ended (clean), and the connection is gone.
  void closeEnded(bool clean);
  /// How a read of what the peer still sends ended (it is dropped).
  enum class Drain { Pending, Ended, Failed };
  Drain drainInput(int32_t* error);
  void closeSocket(bool hard);
  void setState(int32_t newState);
  void postState();
  Status fail(int32_t code, const std::string& description = {});
  Status failAndDrop(int32_t code, const std::string& description = {});
  Status failAndDrop(const IoResult& failure) { return failAndDrop(failure.error, failure.text); }
  void raiseError(int32_t code, const std::string& description = {});

  /// Outcome of a blocking wait.
  enum class Wait { Done, TimedOut, Gone };
  /// Runs the loop until done() holds, the deadline passes or this object is destroyed.
  Wait waitUntil(const std::function<bool()>& done, Clock::time_point deadline);
  /// After a blocking read found nothing: Done at once while the short busy-poll window that
  /// starts at the first miss (*spinEnd, zero until then) lasts, so the caller retries the read
  /// without sleeping (the loop gets a turn first when it has other work); after the window, a
  /// wait until readable, closed or the deadline.
  Wait awaitInput(Clock::time_point deadline);
  /// Gives the loop a zero-timeout turn when it holds other work, so that a blocking read whose
  /// answer is always already there still lets timers, posts and other connections run.
  Wait serveLoopIfBusy();
  class BlockingScope;
  /// Starts a blocking read: refuses a nested one (12011), holds the blocking scope and gives the
  /// loop its turn; mrAbort when the object went away during that turn.
  Status enterBlockingRead(std::optional<BlockingScope>* scope);
  Clock::time_point deadline() const { return Clock::now() + std::chrono::milliseconds(timeout); }
  bool isOpen() const { return phase == Phase::Open; }

  EventLoop& loop;
  SecureTcpEvents* events = nullptr;
  /// Cleared at destruction; posted tasks and waits check it before touching the object.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  int fd = -1;
  EventLoop::WatchId watchId = 0;
  std::unique_ptr<Channel> channel;
  Phase phase = Phase::Idle;
  int32_t state = tcpClosed;
  bool statePosted = false;
  int32_t connectError = 0;
  std::unique_ptr<ResolveRequest> resolving;
  std::unique_ptr<ConnectAttempts> attempts;
  uint32_t attemptDelayMs = ConnectAttempts::kDefaultDelayMs;
  std::unique_ptr<SocksHandshake> negotiation;
  std::optional<SocketAddress> localBind;
  uint32_t lingerTimer = 0;
  /// How long a graceful close waits for the peer's end (0: until it comes or Abort).
  uint32_t closeWaitMs = SecureTcp::defaultCloseWaitMs;
  /// The last graceful close ended with the peer's own clean end, after ours.
  bool closedCleanly = false;
  /// When the last read brought bytes or the peer's end (TLS records and handshakes included).
  Clock::time_point lastReceived{};

  /// Whether a blocking read polls for the answer to the last send before it sleeps.
  ReplySpin spin;

  /// The pipe of ReceiveToFile, made at its first use.
  FilePipe filePipe;

  ByteBuffer input;
  size_t inputStart = 0;
  std::vector<uint8_t> output;
  size_t outputStart = 0;
  /// The send queue holds (part of) a secret line; set while a secret Send runs.
  bool outputSecret = false;
  bool sendingSecret = false;
  bool kernelMayHaveData = false;
  /// The peer's close (or a failure) was reported by the loop.
  bool hangupSeen = false;
  bool readEdge = false;
  bool writeEdge = false;
  bool peerClosed = false;
  bool sendBlocked = false;
  bool receivePosted = false;
  bool sendPosted = false;
  uint64_t progress = 0;
  int blockingDepth = 0;

  int32_t timeout = 30000;
  int32_t receiveChunk = 32768;
  int32_t sendChunk = 16384;

  int32_t proxyType = ftpProxyNone;
  std::string proxyHost;
  std::string proxyUser;
  Secret proxyPassword;
  int32_t proxyPort = 1080;

  int32_t protocol = secureNone;
  int32_t security = secureNormal;
  std::shared_ptr<Certificate> certificate;
  bool useSslShutdown = false;
  std::string caFile;
  Variant sessionState;
  std::string sessionName;
  std::string connectHost;
  std::unique_ptr<TlsContext> tlsContext;
  std::shared_ptr<TlsSession> newestSession;
  bool handshakeBusy = false; ///< an event handler of the handshake is running
  uint64_t handshakes = 0;    ///< TLS handshakes begun, so a handler's reconnect shows
  int32_t secureDataFlag = 0;
  bool activeMode = false;

  std::string localAddress;
  int32_t localPort = 0;
  std::string remoteAddress;
  int32_t remotePort = 0;

  TraceWriter trace;

  /// Marks a blocking call in progress for as long as it lives.
  class BlockingScope {
  public:
    explicit BlockingScope(Impl& impl) : impl_(impl), alive_(impl.alive) { ++impl_.blockingDepth; }
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;

  private:
    Impl& impl_;
    std::shared_ptr<bool> alive_;
  };
};

} // namespace kivo::transport
