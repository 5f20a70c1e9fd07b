// SecureTcp: one TCP client connection, in the clear or under TLS, optionally through SOCKS.
#pragma once

#include "transport/SecureTcpEvents.h"

#include <kivoftp/Certificate.h>
#include <kivoftp/EventLoop.h>
#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::transport {

/// A TCP client connection on the thread's EventLoop. Non-blocking underneath; with Timeout
/// not 0 the calls Connect, Send, Receive and ReceiveLine block (running the thread's loop)
/// for at most Timeout ms. With Timeout 0 they never block and the events tell what happened.
/// Failures are returned as makeError(ErrorConstants code) and raised as onError.
/// State events are delivered at a later loop turn; the handler reads State() then.
/// Under TLS (a secure Protocol) the connection is always the TLS client, TLS 1.2 or 1.3; the
/// server certificate is checked against the system trust store (or setCaFile), its dates and
/// signatures, and the host name (see SessionName), and the handshake fails with mrNoSecurity
/// unless Authenticate leaves Valid true. State is tcpConnecting while the handshake runs. Send
/// and Receive carry plaintext (so does the trace); urgent data goes in-band under TLS.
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

  /// Connects to host:port (name resolution never blocks the loop). host is a name, or
  /// numeric IPv4 or IPv6 text (also in brackets). A name's addresses of both families are
  /// tried in turn, the families interleaved, each attempt given ConnectAttemptDelay before
  /// the next one starts beside it (at once when it fails); the first to connect wins.
  /// localAddress: numeric text to bind to (only addresses of its family are tried), "" = any.
  /// Through SOCKS when ProxyType is 1 (SOCKS4/4a) or 2 (SOCKS5); other proxy types connect
  /// directly. A secure Protocol negotiates TLS once connected (secureSSL2, secureSSL3 and
  /// securePCT fail with mrNoSecurity before any connection is made). Blocking mode waits
  /// until connected (and secured) or failed; non-blocking mode returns 0 and State events
  /// follow. mrConnected while a connection exists.
  Status Connect(const std::string& host, int32_t port, const std::string& localAddress,
                 int32_t flags);
  /// Sends bytes; urgent sends them as TCP urgent data (MSG_OOB), except under TLS, which has
  /// no urgent data: there the bytes go in-band, in order. count = bytes taken. While a
  /// non-blocking TLS handshake runs, everything is taken and goes out once it is done.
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
  /// (count 0, State then tcpClosed); mrTimeout after Timeout. Non-blocking: count 0 = none
  /// (also while a TLS handshake runs). Under TLS the peer's end without close_notify fails
  /// with mrConnectionReset (what arrived may be cut short).
  Status Receive(uint8_t* buffer, size_t capacity, int32_t* count);
  /// Receives one line up to and including terminator into line (replacing its content),
  /// taken from bytes already buffered before anything is read. count 0 = no complete line
  /// yet (non-blocking). Blocking mode waits at most Timeout (mrTimeout). A line longer than
  /// maxLineLength fails with mrProtocol; the peer's close before a complete line fails with
  /// mrConnectionReset.
  Status ReceiveLine(std::vector<uint8_t>* line, const std::string& terminator, int32_t* count);
  /// The zero-copy file moves below work: the connection is open in the clear and traces
  /// nothing (TLS and the trace must see every byte).
  bool MovesFiles() const;
  /// Receives what has arrived, at most capacity bytes, straight into file at its position
  /// (bytes buffered by earlier reads first), without copying them through user memory.
  /// count 0 = none yet, or the peer's end (State then tcpClosed) as for Receive. Never blocks,
  /// whatever Timeout says. A file that takes fewer bytes than came fails with mrFile, without
  /// an Error event; the connection stays as it is. mrOptionNotSupported when MovesFiles is false.
  Status ReceiveToFile(int file, size_t capacity, int32_t* count);
  /// Sends at most size bytes of file from *offset (advanced by what went) without copying
  /// them through user memory; count = bytes taken (0, without a Send event, at the file's end).
  /// Never blocks: when the socket takes fewer than size, onSend follows once it has room. Bytes
  /// queued by Send go out first (count 0 until they have). mrOptionNotSupported when MovesFiles is
  /// false.
  Status SendFromFile(int file, int64_t* offset, size_t size, int32_t* count);
  /// Graceful close: queued bytes go out first (blocking mode waits for that, at most Timeout),
  /// then, under TLS, close_notify, then the sending side is shut; State is tcpClosing until
  /// the peer closes too, then tcpClosed (a new Connect does not wait for that). During a TLS
  /// handshake it acts as Abort.
  Status Close();
  /// Immediate close (the peer sees a reset, and no close_notify); State is tcpClosed at once.
  Status Abort();
  /// How long a graceful close waits for the peer's end before it drops the connection
  /// (defaultCloseWaitMs; 0: until the peer ends, or Abort). Applies to the next Close.
  void setCloseWait(uint32_t milliseconds);
  static constexpr uint32_t defaultCloseWaitMs = 10000;
  /// The last Close ended cleanly: everything queued went out, our end went out, and then the
  /// peer ended its side (not a reset, not a failure, not the close wait running out). A peer
  /// that ended first, a reset while closing (raised as onError) or Abort make it false.
  bool ClosedCleanly() const;
  /// When a read last brought bytes or the peer's end from the socket, TLS records and the
  /// handshake included (the epoch before the first): a time-out measures silence from it.
  std::chrono::steady_clock::time_point LastReceived() const;

  /// StateConstants: tcpClosed, tcpConnecting, tcpConnected, tcpClosing (closing by us, or
  /// closed by the peer while received bytes remain unread).
  int32_t State() const;
  /// Bound of the blocking calls in ms; 0 selects non-blocking operation (default 30000).
  int32_t Timeout() const;
  /// Sets Timeout (negative counts as 0).
  void setTimeout(int32_t milliseconds);
  /// Local and remote end of the last connection, as numeric IPv4 or IPv6 text (an IPv4
  /// address mapped into IPv6 as IPv4 text) and port number.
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

  /// How long an address of a name has to connect before the next one is tried beside it
  /// (default 250 ms).
  void setConnectAttemptDelay(uint32_t milliseconds);

  /// FtpProxyTypeConstants; only the SOCKS types change how Connect works.
  void setProxyType(int32_t type);
  /// The SOCKS proxy's address, port (default 1080) and credentials (SOCKS5 username and
  /// password; SOCKS4 sends the username as user id). The password is never traced.
  void setProxyHost(const std::string& host);
  void setProxyUsername(const std::string& user);
  void setProxyPassword(std::string_view password);
  void setProxyPort(int32_t port);

  /// ProtocolConstants (default secureNone). secureAuto and secureTLS mean TLS 1.2 or 1.3; the
  /// broken secureSSL2, secureSSL3 and securePCT are refused when a connection would use them.
  /// Before a connection is open the value is kept for it. On an open clear connection a
  /// secure value starts the TLS handshake at once on the bytes that follow (explicit TLS after
  /// "AUTH"); blocking mode waits for its end (at most Timeout), non-blocking mode returns 0
  /// and State events follow. Cleartext already received and unread then fails it with
  /// mrProtocol, a refused protocol with mrNoSecurity: either closes the connection rather than
  /// going on in the clear. On a secured open connection a secure value starts nothing and
  /// secureNone fails with mrConnected. Values outside 0-5: mrInvalidParam1.
  int32_t Protocol() const;
  Status setProtocol(int32_t protocol);
  /// TLS runs on the open connection, or its handshake does: nothing sent now goes out in the
  /// clear.
  bool Secured() const;
  /// Ends TLS on the open connection and goes on in the clear on the same socket (after
  /// "CCC"): close_notify goes out and the peer's is awaited; State is tcpConnecting meanwhile
  /// (Send queues, Receive holds nothing), then tcpConnected. Protocol keeps its value for the
  /// next connection. mrNotConnected when the connection is not open under TLS; a failure
  /// closes the connection. Protected bytes the peer sent before its close_notify are kept.
  Status EndTls();
  /// SecurityConstants bits, each relaxing one check of the server certificate:
  /// secureIgnoreCertificate the host name, secureIgnoreDate the validity dates,
  /// secureIgnoreUntrustedRoot the chain to a trusted root (and every other fault of the
  /// chain), secureIgnoreSignature the signatures.
  int32_t Security() const;
  Status setSecurity(int32_t security);
  /// The client certificate given to a TLS server that asks for one (none by default); the
  /// onCertificate event comes first and may set it.
  std::shared_ptr<Certificate> getCertificate() const;
  Status setCertificate(const std::shared_ptr<Certificate>& certificate);
  /// Forgets the client certificate.
  Status ClearCertificate();
  /// Close always sends close_notify before the TCP end. With UseSslShutdown the TCP side then
  /// stays open until the peer's close_notify has come (a two-way TLS shutdown).
  void setUseSslShutdown(bool use);
  /// PEM file of the certificates trusted as roots ("" = the system trust store).
  void setCaFile(const std::string& file);
  /// The newest resumable TLS session of the connection (an object; empty when there is none):
  /// taken when a data connection is made, so TLS 1.3 tickets that came after the handshake
  /// count. Put on a data connection, its next handshake offers that session for resumption;
  /// a resumed session is judged (Authenticate) with the certificate it holds.
  Variant SessionState() const;
  void setSessionState(const Variant& state);
  /// The name the server certificate is checked against and sent as SNI (when not an
  /// address): the name put here, else the host given to Connect, else the peer's address.
  /// Copied from the control connection, it makes a data connection to the 227 address check
  /// the control connection's host name.
  std::string SessionName() const;
  void setSessionName(const std::string& name);
  /// Data-connection settings kept for the caller; TLS needs neither (the connection is the
  /// TLS client on accepted sockets too).
  void setSecureDataFlag(int32_t flag);
  void setActiveMode(bool active);
  /// Adopts an accepted socket (from Daemon::Accept), which it then owns; the connection
  /// proceeds as if it had connected (a secure Protocol runs the client handshake; blocking
  /// mode waits for it). mrConnected while a connection exists.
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
  /// Writes a line of the client's own to the trace ("-- " and text), when tracing: the step
  /// changes of the exchanges on this connection. text never carries a secret.
  void traceNote(std::string_view text);
  /// Writes one received reply to the trace, as the reader of the connection framed it (every
  /// line with its terminator); Receive itself traces nothing.
  void traceReply(std::string_view reply);

  /// Longest reply line ReceiveLine accepts.
  static constexpr size_t maxLineLength = 64 * 1024;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace kivo::transport
