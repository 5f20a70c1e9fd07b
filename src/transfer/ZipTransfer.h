// ZipTransfer: the zip mode of Retrieve and Store (Type ftpZip). A zip upload packs its source
// into a temporary archive and uploads that file under a name ending in ".zip"; a zip download
// lands in a temporary archive, is checked for the zip signature as its first bytes arrive and
// is extracted when the transfer completes. The temporary archive is "temp.zip" in a private
// folder made for the one transfer under the temporary directory; it goes with the transfer.
#pragma once

#include "session/Session.h"
#include "transfer/Endpoints.h"
#include "transport/zip/StreamObject.h"
#include "transport/zip/ZipComponent.h"

#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivo::transfer {

/// The zip side of one transfer.
struct ZipTransfer {
  std::shared_ptr<transport::ZipComponent> component;
  /// Names the temporary archive; deletes it and its folder when released.
  std::shared_ptr<transport::StreamObject> tempArchive;
  /// Download: where the archive is extracted.
  std::string extractDirectory;
  /// Download: the first bytes, held until they tell whether a zip archive comes.
  std::vector<uint8_t> head;
  /// Download: the signature has been decided; rejected: it was not a zip archive's.
  bool checked = false;
  bool rejected = false;

  /// The bytes of the download may go to the archive file.
  bool passes() const { return checked && !rejected; }
};

/// A Retrieve of remoteFileName goes through the zip mode: type is ftpZip and the name is
/// longer than four characters and ends in ".zip".
bool zipDownloadApplies(int32_t type, const std::string& remoteFileName);

/// The name a zip upload is stored under: remoteFileName with ".zip" appended unless it ends so.
std::string zipUploadName(const std::string& remoteFileName);

/// A zip Retrieve: the extraction directory from Result (missing or an empty text: "."; a
/// string, direct or by reference: its text; any other kind fails with mrInvalidParam2) and
/// the temporary archive the download goes to (*archivePath). Failures are reported; a missing
/// component fails with zipError.
Status prepareZipDownload(session::Session& session,
                          std::shared_ptr<transport::ZipComponent> component, const Variant* result,
                          std::string* archivePath, std::shared_ptr<ZipTransfer>* out);

/// A zip Store: packs data (a path of a file or folder, or in-memory bytes), or the local path
/// remoteFileName when data is missing or null, into the temporary archive, which becomes the
/// upload's source file. Failures of the component are reported with its text.
Status buildZipUpload(session::Session& session, std::shared_ptr<transport::ZipComponent> component,
                      const Variant& data, const std::string& remoteFileName, StoreSource* source,
                      std::shared_ptr<ZipTransfer>* out);

} // namespace kivo::transfer
