#include "multi/MultiFileCall.h"

#include <kivoftp/Constants.h>

namespace kivo::multi {
namespace {

// False for a value that is neither missing nor an object.
bool takeStrings(const Variant& value, std::shared_ptr<Strings>* out) {
  switch (value.kind()) {
  case Variant::Kind::Empty:
  case Variant::Kind::Missing:
    return true;
  case Variant::Kind::Object:
  case Variant::Kind::ObjectRef:
    *out = std::dynamic_pointer_cast<Strings>(value.object());
    return true;
  default:
    return false;
  }
}

} // namespace

MultiFileCall::MultiFileCall(Ftp& ftp) : access_(ftp) {
  access_.clearAbortRequested();
  access_.setMultiFileRunning(true);
}

MultiFileCall::~MultiFileCall() {
  access_.setMultiFileRunning(false);
}

Status MultiFileCall::resolveCollections(const Variant& transferred, const Variant& errors,
                                         bool followReference) {
  const Variant& given = followReference ? transferred.deref() : transferred;
  if (!takeStrings(given, &transferred_)) return recordError(mrInvalidParam3);
  if (!takeStrings(errors, &errors_)) return recordError(mrInvalidParam4);
  return kOk;
}

bool MultiFileCall::abortPending() const {
  return access_.abortRequested() || access_.hardAborted();
}

Status MultiFileCall::result() {
  return access_.hardAborted() ? recordError(mrAbort) : kOk;
}

void MultiFileCall::addTransferred(const std::string& text) {
  results_.addNow([this, text] { writeTransferred(text); });
}

void MultiFileCall::addFailure(const std::string& name, std::string_view words) {
  results_.addNow([this, name, words = std::string(words)] { writeFailure(name, words); });
}

void MultiFileCall::writeTransferred(const std::string& text) {
  if (transferred_) transferred_->Add(text, 0);
}

void MultiFileCall::writeFailure(const std::string& name, std::string_view words) {
  if (errors_) errors_->Add("\"" + name + "\" " + std::string(words), 0);
}

} // namespace kivo::multi
