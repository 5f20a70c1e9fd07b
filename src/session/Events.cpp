#include "session/Session.h"

namespace kivo::session {
namespace {

// A receiver that throws does not stop delivery to the following ones.
template <typename Call> void callSafely(Call&& call) {
  try {
    call();
  } catch (...) {
  }
}

} // namespace

void Session::fireError(int32_t number, const std::string& description) {
  const std::string text = description;
  receivers_.deliver([&](FtpEvents& r) { callSafely([&] { r.Error(number, text); }); });
}

void Session::fireProgress(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t count,
                           int32_t size) {
  const std::string text = reply;
  receivers_.deliver(
      [&](FtpEvents& r) { callSafely([&] { r.Progress(ftpCmd, status, text, count, size); }); });
}

void Session::fireProgress64(int32_t ftpCmd, int32_t status, const std::string& reply,
                             int32_t countLow, int32_t countHigh, int32_t sizeLow,
                             int32_t sizeHigh) {
  const std::string text = reply;
  receivers_.deliver([&](FtpEvents& r) {
    callSafely([&] { r.Progress64(ftpCmd, status, text, countLow, countHigh, sizeLow, sizeHigh); });
  });
}

void Session::fireReplyProgress(int32_t ftpCmd, int32_t status, const std::string& reply) {
  const std::string text = reply;
  fireProgress(ftpCmd, status, text, 0, 0);
  fireProgress64(ftpCmd, status, text, 0, 0, 0, 0);
}

void Session::fireRetrying(const std::string& what, const std::string& reason, int32_t attempt,
                           int32_t attempts, int32_t delayMs) {
  const std::string name = what;
  const std::string text = reason;
  receivers_.deliver([&](FtpEvents& r) {
    callSafely([&] { r.Retrying(name, text, attempt, attempts, delayMs); });
  });
}

void Session::fireState() {
  receivers_.deliver([&](FtpEvents& r) { callSafely([&] { r.State(); }); });
}

void Session::fireCertificate() {
  receivers_.deliver([&](FtpEvents& r) { callSafely([&] { r.Certificate(); }); });
}

void Session::fireAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot,
                               bool validDate, bool validSignature, bool* valid) {
  const std::shared_ptr<Certificate> held = remote;
  receivers_.deliver([&](FtpEvents& r) {
    callSafely([&] { r.Authenticate(held, trustedRoot, validDate, validSignature, valid); });
  });
}

} // namespace kivo::session
