/*
 * Runs the synchronous side of a session's login and logout on the shared session object. A login
 * checks its arguments, resets what the previous login left, then either connects through
 * connectPrelude or queues "REIN" on the open connection. In blocking operation it waits for the
 * reply code that ends the login; otherwise it returns 0 at once. Logout sends "QUIT", then drains
 * the control connection until it closes, the wait timer fires or the message loop stops.
 */
#include "security/Login.h"

#include "session/WaitTimer.h"

#include <kivoftp/Constants.h>

#include <algorithm>
#include <cctype>

namespace kivo::security {
namespace {

bool isFtpLevelProxy(int32_t type) {
  // A range test: it holds only while the FTP-level proxy types are numbered consecutively between
  // these two.
  return type >= ftpProxySiteHost && type <= ftpProxyPipe;
}

std::string withoutUrlPrefix(const std::string& name) {
  static constexpr std::string_view prefix = "ftp://";
  // std::equal reads prefix.size() characters of name, so a shorter name must leave first.
  if (name.size() < prefix.size()) return name;
  const bool matches = std::equal(prefix.begin(), prefix.end(), name.begin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
  return matches ? name.substr(prefix.size()) : name;
}

int32_t stateAfterDraining(transport::SecureTcp& control) {
  std::vector<uint8_t> line;
  int32_t count = 0;
  // Ends on a failed read or one of no bytes; the lines themselves are dropped.
  while (control.ReceiveLine(&line, "\n", &count) == 0 && count > 0) {
  }
  return control.State();
}

} // namespace

void connectPrelude(session::Session& session) {
  // Commands and half-read replies of the old connection must not reach the new one.
  session.clearCommandQueue();
  session.pipeline.framer.reset();
  session.pipeline.replyText.clear();
  transport::SecureTcp& control = session.controlConnection;
  if (control.State() != tcpClosed) control.Abort();
  control.setProxyType(session.proxy.type);
  control.setProxyHost(session.proxy.host);
  control.setProxyUsername(session.proxy.username);
  control.setProxyPassword(session.proxy.password);
  control.setProxyPort(session.proxy.port);
}

Status login(session::Session& session, const std::string& remoteName, const std::string& user,
             const std::string& password, const std::string& account, int32_t remotePort) {
  // A line break would split the command carrying the argument, so all four are checked before any
  // session state changes; i tells which one was refused.
  const std::string* arguments[] = {&remoteName, &user, &password, &account};
  for (int32_t i = 0; i < 4; ++i)
    if (Status refused = session.refuseLineBreaks(*arguments[i], i)) return refused;

  session.transfer.receivingData = false;
  if (session.blockingMode() && session.blocked) return session.reportError(mrBlocked);

  session.blocked = true;
  session.hardAborted = false;
  session::LoginState& state = session.login;
  state.proxyUserSent = state.userSent = state.proxyPassSent = state.passSent = false;
  session.pipeline.currentCommand = ftpReinitialize;
  session.transfer.lastSentMode = session.transfer.lastSentType =
      session.transfer.lastSentStructure = 0;
  if (session.listing) session.listing->setFormat(formatOther);
  session.caches.directoryStale = true;
  session.caches.restartStale = true;

  state.user.clear();
  state.host.clear();
  state.account.clear();
  state.password.clear();
  const std::string host = withoutUrlPrefix(remoteName);
  // For "REIN" the four fields stay empty, so a user or password passed without a remoteName is
  // not kept.
  if (!remoteName.empty()) {
    state.host = host;
    state.account = account;
    state.user = user;
    state.password = password;
  }
  const int32_t port = remotePort == 0 ? 21 : remotePort;
  state.port = port;
  // These proxies learn the server from the user name: "joe" on "host" becomes "joe@host", or
  // "joe@host:2121" when the port is 2121.
  if (session.proxy.type == ftpProxyUserNoLogin || session.proxy.type == ftpProxyUserLogin) {
    state.user += "@" + host;
    if (port != 21) state.user += ":" + std::to_string(port);
  }

  Status status = 0;
  transport::SecureTcp& control = session.controlConnection;
  if (!remoteName.empty()) {
    connectPrelude(session);
    // Explicit security starts in the clear and is switched on later by AUTH, so the connect
    // itself must not begin TLS.
    if (session.options.authentication & (atExplicitControl | atExplicitAutoControl))
      control.setProtocol(secureNone);
    if (isFtpLevelProxy(session.proxy.type))
      status = control.Connect(session.proxy.host, session.proxy.port, "", 0);
    else
      status = control.Connect(host, port, "", 0);
  } else {
    if (control.State() != tcpConnected) {
      // Every return past this flag's setting clears it, or the next blocking login would end with
      // mrBlocked.
      session.blocked = false;
      return session.reportError(mrNotConnected);
    }
    session.queueCommand("REIN", ftpReinitialize);
    status = session.sendNextCommand();
  }

  // The status of the connect or send is not returned here.
  if (!session.blockingMode()) {
    session.blocked = false;
    return 0;
  }
  if (status == 0) {
    status = session.waitForReply(state.user.empty() ? 220 : 230);
    if (failed(status)) session.pipeline.replyText.clear();
  }
  session.blocked = false;
  return status;
}

Status logout(session::Session& session) {
  session.transfer.receivingData = true;
  session.simpleCommand("QUIT", ftpQuit, {}, 221);
  if (!session.blockingMode()) return 0;

  EventLoop& loop = session.loop();
  transport::SecureTcp& control = session.controlConnection;
  // The connection notices the server's close only when it reads: during the wait it reads
  // without blocking and drops whatever follows the reply to QUIT.
  control.setTimeout(0);
  session.waitTimer = session::startWaitTimer(loop, 3000);
  int32_t state = stateAfterDraining(control);
  // The timer is compared by its id, so another timer firing does not end the wait.
  while (state != tcpClosed && session::lastTimerFired != session.waitTimer &&
         session::pumpMessages(loop))
    state = stateAfterDraining(control);
  if (state != tcpClosed) control.Abort();
  session::killWaitTimer(loop, session.waitTimer);
  session.waitTimer = 0;
  // Puts back the configured time-out that the wait replaced with 0.
  control.setTimeout(session.options.timeOut);
  return 0;
}

} // namespace kivo::security
