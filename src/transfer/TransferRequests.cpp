#include "transfer/TransferRequests.h"

#include "common/Count64.h"
#include "transfer/Endpoints.h"
#include "transfer/LocalFile.h"
#include "transfer/ZipTransfer.h"

#include <kivoftp/Constants.h>

namespace kivo::transfer {
namespace {

int64_t restartOffset(int32_t marker, int32_t markerHigh) {
  return Count64::fromParts(marker, markerHigh).value();
}

// The download target of an ordinary Retrieve, from its Result.
Status chooseTarget(session::Session& session, const std::string& remoteFileName,
                    const Variant* result, RetrieveTarget* target) {
  const bool missing = result == nullptr || result->kind() == Variant::Kind::Missing;
  if (!missing && result->kind() == Variant::Kind::String && dataLength(*result) == 0)
    return session.reportError(mrInvalidParam2);
  if (missing) {
    target->path = baseName(remoteFileName);
  } else if (!chooseRetrieveTarget(*result, target)) {
    return session.reportError(mrInvalidParam2);
  }
  return kOk;
}

} // namespace

Status retrieveRequest(session::Session& session, const std::string& remoteFileName,
                       Variant* result, int32_t marker, int32_t markerHigh,
                       std::shared_ptr<transport::ZipComponent> zip, TransferRequest* out) {
  if (remoteFileName.empty()) return session.reportError(mrInvalidParam1);
  if (Status refused = session.refuseLineBreaks(remoteFileName, 0); failed(refused)) return refused;

  RetrieveTarget target;
  const Status chosen =
      zipDownloadApplies(session.options().type, remoteFileName)
          ? prepareZipDownload(session, std::move(zip), result, &target.path, &out->zip)
          : chooseTarget(session, remoteFileName, result, &target);
  if (failed(chosen)) return chosen;
  out->kind = TransferKind::retrieve;
  out->verb = "RETR";
  out->command = ftpRetrieve;
  out->argument = remoteFileName;
  out->usesLocalFile = target.kind == RetrieveTarget::Kind::LocalFile;
  if (out->usesLocalFile) out->localFileName = target.path;
  if (target.kind == RetrieveTarget::Kind::Stream) out->stream = target.stream;
  if (target.kind == RetrieveTarget::Kind::Memory) {
    out->memoryTarget = out->memorySink.bind(*result, false);
    if (!out->memoryTarget) return session.reportError(mrInvalidParam2);
  }
  if (marker > 0 || markerHigh > 0) out->restartMarker = restartOffset(marker, markerHigh);
  if (out->usesLocalFile && !checkDownloadTarget(out->localFileName, out->restartMarker))
    return session.reportError(mrFile);
  return kOk;
}

Status storeRequest(session::Session& session, const std::string& remoteFileName,
                    const Variant& data, int32_t marker, int32_t markerHigh,
                    std::shared_ptr<transport::ZipComponent> zip, TransferRequest* out) {
  if (remoteFileName.empty()) return session.reportError(mrInvalidParam1);
  if (Status refused = session.refuseLineBreaks(remoteFileName, 0); failed(refused)) return refused;

  const bool zipped = session.options().type == ftpZip;
  StoreSource source;
  if (zipped) {
    if (Status built =
            buildZipUpload(session, std::move(zip), data, remoteFileName, &source, &out->zip);
        failed(built))
      return built;
  } else if (data.kind() == Variant::Kind::Missing) {
    source.fromFile = true;
    source.path = baseName(remoteFileName);
    if (probeLocalFile(source.path, &source.size) != ProbeResult::Found)
      return session.reportError(mrFile);
  } else if (Status chosen = chooseStoreSource(data, &source); failed(chosen)) {
    return session.reportError(static_cast<int32_t>(errorCode(chosen)));
  }
  out->kind = TransferKind::store;
  out->argument = zipped ? zipUploadName(remoteFileName) : remoteFileName;
  out->usesLocalFile = source.fromFile;
  out->localFileName = source.path;
  out->transferSize = source.size;
  out->storeBytes = std::move(source.bytes);
  out->allocate = session.options().allocate;

  out->verb = "APPE";
  out->command = ftpAppend;
  if (marker > 0 || markerHigh > 0) {
    out->restartMarker = restartOffset(marker, markerHigh);
  } else if (session.options().storeType == storeReplace) {
    out->verb = "STOR";
    out->command = ftpStore;
  } else if (session.options().storeType == storeUnique) {
    out->verb = "STOU";
    out->command = ftpStoreUnique;
  }
  return kOk;
}

Status listingRequest(session::Session& session, const char* verb, int32_t command,
                      const std::string& pathName, TransferRequest* out) {
  if (Status refused = session.refuseLineBreaks(pathName, 0); failed(refused)) return refused;
  out->kind = TransferKind::listing;
  out->verb = verb;
  out->command = command;
  out->argument = pathName;
  return kOk;
}

} // namespace kivo::transfer
