#include "host/MultiFileAccess.h"

#include "host/FtpImpl.h"
#include "transfer/LocalFile.h"
#include "transfer/TransferRequests.h"

#include <kivoftp/Constants.h>

#include <algorithm>

namespace kivo::host {

bool TransferWatch::ended() const {
  return operation_ == nullptr || operation_->ended();
}

Status TransferWatch::result() const {
  return operation_ == nullptr ? makeError(mrError) : operation_->result();
}

MultiFileAccess::MultiFileAccess(Ftp& ftp) : ftp_(ftp) {}

void MultiFileAccess::setMultiFileRunning(bool running) {
  ftp_.impl_->session.setMultiFileRunning(running);
}

bool MultiFileAccess::abortRequested() const {
  return ftp_.impl_->session.abortRequested();
}

void MultiFileAccess::clearAbortRequested() {
  ftp_.impl_->session.clearAbortRequest();
}

bool MultiFileAccess::hardAborted() const {
  return ftp_.impl_->session.hardAborted();
}

Status MultiFileAccess::recordError(int32_t code) {
  return ftp_.impl_->session.report(session::Outcome::recorded(code));
}

Status MultiFileAccess::recordError(int32_t code, const std::string& description) {
  session::Outcome outcome = session::Outcome::recorded(code);
  outcome.text = description;
  return ftp_.impl_->session.report(outcome);
}

Status MultiFileAccess::tryDirectory(const std::string& directory) {
  session::Session& s = ftp_.impl_->session;
  const bool was = s.receivingData();
  s.setReceivingData(true);
  const Status status = ftp_.put_Directory(directory);
  s.setReceivingData(was);
  return status;
}

Status MultiFileAccess::storeFile(const std::string& remote, const std::string& path) {
  Ftp::Impl& impl = *ftp_.impl_;
  if (impl.session.options().type == ftpZip) return ftp_.Store(remote, Variant(path), 0, 0);
  int64_t size = 0;
  if (transfer::probeLocalFile(path, &size) != transfer::ProbeResult::Found)
    return impl.session.reportError(mrFile);
  // The request of an upload from memory (names, verb, options), then pointed at the file.
  transfer::TransferRequest request;
  if (Status refused = transfer::storeRequest(impl.session, remote, Variant(ByteArray()), 0, 0,
                                              impl.zipComponent, &request))
    return refused;
  request.usesLocalFile = true;
  request.localFileName = path;
  request.transferSize = size;
  request.storeBytes.clear();
  return impl.storeFile(std::move(request));
}

bool MultiFileAccess::walkTree() const {
  return ftp_.impl_->session.options().walkTree;
}

void MultiFileAccess::setWalkTree(bool walk) {
  ftp_.impl_->session.settings().walkTree = walk;
}

int32_t MultiFileAccess::parallel() const {
  return ftp_.impl_->session.options().parallel;
}

void MultiFileAccess::setParallel(int32_t files) {
  ftp_.impl_->session.settings().parallel = std::clamp(files, 1, Ftp::kMaxParallel);
}

bool MultiFileAccess::knownDirectory(std::string* out) const {
  const session::Session& s = ftp_.impl_->session;
  if (s.caches().directoryStale) return false;
  *out = s.caches().currentDirectory;
  return true;
}

int32_t MultiFileAccess::retries() const {
  return ftp_.impl_->session.options().retries;
}

int32_t MultiFileAccess::retryDelay() const {
  return ftp_.impl_->session.options().retryDelay;
}

void MultiFileAccess::setRetries(int32_t retries) {
  ftp_.impl_->session.settings().retries = retries;
}

void MultiFileAccess::setRetryDelay(int32_t ms) {
  ftp_.impl_->session.settings().retryDelay = ms;
}

int32_t MultiFileAccess::maxTreeDepth() const {
  return ftp_.impl_->maxTreeDepth;
}

int32_t MultiFileAccess::maxTreeEntries() const {
  return ftp_.impl_->maxTreeEntries;
}

void MultiFileAccess::setMaxTreeDepth(int32_t levels) {
  ftp_.impl_->maxTreeDepth = levels;
}

void MultiFileAccess::setMaxTreeEntries(int32_t entries) {
  ftp_.impl_->maxTreeEntries = entries;
}

void MultiFileAccess::copyCredentials(Credentials* out) const {
  const session::Session& s = ftp_.impl_->session;
  out->host = s.login().host;
  out->port = s.login().port;
  out->user = s.login().user;
  out->password = s.login().password.copy();
  out->account = s.login().account.copy();
  // The proxy chains that log in as "user@host[:port]" add that to the user at Login.
  if (s.proxy().type == ftpProxyUserNoLogin || s.proxy().type == ftpProxyUserLogin) {
    std::string added = "@" + s.login().host;
    if (s.login().port != 21) added += ":" + std::to_string(s.login().port);
    if (out->user.size() >= added.size() &&
        out->user.compare(out->user.size() - added.size(), added.size(), added) == 0)
      out->user.resize(out->user.size() - added.size());
  }
}

void MultiFileAccess::configurePooled(Ftp& pooled) const {
  const session::Session& from = ftp_.impl_->session;
  session::Session& to = pooled.impl_->session;
  to.settings() = from.options();
  to.settings().timeOut = 0;
  to.settings().replyTimeOut = std::max(from.options().timeOut, 0);
  to.settings().parallel = 1;
  to.settings().retries = 0;
  // One rate budget for the pool and its caller.
  to.setRateBudget(from.rateBudget());
  to.proxySettings().type = from.proxy().type;
  to.proxySettings().host = from.proxy().host;
  to.proxySettings().username = from.proxy().username;
  to.proxySettings().password = from.proxy().password.copy();
  to.proxySettings().port = from.proxy().port;
  // With the copied Protocol, this gives the connections the protocols this object's had
  // before its login secured any of them.
  to.putAuthentication(to.options().authentication);
  to.controlConnection().setSecurity(from.controlConnection().Security());
  to.dataConnection().setSecurity(from.dataConnection().Security());
  copyCertificate(pooled);
  to.dataConnection().setReceiveBufferSize(from.dataConnection().ReceiveBufferSize());
  to.dataConnection().setSendBufferSize(from.dataConnection().SendBufferSize());
  pooled.put_CaFile(from.options().caFile);
  pooled.put_MaxExtractSize(ftp_.impl_->maxExtractSize);
  session::DataPorts ports;
  ports.text = from.dataPorts().text;
  ports.low = from.dataPorts().low;
  ports.high = from.dataPorts().high;
  ports.next = from.dataPorts().next;
  to.setDataPorts(std::move(ports));
}

bool MultiFileAccess::poolCanLogIn() const {
  return (ftp_.impl_->session.options().authentication & atHashLogin) == 0;
}

void MultiFileAccess::copyCertificate(Ftp& pooled) const {
  const session::Session& from = ftp_.impl_->session;
  session::Session& to = pooled.impl_->session;
  if (std::shared_ptr<Certificate> control = from.controlConnection().getCertificate())
    to.controlConnection().setCertificate(control);
  if (std::shared_ptr<Certificate> data = from.dataConnection().getCertificate())
    to.dataConnection().setCertificate(data);
}

void MultiFileAccess::fireProgress(int32_t ftpCmd, int32_t status, const std::string& reply,
                                   int32_t count, int32_t size) {
  ftp_.impl_->session.fireProgress(ftpCmd, status, reply, count, size);
}

void MultiFileAccess::fireProgress64(int32_t ftpCmd, int32_t status, const std::string& reply,
                                     int32_t countLow, int32_t countHigh, int32_t sizeLow,
                                     int32_t sizeHigh) {
  ftp_.impl_->session.fireProgress64(ftpCmd, status, reply, countLow, countHigh, sizeLow, sizeHigh);
}

void MultiFileAccess::fireRetrying(const std::string& what, const std::string& reason,
                                   int32_t attempt, int32_t attempts, int32_t delayMs) {
  ftp_.impl_->session.fireRetrying(what, reason, attempt, attempts, delayMs);
}

void MultiFileAccess::fireCertificate() {
  ftp_.impl_->session.fireCertificate();
}

void MultiFileAccess::fireAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot,
                                       bool validDate, bool validSignature, bool* valid) {
  ftp_.impl_->session.fireAuthenticate(remote, trustedRoot, validDate, validSignature, valid);
}

TransferWatch MultiFileAccess::startedTransfer() const {
  TransferWatch watch;
  watch.operation_ = ftp_.impl_->transfer.lock();
  return watch;
}

} // namespace kivo::host
