#include "transfer/ListingDelivery.h"

#include "common/CodePage.h"

namespace kivo::transfer {

void deliverListing(session::Session& session, bool machine, std::string bytes) {
  const Utf8CodePageScope names(session.pipeline().utf8Names());
  if (machine)
    session.listing->assignMachineListing(std::move(bytes));
  else
    session.listing->assignCodePageBytes(std::move(bytes));
}

} // namespace kivo::transfer
