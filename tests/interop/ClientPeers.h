// The fixture of kivo::Client's interop tests: a case is a peer (pyftpdlib or vsftpd) and a form
// (the blocking call, or its coroutine run on the thread's loop); the fixture starts the peer
// and runs each call in the case's form.
#pragma once

#include "support/ServerFixtures.h"

#include <kivoftp/Client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace kivo::test {

enum class Peer { Pyftpd, Vsftpd };
enum class Form { Blocking, Coroutine };

struct ClientCase {
  Peer peer;
  Form form;
};

inline std::string caseName(const testing::TestParamInfo<ClientCase>& info) {
  return std::string(info.param.peer == Peer::Pyftpd ? "Pyftpd" : "Vsftpd") +
         (info.param.form == Form::Blocking ? "Blocking" : "Coroutine");
}

/// Every peer in both forms.
inline auto clientCases() {
  return testing::Values(
      ClientCase{Peer::Pyftpd, Form::Blocking}, ClientCase{Peer::Pyftpd, Form::Coroutine},
      ClientCase{Peer::Vsftpd, Form::Blocking}, ClientCase{Peer::Vsftpd, Form::Coroutine});
}

class ClientPeerTest : public testing::TestWithParam<ClientCase> {
protected:
  void SetUp() override {
    if (GetParam().peer == Peer::Pyftpd) {
      KIVO_START_SERVER_OR_SKIP(pyftpd_);
      endpoint_ = pyftpd_.endpoint();
      serverRoot_ = pyftpd_.root();
    } else {
      KIVO_START_SERVER_OR_SKIP(vsftpd_);
      endpoint_ = vsftpd_.endpoint();
      serverRoot_ = vsftpd_.root();
    }
    dir_ = endpoint_.writableDirectory == "/" ? "" : endpoint_.writableDirectory;
  }

  ClientOptions options() const {
    return {.host = endpoint_.host,
            .port = static_cast<uint16_t>(endpoint_.port),
            .user = endpoint_.user,
            .password = Secret(endpoint_.password),
            .timeout = std::chrono::seconds(10)};
  }
  /// The call in the form of the case: blocking, or its coroutine run on this thread's loop.
  template <class B, class A> auto call(B blocking, A coroutine) {
    if (GetParam().form == Form::Blocking) return blocking();
    return run(EventLoop::current(), coroutine());
  }
  /// A remote path in the writable directory.
  std::string remote(const std::string& name) const { return dir_ + "/" + name; }

  PyFtpdServer pyftpd_;
  VsftpdServer vsftpd_;
  FtpEndpoint endpoint_;
  std::string serverRoot_;
  std::string dir_;
  TemporaryDirectory local_;
};

} // namespace kivo::test
