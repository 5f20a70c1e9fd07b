#include "security/LoginOperation.h"

#include "session/Session.h"

#include <kivoftp/Constants.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

namespace kivo::security {
namespace {

using session::Outcome;
using session::Reply;

const char kLoggedInInTheClear[] =
    "The server logged the session in while the control connection was in the clear; a secure "
    "control connection was asked for, so the login is refused and the connection closed.";
const char kCredentialInTheClear[] =
    "The login would send USER, PASS or ACCT over a control connection in the clear; a secure "
    "control connection was asked for, so the login is refused and the connection closed.";

std::string withoutUrlPrefix(const std::string& name) {
  static constexpr std::string_view prefix = "ftp://";
  if (name.size() < prefix.size()) return name;
  const bool matches = std::equal(prefix.begin(), prefix.end(), name.begin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
  return matches ? name.substr(prefix.size()) : name;
}

} // namespace

LoginOperation::LoginOperation(session::Session& session, bool blocking, Arguments arguments,
                               HashLogin& hashLogin)
    : Operation(session, blocking), arguments_(std::move(arguments)), hashLogin_(hashLogin) {}

LoginOperation::~LoginOperation() {
  if (greetingTimer_ != 0) session_.loop().killTimer(greetingTimer_);
}

void LoginOperation::start() {
  session::Session& s = session_;
  resetSessionForLogin();
  expected_ = s.login().user.empty() ? 220 : 230;
  // With features to ask, a blocking Login lasts until they are known (after CCC too).
  featuresPending_ = s.options().negotiateFeatures && !s.login().user.empty();
  if (!arguments_.remoteName.empty()) return connect();
  if (s.controlConnection().State() != tcpConnected) return finish(Outcome::error(mrNotConnected));
  queue("REIN", ftpReinitialize);
  s.sendNext();
}

// The fields a Login resets, and the credentials it keeps for the chain.
void LoginOperation::resetSessionForLogin() {
  session::Session& s = session_;
  s.clearHardAbort();
  s.setLoggedOut(false);
  s.forgetRepresentation();
  if (s.listing()) s.listing()->setFormat(formatOther);
  s.setDirectoryStale(true);
  s.markRestartStale();
  s.forgetServerFeatures();

  session::LoginIdentity login;
  const std::string host = withoutUrlPrefix(arguments_.remoteName);
  if (!arguments_.remoteName.empty()) {
    login.host = host;
    login.account = std::move(arguments_.account);
    login.user = arguments_.user;
    login.password = std::move(arguments_.password);
  }
  arguments_.password.wipe();
  arguments_.account.wipe();
  login.port = arguments_.remotePort == 0 ? 21 : arguments_.remotePort;
  if (s.proxy().type == ftpProxyUserNoLogin || s.proxy().type == ftpProxyUserLogin) {
    login.user += "@" + host;
    if (login.port != 21) login.user += ":" + std::to_string(login.port);
  }
  s.setLogin(std::move(login));
}

// A new connection: whatever ran on the old one ends, the control connection takes the proxy
// settings, and the greeting is owed to this operation as the answer to "REIN".
void LoginOperation::connect() {
  session::Session& s = session_;
  s.resetForConnect(this);
  transport::SecureTcp& control = s.controlConnection();
  if (control.State() != tcpClosed) control.Abort();
  control.setProxyType(s.proxy().type);
  control.setProxyHost(s.proxy().host);
  control.setProxyUsername(s.proxy().username);
  control.setProxyPassword(s.proxy().password.view());
  control.setProxyPort(s.proxy().port);
  if (s.options().authentication & (atExplicitControl | atExplicitAutoControl))
    control.setProtocol(secureNone);
  s.forgetControlError();
  s.forgetAcceptedServerCertificate();
  s.pipeline().expectReply(ftpReinitialize, this);
  if (connectPass_ || s.options().connectLimit <= 0) return dial();
  std::weak_ptr<Operation> weak = weak_from_this();
  connectPass_ = transport::connectGate(s.loop()).enter(
      serverKey(), static_cast<uint32_t>(s.options().connectLimit), [this, weak] {
        if (const std::shared_ptr<Operation> alive = weak.lock(); alive && !ended()) dial();
      });
  if (connectPass_->admitted()) dial();
}

void LoginOperation::dial() {
  session::Session& s = session_;
  transport::SecureTcp& control = s.controlConnection();
  const Status connected = session::isFtpLevelProxy(s.proxy().type)
                               ? control.Connect(s.proxy().host, s.proxy().port, "", 0)
                               : control.Connect(s.login().host, s.login().port, "", 0);
  if (failed(connected)) {
    connectFailedAtOnce_ = true;
    // A blocking Login's error record tells what the connection said (a refused protocol).
    finish(blocking() ? connectionFailure(connected) : Outcome::component(connected));
  }
}

std::string LoginOperation::serverKey() const {
  const session::Session& s = session_;
  const bool viaProxy = session::isFtpLevelProxy(s.proxy().type);
  std::string host = viaProxy ? s.proxy().host : s.login().host;
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host + " " + std::to_string(viaProxy ? s.proxy().port : s.login().port);
}

// The connection is up: the server speaks first, and a connection whose handshake the server
// lost (its accept queue overflowed) stays silent for good, so its silence is timed.
void LoginOperation::onControlConnected() {
  const int32_t limit = session_.options().greetingTimeOut;
  if (greeted_ || reconnected_ || greetingTimer_ != 0 || limit <= 0) return;
  std::weak_ptr<Operation> weak = weak_from_this();
  greetingTimer_ = session_.loop().startTimer(static_cast<uint32_t>(limit), [this, weak](uint32_t) {
    if (const std::shared_ptr<Operation> alive = weak.lock()) onGreetingTimeOut();
  });
}

// The first connection stayed silent: it is dropped and made again at once, in the place it
// holds in the gate. The Login's own time-out keeps counting from its start.
void LoginOperation::onGreetingTimeOut() {
  session_.loop().killTimer(greetingTimer_);
  greetingTimer_ = 0;
  if (greeted_ || ended()) return;
  reconnected_ = true;
  connect();
}

void LoginOperation::stopAwaitingGreeting() {
  connectPass_.reset();
  if (greetingTimer_ != 0) session_.loop().killTimer(greetingTimer_);
  greetingTimer_ = 0;
}

void LoginOperation::onEnded() {
  stopAwaitingGreeting();
  take(outcome().failed() ? Step::Failed : Step::LoggedIn);
}

void LoginOperation::take(Step step) {
  taken_ |= bitOf(step);
  if (step == step_) return;
  transport::SecureTcp& control = session_.controlConnection();
  control.traceNote(std::string("login: ") + nameOf(step_) + " -> " + nameOf(step));
  step_ = step;
}

const char* LoginOperation::nameOf(Step step) {
  switch (step) {
  case Step::Connect:
    return "connect";
  case Step::Greeting:
    return "greeting";
  case Step::ProxyUser:
    return "proxy user";
  case Step::ProxyPassword:
    return "proxy password";
  case Step::User:
    return "user";
  case Step::Password:
    return "password";
  case Step::Account:
    return "account";
  case Step::Security:
    return "security";
  case Step::Features:
    return "features";
  case Step::LoggedIn:
    return "logged in";
  case Step::Failed:
    return "failed";
  }
  return "";
}

// Event-driven, a Connect that fails at once shows only in the events.
Status LoginOperation::result() const {
  return !blocking() && connectFailedAtOnce_ ? 0 : Operation::result();
}

void LoginOperation::onControlLost(Outcome why) {
  // A connection that failed before its greeting, or while TLS began or ended on it, ends
  // with the transport's own error.
  if ((!greeted_ || switchingSecurity_) && session_.lastControlError() != 0)
    why = connectionFailure(why.status);
  finish(std::move(why));
}

void LoginOperation::onReply(const Reply& received, int32_t answered) {
  if (!greeted_) take(Step::Greeting);
  greeted_ = true;
  stopAwaitingGreeting();
  switchingSecurity_ = false;
  Reply reply = received;
  // A server that answers AUTH with 200 has accepted it.
  if (reply.code == 200 && isAuth(answered)) reply.code = 234;
  if (reply.code == 230 && controlInTheClear())
    return failClosed(Outcome::error(mrNoSecurity, kLoggedInInTheClear));
  if (reply.refusal()) {
    onRefusal(reply, answered);
  } else {
    report(reply);
    if (reply.code == expected_) satisfied_ = true;
    react(reply, answered);
  }
  if (!ended() && idle()) finish(Outcome::ok());
}

// AUTH refusals fall back to the next weaker argument; PBSZ and PROT have their own rules;
// every other refusal fails the login.
void LoginOperation::onRefusal(const Reply& reply, int32_t answered) {
  report(reply);
  if (isAuth(answered)) return onAuthRefused(reply, answered);
  if (answered == ftpPBSZ || answered == ftpPROT) return onProtectionReply(reply, answered);
  if (answered == ftpFeatures || answered == ftpOptions) return onFeatureRefused(answered);
  refuse(reply);
}

void LoginOperation::react(const Reply& reply, int32_t answered) {
  switch (reply.code) {
  case 200:
    if (answered == ftpPBSZ || answered == ftpPROT) return onProtectionReply(reply, answered);
    if (answered == ftpCCC) return onClearAccepted();
    if (answered == ftpOptions) return onOptionsAccepted();
    return release();
  case 202:
  case 213:
  case 350:
    return release();
  case 211:
    if (answered == ftpFeatures) return onFeatures(reply);
    return stop(answered);
  case 220:
    return onGreeting(answered);
  case 230:
    return onLoggedIn(answered);
  case 234:
  case 334:
    if (isAuth(answered)) return onAuthAccepted(answered);
    return stop(answered);
  case 331:
  case 333:
    if (answered == ftpUser || answered == ftpAccount) return onPasswordRequest();
    return stop(answered);
  case 332:
    return send("ACCT", ftpAccount, session_.login().account.view(), true);
  default:
    return stop(answered);
  }
}

// The greeting (220): the first rule that applies.
void LoginOperation::onGreeting(int32_t answered) {
  const session::Session& s = session_;
  const int32_t authentication = s.options().authentication;
  const int32_t type = s.proxy().type;
  if (authentication == atImplicitNormal || authentication == atImplicitLogin)
    return send("PBSZ 0", ftpPBSZ);
  if (type == ftpProxySiteHost && !took(Step::Password) && answered != ftpSite) {
    if (!s.proxy().username.empty()) return sendProxyUser();
    if (!s.login().host.empty()) return send("SITE", ftpSite, hostText());
    return stop(answered);
  }
  if (type == ftpProxyUserNoLogin && answered == ftpReinitialize) {
    // With explicit security the "USER user@host" logon waits until AUTH has secured the
    // connection (it follows the 234).
    if (explicitControl()) return send("AUTH", ftpAuthTlsP, "TLS-P");
    return s.login().user.empty() ? stop(answered) : send("USER", ftpUser, s.login().user);
  }
  if (type == ftpProxyOpen && answered == ftpReinitialize)
    return s.login().host.empty() ? stop(answered) : send("OPEN", ftpOpen, hostText());
  if (answered == ftpUserCommand) return stop(answered);
  if (authentication & (atExplicitControl | atExplicitAutoControl))
    return send("AUTH", ftpAuthTlsP, "TLS-P");
  if (usesProxyLogon() && !took(Step::ProxyUser))
    return s.proxy().username.empty() ? stop(answered) : sendProxyUser();
  sendUser();
}

// A password request (331 or 333 answering USER or ACCT).
void LoginOperation::onPasswordRequest() {
  const session::Session& s = session_;
  const bool proxyPasswordStep =
      (s.proxy().type == ftpProxySiteHost && !s.proxy().password.empty()) ||
      s.proxy().type == ftpProxyUserLogin;
  if (proxyPasswordStep && !took(Step::ProxyPassword)) {
    if (s.proxy().password.empty()) return release();
    take(Step::ProxyPassword);
    return send("PASS", ftpPassword, s.proxy().password.view(), true);
  }
  sendPassword();
}

// PASS with the password, or with its hash-login text when Authentication asks for one; an
// empty password goes as a bare "PASS ". When the text cannot be computed nothing is sent and
// the login fails.
void LoginOperation::sendPassword() {
  const session::Session& s = session_;
  take(Step::Password);
  if (s.login().password.empty()) return send("PASS ", ftpPassword, {}, true);
  Secret argument;
  if (!hashLogin_.hashPassword(s.login().password.view(), s.options().authentication, &argument)) {
    session_.pipeline().dropQueued(this);
    return finish(Outcome::error(mrAuthentication,
                                 "The hash login text could not be computed; the password was "
                                 "not sent"));
  }
  send("PASS", ftpPassword, argument.view(), true);
}

// Logged in (230, 231, 232): the first rule that applies. The user's login is complete after
// the password, or when the server took the user without one (230 answering USER): then CCC.
void LoginOperation::onLoggedIn(int32_t answered) {
  const session::Session& s = session_;
  if (s.proxy().type == ftpProxySiteHost && !took(Step::Password))
    return s.login().host.empty() ? void() : send("SITE", ftpSite, hostText());
  if (s.proxy().type == ftpProxyUserLogin && !took(Step::User)) return sendUser();
  if (s.options().authentication == atImplicitLogin &&
      (took(Step::Password) || answered == ftpUser))
    return send("CCC", ftpCCC);
  askFeatures();
}

// Every command of the chain goes out here: USER, PASS and ACCT only on a secured control
// connection when a secure one was asked for.
void LoginOperation::send(std::string_view verb, int32_t code, std::string_view argument,
                          bool secret) {
  const bool credential = code == ftpUser || code == ftpPassword || code == ftpAccount;
  if (credential && controlInTheClear())
    return failClosed(Outcome::error(mrNoSecurity, kCredentialInTheClear));
  if (code == ftpAccount) take(Step::Account);
  if (isAuth(code) || code == ftpPBSZ || code == ftpPROT || code == ftpCCC) take(Step::Security);
  if (code == ftpFeatures || code == ftpOptions) take(Step::Features);
  queue(verb, code, argument, secret);
  release();
}

void LoginOperation::sendProxyUser() {
  take(Step::ProxyUser);
  send("USER", ftpUser, session_.proxy().username);
}

void LoginOperation::sendUser() {
  if (session_.login().user.empty()) return;
  take(Step::User);
  send("USER", ftpUser, session_.login().user);
}

bool LoginOperation::usesProxyLogon() const {
  return (session_.proxy().type == ftpProxySiteHost && !session_.proxy().username.empty()) ||
         session_.proxy().type == ftpProxyUserLogin;
}

// The server as the proxy is told about it: host, and ":port" unless the port is 21.
std::string LoginOperation::hostText() const {
  std::string text = session_.login().host;
  if (session_.login().port != 21) text += ":" + std::to_string(session_.login().port);
  return text;
}

} // namespace kivo::security
