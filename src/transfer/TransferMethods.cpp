// The transfer methods: Retrieve, Store, List and NameList choose their endpoint and start.
#include "common/Count64.h"
#include "transfer/DataTransfer.h"

#include <kivoftp/Constants.h>

namespace kivo::transfer {
namespace {

int64_t restartOffset(int32_t marker, int32_t markerHigh) {
  return Count64::fromParts(marker, markerHigh).value();
}

} // namespace

Status DataTransfer::retrieve(const std::string& remoteFileName, Variant* result, int32_t marker,
                              int32_t markerHigh) {
  if (Status busy = refuseWhileBusy(); failed(busy)) return busy;
  state_.zipChecked = false;
  state_.zipFailed = false;
  state_.abortRequested = false;
  state_.transferSize = 0;
  state_.transferKind = session::TransferKind::retrieve;
  state_.transferCount = 0;
  state_.restartMarker = 0;
  state_.localFileName.clear();
  releaseEndpoints();

  if (remoteFileName.empty()) return session_.reportError(mrInvalidParam1);
  if (Status refused = session_.refuseLineBreaks(remoteFileName, 0); failed(refused))
    return refused;
  const bool missing = result == nullptr || result->kind() == Variant::Kind::Missing;
  if (!missing && result->kind() == Variant::Kind::String && dataLength(*result) == 0)
    return session_.reportError(mrInvalidParam2);

  RetrieveTarget target;
  if (missing) {
    target.path = baseName(remoteFileName);
  } else if (!chooseRetrieveTarget(*result, &target)) {
    return session_.reportError(mrInvalidParam2);
  }
  state_.usesLocalFile = target.kind == RetrieveTarget::Kind::LocalFile;
  if (state_.usesLocalFile) state_.localFileName = target.path;
  if (target.kind == RetrieveTarget::Kind::Stream) resultStream_ = target.stream;
  if (target.kind == RetrieveTarget::Kind::Memory) {
    memoryTarget_ = memorySink_.bind(*result, false);
    if (!memoryTarget_) return session_.reportError(mrInvalidParam2);
  }

  if (marker > 0 || markerHigh > 0) state_.restartMarker = restartOffset(marker, markerHigh);
  if (state_.usesLocalFile && !checkDownloadTarget(state_.localFileName))
    return session_.reportError(mrFile);
  return startTransfer("RETR", ftpRetrieve, remoteFileName);
}

Status DataTransfer::store(const std::string& remoteFileName, const Variant& data, int32_t marker,
                           int32_t markerHigh) {
  if (Status busy = refuseWhileBusy(); failed(busy)) return busy;
  const std::string remoteName = remoteFileName;
  state_.abortRequested = false;
  state_.transferKind = session::TransferKind::store;
  state_.transferCount = 0;
  state_.transferSize = 0;
  state_.restartMarker = 0;
  state_.localFileName.clear();
  releaseEndpoints();

  if (remoteName.empty()) return session_.reportError(mrInvalidParam1);
  if (Status refused = session_.refuseLineBreaks(remoteName, 0); failed(refused)) return refused;

  StoreSource source;
  if (data.kind() == Variant::Kind::Missing) {
    source.fromFile = true;
    source.path = baseName(remoteName);
    if (probeLocalFile(source.path, &source.size) != ProbeResult::Found)
      return session_.reportError(mrFile);
  } else if (Status chosen = chooseStoreSource(data, &source); failed(chosen)) {
    return session_.reportError(static_cast<int32_t>(errorCode(chosen)));
  }
  state_.usesLocalFile = source.fromFile;
  state_.localFileName = source.path;
  state_.transferSize = source.size;
  storeBytes_ = std::move(source.bytes);

  if (session_.options.allocate)
    session_.queueCommand("ALLO", ftpAllocate, std::to_string(state_.transferSize));

  const char* verb = "APPE";
  int32_t command = ftpAppend;
  if (marker > 0 || markerHigh > 0) {
    state_.restartMarker = restartOffset(marker, markerHigh);
  } else if (session_.options.storeType == storeReplace) {
    verb = "STOR";
    command = ftpStore;
  } else if (session_.options.storeType == storeUnique) {
    verb = "STOU";
    command = ftpStoreUnique;
  }
  const Status result = startTransfer(verb, command, remoteName);
  if (result != 0) releaseEndpoints();
  return result;
}

Status DataTransfer::list(const std::string& pathName) {
  return startListing("LIST", ftpList, pathName);
}

Status DataTransfer::nameList(const std::string& pathName) {
  return startListing("NLST", ftpNameList, pathName);
}

Status DataTransfer::startListing(const char* verb, int32_t command, const std::string& pathName) {
  if (Status busy = refuseWhileBusy(); failed(busy)) return busy;
  state_.abortRequested = false;
  if (Status refused = session_.refuseLineBreaks(pathName, 0); failed(refused)) return refused;
  state_.transferKind = session::TransferKind::listing;
  state_.usesLocalFile = false;
  state_.transferCount = 0;
  state_.listingText.clear();
  state_.listingBytes.clear();
  releaseEndpoints();
  return startTransfer(verb, command, pathName);
}

} // namespace kivo::transfer
