// One kivoftp session: an Ftp object set up from the options, logged in, in either engine.
#include "FtpSession.h"

#include "PathForms.h"
#include "TraceStream.h"

#include <kivoftp/Constants.h>
#include <kivoftp/EventLoop.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kivoftp {
namespace {

// Where the session connects: the proxy when there is one, else the server.
std::string endpointText(const std::string& host, int32_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port == 0 ? 21 : port);
}

bool isConnectFailure(kivo::Status status) {
  const uint32_t code = kivo::errorCode(status);
  return code == kivo::mrConnectionRefused || code == kivo::mrHostUnreachable ||
         code == kivo::mrNetworkUnreachable || code == kivo::mrNetworkDown ||
         code == kivo::mrAddressNotAvailable ||
         (code >= kivo::mrHostNotFound && code <= kivo::mrNoData);
}

bool isAuth(int32_t command) {
  return command == kivo::ftpAuthTlsP || command == kivo::ftpAuthTls || command == kivo::ftpAuthSsl;
}

} // namespace

FtpSession::FtpSession(const Options& options)
    : waiter_(ftp_), eventDriven_(options.timeoutMs && *options.timeoutMs == 0),
      trace_(options.trace), traceFile_(options.traceFile), proxy_(options.proxy),
      tls_(options.tls), insecure_(options.insecure), caFile_(options.caFile),
      certFile_(options.certFile), keyFile_(options.keyFile) {
  ftp_.Advise(&waiter_, &cookie_);
  if (options.timeoutMs) ftp_.put_TimeOut(*options.timeoutMs);
  // FEAT after each login: UTF-8 names where the server offers UTF8, MLSD listings for ls and
  // mget where it offers MLST.
  ftp_.put_NegotiateFeatures(!options.noFeatures);
  if (options.limitRate) ftp_.put_RateLimit(*options.limitRate);
}

FtpSession::~FtpSession() {
  close();
  ftp_.Unadvise(cookie_);
  for (std::string* secret : {&login_.password, &login_.account})
    if (!secret->empty()) ::explicit_bzero(secret->data(), secret->size());
}

kivo::Status FtpSession::finish(kivo::Status status, Stage stage, const std::string& subject) {
  if (!kivo::failed(status)) return status;
  // A server gone silent is named by its endpoint, whatever the command was.
  const bool silent = kivo::errorCode(status) == kivo::mrTimeout && !endpoint_.empty();
  failure_ = Failure{stage, silent ? endpoint_ : subject, status, ""};
  if (interrupted_ && kivo::errorCode(status) == kivo::mrAbort) {
    failure_.reason = "interrupted";
    return status;
  }
  kivo::ErrorInfo error;
  if (!waiter_.failureText().empty() && waiter_.failure() == status)
    failure_.reason = waiter_.failureText();
  else if (kivo::GetErrorInfo(&error) && error.helpContext == kivo::errorCode(status))
    failure_.reason = error.description;
  return status;
}

kivo::Status FtpSession::applyTls(const FtpUrl& url) {
  const bool implicitMode =
      tls_ && ((*tls_ & kivo::atImplicitControl) != 0 || *tls_ == kivo::atImplicitLogin);
  if (url.implicitTls && tls_ && !implicitMode)
    return refuse(Stage::Local, "", kivo::makeError(kivo::mrInvalidProperty),
                  "an ftps:// URL means implicit TLS; use ftp:// with this --tls mode", kExitUsage);
  const int32_t authentication = tls_ ? *tls_ : url.implicitTls ? kivo::atImplicitNormal : 0;
  if (auto status = ftp_.put_Authentication(authentication); kivo::failed(status))
    return finish(status, Stage::Local, "--tls");
  if (insecure_)
    ftp_.put_Security(kivo::secureIgnoreCertificate | kivo::secureIgnoreDate |
                      kivo::secureIgnoreUntrustedRoot | kivo::secureIgnoreSignature);
  if (caFile_) ftp_.put_CaFile(*caFile_);
  if (!certFile_) return 0;
  std::shared_ptr<kivo::Certificate> certificate;
  if (auto status = kivo::Certificate::FromFiles(*certFile_, keyFile_.value_or(""), &certificate);
      kivo::failed(status))
    return refuse(Stage::Local, "", status,
                  "cannot load the client certificate from " + *certFile_ +
                      (keyFile_ ? " and " + *keyFile_ : "") +
                      " (PEM certificate and the private key that belongs to it)",
                  kExitLocal);
  return finish(ftp_.put_Certificate(certificate), Stage::Local, *certFile_);
}

kivo::Status FtpSession::reopen() {
  if (endpoint_.empty()) return refuse(Stage::Login, "", kivo::makeError(kivo::mrNotConnected), "");
  int32_t state = kivo::tcpClosed;
  ftp_.get_State(&state);
  if (state != kivo::tcpClosed) ftp_.Abort();
  open_ = false;
  return reopen(url_.directory);
}

kivo::Status FtpSession::open(const FtpUrl& url, const Credentials& login) {
  if (auto status = applyTls(url); kivo::failed(status)) return status;
  if (proxy_) {
    ftp_.put_ProxyType(proxy_->type);
    ftp_.put_ProxyHost(proxy_->host);
    ftp_.put_ProxyPort(proxy_->port);
    ftp_.put_ProxyUsername(proxy_->user);
    ftp_.put_ProxyPassword(proxy_->password);
  }
  // The trace goes through the tool's own stream: never through a symbolic link, and
  // escaped on a terminal as the rest of the output is.
  std::shared_ptr<TraceStream> trace;
  if (traceFile_) {
    const int fd =
        ::open(traceFile_->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
      return refuse(Stage::Local, "", kLocalProblem,
                    "cannot write " + *traceFile_ + ": " + std::strerror(errno));
    trace = std::make_shared<TraceStream>(fd, true);
  } else if (trace_) {
    trace = std::make_shared<TraceStream>(STDERR_FILENO, false);
  }
  if (trace)
    if (auto status = ftp_.Trace(kivo::Variant(kivo::ObjectPtr(trace))); kivo::failed(status))
      return finish(status, Stage::Local, traceFile_.value_or("the trace"));
  // A connection that could not be made names the endpoint; a proxy's when there is one.
  endpoint_ = proxy_ ? "proxy " + endpointText(proxy_->host, proxy_->port)
                     : endpointText(url.host, url.port);
  url_ = url;
  login_ = login;
  if (auto status = logIn(); kivo::failed(status)) return status;
  if (url.directory.empty()) return 0;
  return changeDirectory(url.directory);
}

kivo::Status FtpSession::logIn() {
  const FtpUrl& url = url_;
  const Credentials& login = login_;
  kivo::Status status = run(Stage::Login, url.host, [&](kivo::Ftp& ftp) {
    return ftp.Login(url.host, login.user, login.password, login.account, url.port);
  });
  if (kivo::failed(status)) {
    if (isConnectFailure(status)) {
      failure_.stage = Stage::Connect;
      failure_.subject = endpoint_;
    }
    if (kivo::errorCode(status) == kivo::mrProtocol && isAuth(waiter_.lastRefused())) {
      // Every AUTH refused: the server offers no TLS, and the session never goes on in the
      // clear. A TLS failure, not a refused login.
      failure_.stage = Stage::Command;
      failure_.subject = endpoint_;
      failure_.reason =
          "no TLS: the server refused AUTH TLS-P, AUTH TLS and AUTH SSL: " + failure_.reason;
      failure_.exitCode = kExitTls;
    }
    if (kivo::errorCode(status) == kivo::mrNoSecurity &&
        failure_.reason.find("certificate was rejected") != std::string::npos)
      failure_.reason +=
          " (--ca-file names the certificates to trust; --insecure skips the checks)";
    return status;
  }
  open_ = true;
  return 0;
}

bool FtpSession::connected() {
  // Events that came while nothing ran wait on the loop: a few turns take them in.
  for (int turn = 0; turn < 4; ++turn)
    kivo::EventLoop::current().runOnce(0);
  int32_t state = kivo::tcpClosed;
  ftp_.get_State(&state);
  const bool up = state == kivo::tcpConnected;
  lostReason_ = up ? "" : waiter_.lossHeard();
  waiter_.forgetLoss();
  return up;
}

kivo::Status FtpSession::reopen(const std::string& directory) {
  if (auto status = logIn(); kivo::failed(status)) return status;
  lostReason_.clear();
  if (directory.empty()) return 0;
  return changeDirectory(directory);
}

void FtpSession::interrupt() {
  interrupted_ = true;
  ftp_.AbortCommand();
}

void FtpSession::abortAll() {
  interrupted_ = true;
  ftp_.Abort();
}

kivo::Status FtpSession::run(Stage stage, const std::string& subject,
                             const std::function<kivo::Status(kivo::Ftp&)>& start) {
  if (interrupted_ || (interruptProbe_ && interruptProbe_()))
    return refuse(stage, subject, kivo::makeError(kivo::mrAbort), "interrupted");
  kivo::ClearErrorInfo();
  waiter_.begin();
  // What the connection said before this operation is old news once the operation can run.
  waiter_.forgetLoss();
  kivo::Status status = start(ftp_);
  if (eventDriven_ && !kivo::failed(status)) status = waiter_.wait();
  return finish(status, stage, subject);
}

kivo::Status FtpSession::command(const std::string& subject, const std::string& line,
                                 std::string* reply) {
  kivo::Variant result = std::string();
  kivo::Status status =
      run(Stage::Command, subject, [&](kivo::Ftp& ftp) { return ftp.Command(line, &result); });
  if (!kivo::failed(status) && reply != nullptr) *reply = *result.stringTarget();
  return status;
}

// The Directory property lends its call a fixed time-out of its own; a raw command keeps to
// the session's.
kivo::Status FtpSession::changeDirectory(const std::string& directory) {
  return command(directory, "CWD " + directory, nullptr);
}

kivo::Status FtpSession::printDirectory(std::string* directory) {
  std::string reply;
  if (auto status = command("", "PWD", &reply); kivo::failed(status)) return status;
  *directory = directoryFromReply(reply);
  if (directory->empty())
    return refuse(Stage::Command, "PWD", kivo::makeError(kivo::mrProtocol),
                  "the reply names no directory: " + reply);
  return 0;
}

kivo::Status FtpSession::refuse(Stage stage, const std::string& subject, kivo::Status status,
                                std::string text, ExitCode exitCode) {
  failure_ = Failure{stage, subject, status, std::move(text), exitCode};
  return status == 0 ? kivo::makeError(kivo::mrFile) : status;
}

void FtpSession::close() {
  if (!open_) return;
  open_ = false;
  waiter_.begin();
  ftp_.Logout();
  if (eventDriven_) waiter_.wait();
}

} // namespace kivoftp
