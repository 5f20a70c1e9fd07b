#include "security/Login.h"
#include "security/PasswordArgument.h"

#include <kivoftp/Constants.h>

namespace kivo::security {
namespace {

// The chain of login replies, steered by ProxyType, the credentials and the step flags.
class LoginReactions : public session::LoginHooks {
public:
  explicit LoginReactions(session::Session& session) : s_(session) {}

  Status onGreeting() override {
    const int32_t authentication = s_.options.authentication;
    const int32_t type = s_.proxy.type;
    const int32_t command = s_.pipeline.currentCommand;
    session::LoginState& login = s_.login;
    if (authentication == atImplicitNormal || authentication == atImplicitLogin)
      return send("PBSZ 0", ftpPBSZ);
    if (type == ftpProxySiteHost && !login.passSent && command != ftpSite) {
      if (!s_.proxy.username.empty()) return sendProxyUser();
      if (!login.host.empty()) return send("SITE", ftpSite, hostText());
      return s_.stopTail();
    }
    if (type == ftpProxyUserNoLogin && command == ftpReinitialize)
      return login.user.empty() ? s_.stopTail() : send("USER", ftpUser, login.user);
    if (type == ftpProxyOpen && command == ftpReinitialize)
      return login.host.empty() ? s_.stopTail() : send("OPEN", ftpOpen, hostText());
    if (command == ftpUserCommand) return s_.stopTail();
    if (authentication & (atExplicitControl | atExplicitAutoControl))
      return send("AUTH", ftpAuthTlsP, "TLS-P");
    if (usesProxyLogon() && !login.proxyUserSent)
      return s_.proxy.username.empty() ? s_.stopTail() : sendProxyUser();
    return sendUser();
  }

  Status onPasswordRequest() override {
    session::LoginState& login = s_.login;
    const bool proxyPasswordStep =
        (s_.proxy.type == ftpProxySiteHost && !s_.proxy.password.empty()) ||
        s_.proxy.type == ftpProxyUserLogin;
    if (proxyPasswordStep && !login.proxyPassSent) {
      if (!s_.proxy.password.empty()) {
        login.proxyPassSent = true;
        s_.queueCommand("PASS", ftpPassword, s_.proxy.password);
      }
      return s_.releaseTail();
    }
    if (login.password.empty())
      s_.queueCommand("PASS ", ftpPassword);
    else
      s_.queueCommand("PASS", ftpPassword, passwordArgument());
    login.passSent = true;
    return s_.releaseTail();
  }

  Status onLoggedIn() override {
    session::LoginState& login = s_.login;
    if (s_.proxy.type == ftpProxySiteHost && !login.passSent)
      return login.host.empty() ? s_.stopTail() : send("SITE", ftpSite, hostText());
    if (s_.proxy.type == ftpProxyUserLogin && !login.userSent) return sendUser();
    if (s_.options.authentication == atImplicitLogin && login.passSent) return send("CCC", ftpCCC);
    return s_.stopTail();
  }

private:
  bool usesProxyLogon() const {
    return (s_.proxy.type == ftpProxySiteHost && !s_.proxy.username.empty()) ||
           s_.proxy.type == ftpProxyUserLogin;
  }

  // The server as the proxy is told about it: host, and ":port" unless the port is 21.
  std::string hostText() const {
    std::string text = s_.login.host;
    if (s_.login.port != 21) text += ":" + std::to_string(s_.login.port);
    return text;
  }

  std::string passwordArgument() const {
    if (s_.options.authentication & atHashLogin) return hashLoginArgument(s_, s_.login.password);
    return s_.login.password;
  }

  Status send(std::string_view verb, int32_t code, std::string_view argument = {}) {
    s_.queueCommand(verb, code, argument);
    return s_.releaseTail();
  }

  Status sendProxyUser() {
    s_.login.proxyUserSent = true;
    return send("USER", ftpUser, s_.proxy.username);
  }

  Status sendUser() {
    if (s_.login.user.empty()) return s_.stopTail();
    s_.login.userSent = true;
    return send("USER", ftpUser, s_.login.user);
  }

  session::Session& s_;
};

} // namespace

std::unique_ptr<session::LoginHooks> makeLoginReactions(session::Session& session) {
  return std::make_unique<LoginReactions>(session);
}

} // namespace kivo::security
