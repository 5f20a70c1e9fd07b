// Ftp::Get and Ftp::Put: one file named by a URL, from login to logout.
#include "host/MultiFileAccess.h"
#include "multi/UrlParts.h"

#include <kivoftp/Constants.h>
#include <kivoftp/Ftp.h>

#include <functional>

namespace kivo {
namespace {

using Transfer = std::function<Status(const std::string& path, int32_t marker, int32_t markerHigh)>;

// Logs in to the URL's server, changes to its root and runs the transfer on the URL's path.
Status transferByUrl(Ftp& ftp, const Variant& url, int32_t marker, int32_t markerHigh,
                     const Transfer& transfer) {
  host::MultiFileAccess access(ftp);
  const std::string* text = url.stringTarget();
  if (text == nullptr) return access.recordError(mrInvalidParam1);
  multi::UrlParts parts = multi::splitUrl(*text);
  if (parts.user.empty()) {
    parts.user = "anonymous";
    parts.password = "anonuser@";
  }
  Status status = ftp.Login(parts.host, parts.user, parts.password, "", parts.port);
  if (!failed(status) && (marker > 0 || markerHigh > 0)) {
    bool restart = false;
    status = ftp.get_Restart(&restart);
    if (!restart) marker = markerHigh = 0;
  }
  if (!failed(status)) status = ftp.put_Directory("/");
  if (!failed(status)) status = transfer(parts.path, marker, markerHigh);
  return status;
}

void emptyListing(Ftp& ftp) {
  std::shared_ptr<ListEntries> listing;
  ftp.get_Listing(&listing);
  if (listing) listing->put_Text("");
}

int32_t listingCount(Ftp& ftp) {
  std::shared_ptr<ListEntries> listing;
  ftp.get_Listing(&listing);
  int32_t count = 0;
  if (listing) listing->get_Count(&count);
  return count;
}

} // namespace

kivo::Status Ftp::Get(const Variant& url, Variant* result, int32_t marker, int32_t markerHigh) {
  return transferByUrl(*this, url, marker, markerHigh,
                       [&](const std::string& path, int32_t from, int32_t fromHigh) {
                         // Emptied first: a refused listing must not leave an earlier one.
                         emptyListing(*this);
                         List(path);
                         if (listingCount(*this) > 1) return Logout();
                         emptyListing(*this);
                         const kivo::Status status = Retrieve(path, result, from, fromHigh);
                         return failed(status) ? status : Logout();
                       });
}

kivo::Status Ftp::Put(const Variant& url, const Variant& source, int32_t marker,
                      int32_t markerHigh) {
  return transferByUrl(*this, url, marker, markerHigh,
                       [&](const std::string& path, int32_t from, int32_t fromHigh) {
                         const kivo::Status status = Store(path, source, from, fromHigh);
                         return failed(status) ? status : Logout();
                       });
}

} // namespace kivo
