// One kivoftp session: an Ftp object set up from the options, logged in, in either engine.
#include "FtpSession.h"

#include <fcntl.h>
#include <unistd.h>

namespace kivoftp {

FtpSession::FtpSession(const Options& options)
    : waiter_(ftp_), eventDriven_(options.timeoutMs && *options.timeoutMs == 0),
      trace_(options.trace), proxy_(options.proxy), tls_(options.tls), insecure_(options.insecure),
      caFile_(options.caFile), certFile_(options.certFile), keyFile_(options.keyFile) {
  ftp_.Advise(&waiter_, &cookie_);
  if (options.timeoutMs) ftp_.put_TimeOut(*options.timeoutMs);
}

FtpSession::~FtpSession() {
  close();
  ftp_.Unadvise(cookie_);
}

kivo::Status FtpSession::finish(kivo::Status status) {
  if (!kivo::failed(status)) {
    failureText_.clear();
    return status;
  }
  kivo::ErrorInfo error;
  if (!waiter_.failureText().empty() && waiter_.failure() == status) {
    failureText_ = waiter_.failureText();
  } else if (kivo::GetErrorInfo(&error) && !error.description.empty()) {
    failureText_ = error.description;
    while (!failureText_.empty() && (failureText_.back() == '\n' || failureText_.back() == '\r'))
      failureText_.pop_back();
  } else {
    failureText_ = "failed";
  }
  return status;
}

kivo::Status FtpSession::applyTls(const FtpUrl& url) {
  const bool implicitMode =
      tls_ && ((*tls_ & kivo::atImplicitControl) != 0 || *tls_ == kivo::atImplicitLogin);
  if (url.implicitTls && tls_ && !implicitMode)
    return refuse(kivo::makeError(kivo::mrInvalidProperty),
                  "an ftps:// URL means implicit TLS; use ftp:// with this --tls mode");
  const int32_t authentication = tls_ ? *tls_ : url.implicitTls ? kivo::atImplicitNormal : 0;
  if (auto status = ftp_.put_Authentication(authentication); kivo::failed(status))
    return finish(status);
  if (insecure_)
    ftp_.put_Security(kivo::secureIgnoreCertificate | kivo::secureIgnoreDate |
                      kivo::secureIgnoreUntrustedRoot | kivo::secureIgnoreSignature);
  if (caFile_) ftp_.put_CaFile(*caFile_);
  if (!certFile_) return 0;
  std::shared_ptr<kivo::Certificate> certificate;
  if (auto status = kivo::Certificate::FromFiles(*certFile_, keyFile_.value_or(""), &certificate);
      kivo::failed(status))
    return refuse(status, "cannot load the client certificate from " + *certFile_ +
                              (keyFile_ ? " and " + *keyFile_ : "") +
                              " (PEM certificate and the private key that belongs to it)");
  return finish(ftp_.put_Certificate(certificate));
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
  if (trace_) {
    // The trace reopens stderr by name; with stderr a regular file, appending keeps the trace
    // and the tool's own messages from overwriting each other.
    if (int flags = fcntl(STDERR_FILENO, F_GETFL); flags >= 0)
      fcntl(STDERR_FILENO, F_SETFL, flags | O_APPEND);
    if (auto status = ftp_.Trace(kivo::Variant(std::string("/dev/stderr"))); kivo::failed(status))
      return finish(status);
  }
  kivo::Status status = run([&](kivo::Ftp& ftp) {
    return ftp.Login(url.host, login.user, login.password, login.account, url.port);
  });
  if (kivo::failed(status)) {
    if (kivo::errorCode(status) == kivo::mrNoSecurity &&
        failureText_.find("certificate was rejected") != std::string::npos)
      failureText_ += " (--ca-file names the certificates to trust; --insecure skips the checks)";
    return status;
  }
  open_ = true;
  if (url.directory.empty()) return 0;
  return runWaiting([&](kivo::Ftp& ftp) { return ftp.put_Directory(url.directory); });
}

kivo::Status FtpSession::run(const std::function<kivo::Status(kivo::Ftp&)>& start) {
  kivo::ClearErrorInfo();
  waiter_.begin();
  kivo::Status status = start(ftp_);
  if (eventDriven_ && !kivo::failed(status)) status = waiter_.wait();
  return finish(status);
}

kivo::Status FtpSession::runWaiting(const std::function<kivo::Status(kivo::Ftp&)>& call) {
  kivo::ClearErrorInfo();
  waiter_.begin();
  kivo::Status status = call(ftp_);
  // With TimeOut 0 a refused Directory call returns 0; its Error event tells the failure.
  if (!kivo::failed(status) && kivo::failed(waiter_.failure())) status = waiter_.failure();
  return finish(status);
}

kivo::Status FtpSession::refuse(kivo::Status status, std::string text) {
  failureText_ = std::move(text);
  return status;
}

void FtpSession::close() {
  if (!open_) return;
  open_ = false;
  waiter_.begin();
  ftp_.Logout();
  if (eventDriven_) waiter_.wait();
}

} // namespace kivoftp
