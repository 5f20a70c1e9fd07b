#include "transfer/ListingDelivery.h"

#include "common/CodePage.h"

namespace kivo::transfer {

void deliverListing(session::Session& session, bool machine, std::string bytes) {
  const bool utf8Names = session.pipeline().utf8Names();
  if (machine)
    session.listing()->assignMachineListing(std::move(bytes), utf8Names);
  else
    session.listing()->assignCodePageBytes(std::move(bytes), utf8Names);
}

} // namespace kivo::transfer
