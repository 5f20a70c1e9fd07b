#include "ListingFetch.h"

#include <kivoftp/Constants.h>

namespace kivoftp {

kivo::Status fetchListing(FtpSession& session, const std::string& path, const std::string& subject,
                          bool raw) {
  bool machine = false;
  session.ftp().HasFeature("MLSD", &machine);
  if (machine && !raw) {
    const kivo::Status status = session.run(Stage::Transfer, subject,
                                            [&](kivo::Ftp& ftp) { return ftp.MachineList(path); });
    if (kivo::errorCode(status) != kivo::mrProtocol) return status;
  }
  return session.run(Stage::Transfer, subject, [&](kivo::Ftp& ftp) { return ftp.List(path); });
}

} // namespace kivoftp
