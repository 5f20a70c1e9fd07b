// The transfer methods' arguments as transfer requests: the endpoint chosen from Result or
// Data, the restart offset and the verb. A request that cannot be made is an error (already
// reported); nothing has been sent then.
#pragma once

#include "session/Session.h"
#include "transfer/TransferOperation.h"
#include "transport/zip/ZipComponent.h"

#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kivo::transfer {

/// Retrieve: result nullptr or missing is the local file of the remote base name. With Type
/// ftpZip and a remote name ending in ".zip" the download goes to a temporary archive that zip
/// (the object's zip component; nullptr when it could not be made) extracts.
Status retrieveRequest(session::Session& session, const std::string& remoteFileName,
                       Variant* result, int32_t marker, int32_t markerHigh,
                       std::shared_ptr<transport::ZipComponent> zip, TransferRequest* out);
/// Store: data missing is the local file of the remote base name. With Type ftpZip the upload
/// is an archive that zip packs from data (or from the local path remoteFileName), stored
/// under a name ending in ".zip".
Status storeRequest(session::Session& session, const std::string& remoteFileName,
                    const Variant& data, int32_t marker, int32_t markerHigh,
                    std::shared_ptr<transport::ZipComponent> zip, TransferRequest* out);
/// List and NameList (verb "LIST" or "NLST").
Status listingRequest(session::Session& session, const char* verb, int32_t command,
                      const std::string& pathName, TransferRequest* out);

} // namespace kivo::transfer
