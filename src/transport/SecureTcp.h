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
class SecureTcp {
public:
  explicit SecureTcp(EventLoop& loop = EventLoop::current());
  ~SecureTcp();
  SecureTcp(const SecureTcp&) = delete;
  SecureTcp& operator=(const SecureTcp&) = delete;

  /// The one subscriber of this connection's events (nullptr to unsubscribe).
  void setEvents(SecureTcpEvents* events);

  /// Connects to host:port (name resolution never blocks the loop). localAddress "" = any.
  /// Through SOCKS when ProxyType is 1 (SOCKS4/4a) or 2 (SOCKS5). Under TLS when Protocol is
  /// not secureNone (5). Blocking mode waits until connected (and secured) or failed.
  Status Connect(const std::string& host, int32_t port, const std::string& localAddress,
                 int32_t flags);
  /// Sends bytes; urgent sends them as TCP urgent data (MSG_OOB). count = bytes taken.
  /// Blocking mode takes everything or fails; non-blocking mode takes what fits.
  Status Send(const uint8_t* data, size_t size, bool urgent, int32_t* count);
  /// Sends a byte array, or a string converted to the library's code page.
  Status Send(const Variant& data, int32_t flags, bool urgent, int32_t* count);
  /// Receives what has arrived, at most capacity bytes. Blocking mode waits for at least one
  /// byte or the peer's close (count 0, State then tcpClosed). Non-blocking: count 0 = none.
  Status Receive(uint8_t* buffer, size_t capacity, int32_t* count);
  /// Receives one line up to and including terminator into line (replacing its content).
  /// count 0 = no complete line yet (non-blocking). Blocking mode waits at most Timeout.
  /// A line longer than maxLineLength fails with mrProtocol.
  Status ReceiveLine(std::vector<uint8_t>* line, const std::string& terminator, int32_t* count);
  /// Graceful close: queued bytes go out first (blocking mode waits for that, at most Timeout),
  /// then the sending side is shut; State is tcpClosing until the peer closes too, then
  /// tcpClosed (a new Connect does not wait for that).
  Status Close();
  /// Immediate close.
  Status Abort();

  int32_t State() const;
  int32_t Timeout() const;
  void setTimeout(int32_t milliseconds);
  std::string LocalAddress() const;
  int32_t LocalPort() const;
  std::string RemoteAddress() const;
  int32_t RemotePort() const;
  /// User-space receive and send chunk sizes; the kernel buffers are set only by setSocket*.
  int32_t ReceiveBufferSize() const;
  Status setReceiveBufferSize(int32_t bytes);
  int32_t SendBufferSize() const;
  Status setSendBufferSize(int32_t bytes);

  void setProxyType(int32_t type);
  void setProxyHost(const std::string& host);
  void setProxyUsername(const std::string& user);
  void setProxyPassword(const std::string& password);
  void setProxyPort(int32_t port);

  /// TLS seam: ProtocolConstants; a secure value negotiates at connect, or at once when put
  /// on an open connection.
  int32_t Protocol() const;
  Status setProtocol(int32_t protocol);
  /// SecurityConstants bits (which certificate checks to ignore).
  int32_t Security() const;
  Status setSecurity(int32_t security);
  std::shared_ptr<Certificate> getCertificate() const;
  Status setCertificate(const std::shared_ptr<Certificate>& certificate);
  Status ClearCertificate();
  void setUseSslShutdown(bool use);
  /// CA file for verification ("" = the system trust store).
  void setCaFile(const std::string& file);
  /// Session to resume on a data connection: taken from the control connection when the
  /// data connection is made (TLS 1.3 tickets arrive after the handshake).
  Variant SessionState() const;
  void setSessionState(const Variant& state);
  std::string SessionName() const;
  void setSessionName(const std::string& name);
  void setSecureDataFlag(int32_t flag);
  void setActiveMode(bool active);
  /// Adopts an accepted socket (from Daemon::Accept); the connection proceeds as if it had
  /// connected (TLS server-side negotiation starts when ActiveMode and a secure Protocol).
  Status setHandle(int socket);

  /// Trace of the traffic: Send/Receive select directions; prompts prefix each line. Result
  /// is a file name (string) or empty to stop. "PASS" arguments and proxy passwords are masked.
  Status Trace(const Variant& result, bool send, bool receive, const std::string& sendPrompt,
               const std::string& receivePrompt);
  Status RawTrace(const Variant& result, bool send, bool receive, const std::string& sendPrompt,
                  const std::string& receivePrompt, bool displayIp, bool displayTime);
  /// Bytes of every receive go to this callback too (tests, the CLI's --trace).
  using TraceCallback = std::function<void(const std::string& line)>;
  void setTraceCallback(TraceCallback callback);

  /// Longest reply line ReceiveLine accepts.
  static constexpr size_t maxLineLength = 64 * 1024;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace kivo::transport
