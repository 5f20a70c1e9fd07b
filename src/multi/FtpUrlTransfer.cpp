// Ftp::Get and Ftp::Put: one file named by a URL, from login to logout.
#include "host/MultiFileAccess.h"
#include "multi/UrlParts.h"

#include <kivoftp/Constants.h>
#include <kivoftp/Ftp.h>

#include <functional>

namespace kivo {
namespace {

using Transfer = std::function<Status(const std::string& path, int32_t marker, int32_t markerHigh)>;

// The Authentication values that secure the control connection from the first byte.
bool securesFromTheStart(int32_t authentication) {
  return (authentication & atImplicitControl) != 0 || authentication == atImplicitLogin;
}

// An "ftps://" URL is implicit TLS: the call runs with atImplicitNormal (a hash login kept)
// unless Authentication already secures the connection from its start, and gives the object
// its own Authentication back once the connection has closed.
class ImplicitTlsLoan {
public:
  ImplicitTlsLoan(Ftp& ftp, bool lend) : ftp_(ftp) {
    ftp_.get_Authentication(&own_);
    if (!lend || securesFromTheStart(own_)) return;
    lent_ = true;
    status_ = ftp_.put_Authentication(atImplicitNormal | (own_ & atHashLogin));
  }
  ~ImplicitTlsLoan() {
    int32_t state = tcpClosed;
    ftp_.get_State(&state);
    if (lent_ && state == tcpClosed) ftp_.put_Authentication(own_);
  }
  ImplicitTlsLoan(const ImplicitTlsLoan&) = delete;
  ImplicitTlsLoan& operator=(const ImplicitTlsLoan&) = delete;
  /// 0, or why the connection could not be secured (it is open already): nothing is sent then.
  Status status() const { return status_; }

private:
  Ftp& ftp_;
  int32_t own_ = atNone;
  bool lent_ = false;
  Status status_ = 0;
};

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
  ImplicitTlsLoan secured(ftp, multi::namesImplicitTls(parts));
  if (failed(secured.status())) return secured.status();
  Status status = ftp.Login(parts.host, parts.user, parts.password, "", multi::loginPort(parts));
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
