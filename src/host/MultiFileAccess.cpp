#include "host/MultiFileAccess.h"

#include "host/FtpImpl.h"

namespace kivo::host {

MultiFileAccess::MultiFileAccess(Ftp& ftp) : ftp_(ftp) {}

void MultiFileAccess::setMultiFileRunning(bool running) {
  ftp_.impl_->session.multiFileRunning = running;
}

bool MultiFileAccess::abortRequested() const {
  return ftp_.impl_->session.transfer.abortRequested;
}

void MultiFileAccess::clearAbortRequested() {
  ftp_.impl_->session.transfer.abortRequested = false;
}

bool MultiFileAccess::hardAborted() const {
  return ftp_.impl_->session.hardAborted;
}

void MultiFileAccess::setConnectionTimeouts(int32_t milliseconds) {
  ftp_.impl_->session.controlConnection.setTimeout(milliseconds);
  ftp_.impl_->session.dataConnection.setTimeout(milliseconds);
}

Status MultiFileAccess::recordError(int32_t code) {
  return ftp_.impl_->session.recordError(code);
}

bool MultiFileAccess::walkTree() const {
  return ftp_.impl_->session.options.walkTree;
}

void MultiFileAccess::setWalkTree(bool walk) {
  ftp_.impl_->session.options.walkTree = walk;
}

} // namespace kivo::host
