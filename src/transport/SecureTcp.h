// SecureTcp: one TCP client connection, in the clear or under TLS, optionally through SOCKS.
#pragma once

#include "transport/SecureTcpEvents.h"

#include <kivoftp/Certificate.h>
#include <kivoftp/EventLoop.h>
#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kivo::transport {

/// A TCP client connection on the thread's EventLoop. Non-blocking underneath; with Timeout
/// not 0 the calls Connect, Send, Receive and ReceiveLine block (running the thread's loop)
/// for at most Timeout ms. With Timeout 0 they never block and the events tell what happened.
/// Failures are returned as makeError(ErrorConstants code) and raised as onError.
/// State events are delivered at a later loop turn; the handler reads State() then.
class SecureTcp {
public:
  /// A closed connection on loop (the calling thread's loop by default).
  explicit SecureTcp(EventLoop& loop = EventLoop::current());
  /// Drops the connection at once, without events.
  ~SecureTcp();
  SecureTcp(const SecureTcp&) = delete;
  SecureTcp& operator=(const SecureTcp&) = delete;

  /// The one subscriber of this connection's events (nullptr to unsubscribe).
  void setEvents(SecureTcpEvents* events);

  /// Connects to host:port (name resolution never blocks the loop). localAddress "" = any.
  /// Through SOCKS when ProxyType is 1 (SOCKS4/4a) or 2 (SOCKS5); other proxy types connect
  /// directly. A secure Protocol fails with mrNoSecurity until TLS is built in. Blocking mode
  /// waits until connected or failed; non-blocking mode returns 0 and State events follow.
  /// mrConnected while a connection exists.
  Status Connect(const std::string& host, int32_t port, const std::string& localAddress,
                 int32_t flags);
  /// Sends bytes; urgent sends them as TCP urgent data (MSG_OOB). count = bytes taken.
  /// Blocking mode takes everything or fails (mrTimeout after Timeout). Non-blocking mode
  /// takes all when nothing is queued (the socket's leftover is queued and sent as room
  /// comes), else what fits in SendBufferSize; onSend follows when more can be sent.
  Status Send(const uint8_t* data, size_t size, bool urgent, int32_t* count);
  /// Sends one command line that carries a secret (a password): the trace shows its first
  /// word and "****", and bytes queued for later are wiped once sent. Otherwise as Send.
  Status SendSecret(const uint8_t* data, size_t size, int32_t* count);
  /// Sends a byte array, or a string converted to the library's code page.
  Status Send(const Variant& data, int32_t flags, bool urgent, int32_t* count);
  /// Receives what has arrived, at most capacity bytes (buffered bytes first, otherwise read
  /// straight into buffer). Blocking mode waits for at least one byte or the peer's close
  /// (count 0, State then tcpClosed); mrTimeout after Timeout. Non-blocking: count 0 = none.
  Status Receive(uint8_t* buffer, size_t capacity, int32_t* count);
  /// Receives one line up to and including terminator into line (replacing its content),
  /// taken from bytes already buffered before anything is read. count 0 = no complete line
  /// yet (non-blocking). Blocking mode waits at most Timeout (mrTimeout). A line longer than
  /// maxLineLength fails with mrProtocol; the peer's close before a complete line fails with
  /// mrConnectionReset.
  Status ReceiveLine(std::vector<uint8_t>* line, const std::string& terminator, int32_t* count);
  /// Graceful close: queued bytes go out first (blocking mode waits for that, at most Timeout),
  /// then the sending side is shut; State is tcpClosing until the peer closes too, then
  /// tcpClosed (a new Connect does not wait for that).
  Status Close();
  /// Immediate close (the peer sees a reset); State is tcpClosed at once.
  Status Abort();

  /// StateConstants: tcpClosed, tcpConnecting, tcpConnected, tcpClosing (closing by us, or
  /// closed by the peer while received bytes remain unread).
  int32_t State() const;
  /// Bound of the blocking calls in ms; 0 selects non-blocking operation (default 30000).
  int32_t Timeout() const;
  /// Sets Timeout (negative counts as 0).
  void setTimeout(int32_t milliseconds);
  /// Local and remote end of the last connection, as dotted IPv4 text and port number.
  std::string LocalAddress() const;
  int32_t LocalPort() const;
  std::string RemoteAddress() const;
  int32_t RemotePort() const;
  /// User-space receive and send chunk sizes (defaults 32768 and 16384); the kernel's own
  /// buffers keep their automatic sizing. Sizes below 1 fail with mrInvalidParam1.
  int32_t ReceiveBufferSize() const;
  Status setReceiveBufferSize(int32_t bytes);
  int32_t SendBufferSize() const;
  Status setSendBufferSize(int32_t bytes);

  /// FtpProxyTypeConstants; only the SOCKS types change how Connect works.
  void setProxyType(int32_t type);
  /// The SOCKS proxy's address, port (default 1080) and credentials (SOCKS5 username and
  /// password; SOCKS4 sends the username as user id). The password is never traced.
  void setProxyHost(const std::string& host);
  void setProxyUsername(const std::string& user);
  void setProxyPassword(const std::string& password);
  void setProxyPort(int32_t port);

  /// ProtocolConstants (default secureNone). A secure value is kept for the next Connect
  /// (which fails with mrNoSecurity until TLS is built in); on an open connection it fails
  /// with mrNoSecurity and Protocol stays unchanged. Values outside 0-5: mrInvalidParam1.
  int32_t Protocol() const;
  Status setProtocol(int32_t protocol);
  /// SecurityConstants bits (which certificate checks to ignore).
  int32_t Security() const;
  Status setSecurity(int32_t security);
  /// The client certificate offered to a TLS server (none by default).
  std::shared_ptr<Certificate> getCertificate() const;
  Status setCertificate(const std::shared_ptr<Certificate>& certificate);
  /// Forgets the client certificate.
  Status ClearCertificate();
  /// Whether Close sends a TLS close_notify first.
  void setUseSslShutdown(bool use);
  /// CA file for verification ("" = the system trust store).
  void setCaFile(const std::string& file);
  /// Session to resume on a data connection: taken from the control connection when the
  /// data connection is made (TLS 1.3 tickets arrive after the handshake).
  Variant SessionState() const;
  void setSessionState(const Variant& state);
  /// Name under which the TLS session is kept.
  std::string SessionName() const;
  void setSessionName(const std::string& name);
  /// Data-connection settings kept for the TLS layer: the secure data flag, and whether the
  /// connection is an accepted active-mode one.
  void setSecureDataFlag(int32_t flag);
  void setActiveMode(bool active);
  /// Adopts an accepted socket (from Daemon::Accept), which it then owns; the connection
  /// proceeds as if it had connected. mrConnected while a connection exists.
  Status setHandle(int socket);

  /// Trace of the traffic, one line per sent or received line: send/receive select the
  /// directions; the prompts prefix each line. Result is a file name (appended to, created
  /// with mode 0600) or empty to stop. "PASS" arguments and the proxy password are masked.
  /// mrInvalidParam1 when result is no string, mrFile when the file cannot be opened.
  Status Trace(const Variant& result, bool send, bool receive, const std::string& sendPrompt,
               const std::string& receivePrompt);
  /// As Trace, but each line keeps its own terminator bytes and may start with the local
  /// time ("HH:MM:SS.mmm ") and the peer's address ("[a.b.c.d] ").
  Status RawTrace(const Variant& result, bool send, bool receive, const std::string& sendPrompt,
                  const std::string& receivePrompt, bool displayIp, bool displayTime);
  /// Receives every traced line too (prompt included, terminator not), masked the same way;
  /// until Trace is called both directions go to it with the prompts "> " and "< ".
  using TraceCallback = std::function<void(const std::string& line)>;
  void setTraceCallback(TraceCallback callback);

  /// Longest reply line ReceiveLine accepts.
  static constexpr size_t maxLineLength = 64 * 1024;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace kivo::transport
