// The feature steps that end a login with NegotiateFeatures: FEAT once the login is complete
// (after PBSZ, PROT and CCC), the features kept on the session, and "OPTS UTF8 ON" when the
// server offers UTF8. A server that offers UTF8 names its files in UTF-8 (RFC 2640), so the
// session's names go so from then on, also when it refuses the OPTS (it needs none). Neither
// refusal fails the login.
#include "security/LoginOperation.h"

#include "session/Session.h"

#include <kivoftp/Constants.h>

namespace kivo::security {

bool LoginOperation::askFeatures() {
  if (!session_.options().negotiateFeatures) return false;
  featuresPending_ = true;
  send("FEAT", ftpFeatures);
  return true;
}

void LoginOperation::onFeatures(const session::Reply& reply) {
  session::Session& s = session_;
  s.setOfferedFeatures(session::FeatureSet::parse(reply.text));
  if (!s.features().offered.has("UTF8")) {
    featuresPending_ = false;
    return release();
  }
  s.pipeline().setUtf8Names(true);
  send("OPTS", ftpOptions, "UTF8 ON");
}

void LoginOperation::onFeatureRefused(int32_t answered) {
  if (answered == ftpFeatures) {
    session_.setOfferedFeatures(session::FeatureSet{});
  }
  featuresPending_ = false;
  release();
}

void LoginOperation::onOptionsAccepted() {
  featuresPending_ = false;
  release();
}

} // namespace kivo::security
