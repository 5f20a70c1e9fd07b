// LoginOperation: Login. It connects the control connection (directly, through SOCKS, or to
// an FTP-level proxy) or sends "REIN" on the open one, then runs the login chain: the greeting,
// the proxy logons, USER, PASS and ACCT, and the secure-channel steps AUTH, PBSZ, PROT and CCC.
// A blocking Login returns at the first 230 (or the greeting, without a user) while the chain
// may still go on. With Authentication holding the bit atHashLogin, PASS carries the hash-login
// text of the password instead of the password. With NegotiateFeatures the chain ends with
// FEAT (with "OPTS UTF8 ON" and "OPTS MLST" as the features ask), and a blocking Login waits
// for it.
// A new connection takes its place in the loop's ConnectGate (ConnectLimit) before it connects
// and holds it until the greeting; one that is established but not greeted within
// GreetingTimeOut is made again, once.
#pragma once

#include "common/Secret.h"
#include "security/HashLogin.h"
#include "session/Operation.h"
#include "transport/ConnectGate.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kivo::security {

class LoginOperation : public session::Operation {
public:
  struct Arguments {
    std::string remoteName;
    std::string user;
    Secret password;
    Secret account;
    int32_t remotePort = 0;
  };

  /// hashLogin (the object's, which outlives the operation) makes the PASS argument.
  LoginOperation(session::Session& session, bool blocking, Arguments arguments,
                 HashLogin& hashLogin);
  ~LoginOperation() override;

  void start() override;
  void onReply(const session::Reply& reply, int32_t answered) override;
  void onControlLost(session::Outcome why) override;
  void onControlConnected() override;
  bool waitOver() const override { return (satisfied_ && !featuresPending_) || ended(); }
  Status result() const override;

protected:
  void onEnded() override;

private:
  /// The steps of the chain. The credential steps are each sent by a function of their own
  /// (sendProxyUser, the proxy's PASS in onPasswordRequest, sendUser, sendPassword) and taken
  /// at most once; the proxy chains decide which and in what order, so what counts for them is
  /// the set of steps taken. The others follow the commands sent (AUTH, PBSZ, PROT and CCC are
  /// security, FEAT and OPTS features); loggedIn and failed are where the login ends.
  enum class Step : uint8_t {
    Connect,
    Greeting,
    ProxyUser,
    ProxyPassword,
    User,
    Password,
    Account,
    Security,
    Features,
    LoggedIn,
    Failed,
  };
  /// The one place the step changes: it is taken, and the change is traced.
  void take(Step step);
  bool took(Step step) const { return (taken_ & bitOf(step)) != 0; }
  static constexpr uint16_t bitOf(Step step) {
    return static_cast<uint16_t>(1u << static_cast<unsigned>(step));
  }
  static const char* nameOf(Step step);

  void resetSessionForLogin();
  /// Readies the control connection for a new connection and connects it once the gate lets
  /// it through.
  void connect();
  /// Connects the control connection (the gate has let it through).
  void dial();
  /// Where the control connection goes: the gate's key for it.
  std::string serverKey() const;
  /// The greeting has come, or the connection is gone: the gate's place and the greeting
  /// timer go.
  void stopAwaitingGreeting();
  void onGreetingTimeOut();
  void onRefusal(const session::Reply& reply, int32_t answered);
  void react(const session::Reply& reply, int32_t answered);
  void onGreeting(int32_t answered);
  void onPasswordRequest();
  void sendPassword();
  void onLoggedIn(int32_t answered);
  void send(std::string_view verb, int32_t code, std::string_view argument = {},
            bool secret = false);
  void sendProxyUser();
  void sendUser();
  std::string hostText() const;
  bool usesProxyLogon() const;

  // The feature steps after the login (LoginFeatures.cpp).
  /// The login is complete: FEAT when features are negotiated; false when nothing was sent.
  bool askFeatures();
  void onFeatures(const session::Reply& reply);
  /// FEAT or OPTS refused: the session goes on without what was asked.
  void onFeatureRefused(int32_t answered);
  void onOptionsAccepted();
  /// "OPTS MLST" with the UNIX facts when the server offers some it does not show; false when
  /// nothing was sent (also once it has been asked).
  bool askMachineFacts();
  /// The last feature step has been answered, or the next one goes out.
  void endFeatures();

  // The secure-channel steps (LoginSecurity.cpp).
  static bool isAuth(int32_t command);
  /// Authentication asks for a secure control connection (implicit or explicit).
  bool secureControlAsked() const;
  bool explicitControl() const;
  /// A secure control connection was asked for and it is in the clear now.
  bool controlInTheClear() const;
  void onAuthAccepted(int32_t answered);
  void onAuthRefused(const session::Reply& reply, int32_t answered);
  void onProtectionReply(const session::Reply& reply, int32_t answered);
  /// Whether the data connections are secured (PROT P) or clear (PROT C).
  bool protectsData() const;
  void onClearAccepted();
  /// Ends the login with outcome and closes the control connection: it is not to go on.
  void failClosed(session::Outcome outcome);
  /// A failure of the control connection as its Error event told it (the text goes to the
  /// error record), or status when it raised none.
  session::Outcome connectionFailure(Status status) const;

  Arguments arguments_;
  HashLogin& hashLogin_;
  /// The steps taken (bitOf each), and the latest.
  uint16_t taken_ = 0;
  Step step_ = Step::Connect;
  /// The reply that ends a blocking Login: 230 with a user, else the greeting (the operation
  /// notes it in both engines; only a blocking wait asks, through waitOver).
  int32_t expected_ = 220;
  bool satisfied_ = false;
  bool greeted_ = false;
  bool connectFailedAtOnce_ = false;
  /// The place in the loop's gate, held from before the connect until the greeting.
  std::unique_ptr<transport::ConnectGate::Pass> connectPass_;
  uint32_t greetingTimer_ = 0;
  /// The connection was made again after a greeting time-out.
  bool reconnected_ = false;
  /// Features are to be asked and are not known yet (FEAT or its OPTS waits for its reply).
  bool featuresPending_ = false;
  /// "OPTS MLST" has been considered (sent, or found not needed).
  bool machineFactsAsked_ = false;
  /// TLS is being started (after AUTH) or ended (after CCC) on the control connection: a
  /// failure of the connection now is the transport's to tell.
  bool switchingSecurity_ = false;
};

} // namespace kivo::security
