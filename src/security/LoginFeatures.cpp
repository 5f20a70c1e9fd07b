// The feature steps that end a login with NegotiateFeatures: FEAT once the login is complete
// (after PBSZ, PROT and CCC), the features kept on the session, "OPTS UTF8 ON" when the
// server offers UTF8, and "OPTS MLST" when it offers UNIX facts (mode, owner, group) that its
// machine listings do not show by default. A server that offers UTF8 names its files in UTF-8
// (RFC 2640), so the session's names go so from then on, also when it refuses the OPTS (it
// needs none). No refusal fails the login.
#include "security/LoginOperation.h"

#include "session/Features.h"
#include "session/Session.h"

#include <kivoftp/Constants.h>

#include <cctype>
#include <string>
#include <string_view>

namespace kivo::security {
namespace {

bool isUnixFact(std::string_view name) {
  static constexpr std::string_view prefix = "unix.";
  if (name.size() <= prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != prefix[i]) return false;
  return true;
}

// The facts to ask for: those shown by default and every UNIX fact offered; "" when the
// server shows them all already.
std::string machineFactsWanted(std::string_view parameters) {
  std::string facts;
  bool adds = false;
  for (const session::MachineFactOffer& offer : session::machineFactOffers(parameters)) {
    if (!offer.enabled && !isUnixFact(offer.name)) continue;
    adds = adds || !offer.enabled;
    facts += offer.name + ";";
  }
  return adds ? facts : std::string();
}

} // namespace

bool LoginOperation::askFeatures() {
  if (!session_.options().negotiateFeatures) return false;
  featuresPending_ = true;
  send("FEAT", ftpFeatures);
  return true;
}

void LoginOperation::onFeatures(const session::Reply& reply) {
  session::Session& s = session_;
  s.setOfferedFeatures(session::FeatureSet::parse(reply.text));
  if (s.features().offered.has("UTF8")) {
    s.pipeline().setUtf8Names(true);
    return send("OPTS", ftpOptions, "UTF8 ON");
  }
  endFeatures();
}

bool LoginOperation::askMachineFacts() {
  if (machineFactsAsked_) return false;
  machineFactsAsked_ = true;
  const std::string facts = machineFactsWanted(session_.features().offered.parameters("MLST"));
  if (facts.empty()) return false;
  send("OPTS", ftpOptions, "MLST " + facts);
  return true;
}

void LoginOperation::endFeatures() {
  if (askMachineFacts()) return;
  featuresPending_ = false;
  release();
}

void LoginOperation::onFeatureRefused(int32_t answered) {
  if (answered == ftpFeatures) {
    session_.setOfferedFeatures(session::FeatureSet{});
  }
  endFeatures();
}

void LoginOperation::onOptionsAccepted() {
  endFeatures();
}

} // namespace kivo::security
