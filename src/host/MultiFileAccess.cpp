#include "host/MultiFileAccess.h"

#include "host/FtpImpl.h"

namespace kivo::host {

MultiFileAccess::MultiFileAccess(Ftp& ftp) : ftp_(ftp) {}

void MultiFileAccess::setMultiFileRunning(bool running) {
  ftp_.impl_->session.multiFileRunning = running;
}

bool MultiFileAccess::abortRequested() const {
  return ftp_.impl_->session.abortRequested;
}

void MultiFileAccess::clearAbortRequested() {
  ftp_.impl_->session.abortRequested = false;
}

bool MultiFileAccess::hardAborted() const {
  return ftp_.impl_->session.hardAborted;
}

Status MultiFileAccess::recordError(int32_t code) {
  return ftp_.impl_->session.report(session::Outcome::recorded(code));
}

bool MultiFileAccess::walkTree() const {
  return ftp_.impl_->session.options.walkTree;
}

void MultiFileAccess::setWalkTree(bool walk) {
  ftp_.impl_->session.options.walkTree = walk;
}

} // namespace kivo::host
