// The zip mode of the transfers: the requests that prepare the temporary archive, and the
// transfer's steps that check, reject and extract a zip download.
#include "transfer/ZipTransfer.h"

#include "transfer/LocalFile.h"
#include "transfer/TransferOperation.h"
#include "transport/zip/TempArchive.h"

#include <kivoftp/Constants.h>

#include <algorithm>

namespace kivo::transfer {
namespace {

using session::Outcome;
using transport::ZipResult;

constexpr std::string_view kZipSuffix = ".zip";
/// The texts of a download that is not a zip archive: the Error event when its first bytes
/// arrive, and the result of a blocking Retrieve.
constexpr const char* kNotAnArchiveAtCheck = "File is not a valid Zip Archive";
constexpr const char* kNotAnArchiveAtEnd = "File is not a valid Zip archive";

bool endsWithZip(const std::string& name) {
  return name.size() >= kZipSuffix.size() &&
         name.compare(name.size() - kZipSuffix.size(), kZipSuffix.size(), kZipSuffix) == 0;
}

// A failure of the zip or stream component, reported with the component's text.
Status reportFailure(session::Session& session, const ZipResult& result) {
  if (result.ok()) return kOk;
  return session.report(Outcome{result.status, result.text, Outcome::Report::Announce});
}

Status prepareTemporaryArchive(session::Session& session, ZipTransfer& zip,
                               std::string* archivePath) {
  std::shared_ptr<transport::ZipArchive> archive;
  if (zip.component) zip.component->get_Archive(&archive);
  return reportFailure(session,
                       transport::prepareTempArchive(archive.get(), &zip.tempArchive, archivePath));
}

} // namespace

bool zipDownloadApplies(int32_t type, const std::string& remoteFileName) {
  return type == ftpZip && remoteFileName.size() > kZipSuffix.size() && endsWithZip(remoteFileName);
}

std::string zipUploadName(const std::string& remoteFileName) {
  return endsWithZip(remoteFileName) ? remoteFileName : remoteFileName + std::string(kZipSuffix);
}

Status prepareZipDownload(session::Session& session,
                          std::shared_ptr<transport::ZipComponent> component, const Variant* result,
                          std::string* archivePath, std::shared_ptr<ZipTransfer>* out) {
  auto zip = std::make_shared<ZipTransfer>();
  zip->component = std::move(component);
  zip->extractDirectory = ".";
  if (result != nullptr && result->kind() != Variant::Kind::Missing) {
    const std::string* directory = result->stringTarget();
    if (directory == nullptr) return session.reportError(mrInvalidParam2);
    if (!directory->empty()) zip->extractDirectory = *directory;
  }
  if (Status prepared = prepareTemporaryArchive(session, *zip, archivePath); failed(prepared))
    return prepared;
  *out = std::move(zip);
  return kOk;
}

Status buildZipUpload(session::Session& session, std::shared_ptr<transport::ZipComponent> component,
                      const Variant& data, const std::string& remoteFileName, StoreSource* source,
                      std::shared_ptr<ZipTransfer>* out) {
  auto zip = std::make_shared<ZipTransfer>();
  zip->component = std::move(component);
  std::string archivePath;
  if (Status prepared = prepareTemporaryArchive(session, *zip, &archivePath); failed(prepared))
    return prepared;
  std::shared_ptr<transport::ZipArchive> archive;
  zip->component->get_Archive(&archive);
  const Variant::Kind kind = data.kind();
  const bool byName = kind == Variant::Kind::Missing || kind == Variant::Kind::Null ||
                      kind == Variant::Kind::NullRef;
  const Variant named(remoteFileName);
  // Symbolic links inside a tree are left out, as MPut leaves them: the archive holds only
  // what lies inside the tree.
  const ZipResult added = archive->Add(byName ? named : data, -1, -1, 0, -1);
  ZipResult saved = added;
  if (added.ok()) saved = archive->Save(Variant(archivePath), 0);
  // The entries (in-memory data among them) are not needed once the archive is written.
  archive->Clear();
  if (Status packed = reportFailure(session, saved); failed(packed)) return packed;

  *source = StoreSource();
  source->fromFile = true;
  source->path = archivePath;
  // An archive whose size cannot be read is uploaded all the same, of unknown size.
  probeLocalFile(archivePath, &source->size);
  *out = std::move(zip);
  return kOk;
}

// The first bytes of a zip download: held until four of them tell; then written (the held
// ones first) or, when they are not the zip signature, the transfer is aborted and nothing of
// it is written. Bytes after a rejection are dropped.
Status TransferOperation::screenZipChunk(const uint8_t* bytes, size_t count) {
  ZipTransfer& zip = *request_.zip;
  if (zip.rejected) return kOk;
  std::vector<uint8_t> probe = zip.head;
  probe.insert(probe.end(), bytes, bytes + std::min<size_t>(count, 4));
  switch (transport::looksLikeZip(probe.data(), probe.size())) {
  case transport::ZipSignature::Incomplete:
    zip.head.insert(zip.head.end(), bytes, bytes + count);
    return kOk;
  case transport::ZipSignature::Invalid:
    rejectZipDownload(true);
    return makeError(zipError);
  case transport::ZipSignature::Valid:
    break;
  }
  zip.checked = true;
  const std::vector<uint8_t> held = std::move(zip.head);
  zip.head.clear();
  if (!held.empty()) {
    if (Status written = writeChunk(held.data(), held.size()); failed(written)) return written;
  }
  return writeChunk(bytes, count);
}

// The download is no zip archive: the Error event says so at once. A transfer still under way
// is aborted (ABOR); the server's answers then end it, and its outcome is the rejection, not
// an abort of the application's.
void TransferOperation::rejectZipDownload(bool abortTransfer) {
  ZipTransfer& zip = *request_.zip;
  zip.checked = true;
  zip.rejected = true;
  std::vector<uint8_t>().swap(zip.head);
  if (abortTransfer) {
    abort();
    session_.clearAbortRequest();
  }
  session_.report(Outcome::error(zipError, kNotAnArchiveAtCheck));
}

// The data connection closed before four bytes came: no zip archive came either.
void TransferOperation::settleZipSignature() {
  if (request_.kind != TransferKind::retrieve || !request_.zip || request_.zip->checked ||
      localFailure_.failed() || abortPending())
    return;
  rejectZipDownload(false);
}

bool TransferOperation::zipRejected() const {
  return request_.zip && request_.zip->rejected;
}

// A blocking Retrieve returns the rejection with its own text and reports it once more; in
// event-driven operation the Error event of the check has told it.
Outcome TransferOperation::zipRejection() const {
  return {makeError(zipError), kNotAnArchiveAtEnd,
          blocking() ? Outcome::Report::Announce : Outcome::Report::RecordOnly};
}

// A completed zip download is extracted (in both engines), then its temporary archive goes.
Outcome TransferOperation::extractZipDownload() {
  if (request_.kind != TransferKind::retrieve || !request_.zip) return Outcome::ok();
  ZipTransfer& zip = *request_.zip;
  std::string archivePath;
  zip.tempArchive->get_FileName(&archivePath);
  const ZipResult extracted = zip.component->Extract(archivePath, zip.extractDirectory, -1, 0, -1);
  zip.tempArchive.reset();
  if (extracted.ok()) return Outcome::ok();
  return {extracted.status, extracted.text, Outcome::Report::Announce};
}

} // namespace kivo::transfer
