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

std::string errorText(Status status) {
  ErrorInfo error;
  if (GetErrorInfo(&error) && error.helpContext == errorCode(status) && !error.description.empty())
    return error.description;
  return MessageText(status);
}

MultiFileCall::MultiFileCall(Ftp& ftp)
    : access_(ftp), maxDepth_(access_.maxTreeDepth()), maxEntries_(access_.maxTreeEntries()) {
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

void MultiFileCall::end(Status status, std::string description) {
  if (failed(ended_) || !failed(status)) return;
  ended_ = status;
  endedText_ = std::move(description);
}

Status MultiFileCall::result() {
  if (access_.hardAborted()) return recordError(mrAbort);
  if (!failed(ended_)) return kOk;
  access_.recordError(static_cast<int32_t>(errorCode(ended_)), endedText_);
  return ended_;
}

bool MultiFileCall::withinDepth(size_t depth, const std::string& where) {
  if (depth <= static_cast<size_t>(maxDepth_)) return true;
  end(makeError(mrTreeLimit), "The tree is deeper than " + std::to_string(maxDepth_) +
                                  " levels (MaxTreeDepth) at " + where);
  return false;
}

bool MultiFileCall::countEntries(size_t counted, const std::string& where) {
  entries_ += static_cast<int64_t>(counted);
  if (entries_ <= maxEntries_) return true;
  end(makeError(mrTreeLimit), "The tree holds more than " + std::to_string(maxEntries_) +
                                  " entries (MaxTreeEntries) at " + where);
  return false;
}

namespace {

// The FileDetails of a collection, when it offers them.
void tellDetail(const std::shared_ptr<Strings>& strings, const std::string& text,
                const FileDetail& detail) {
  if (auto* details = dynamic_cast<FileDetails*>(strings.get())) details->Detail(text, detail);
}

} // namespace

void MultiFileCall::addTransferred(const std::string& text, FileDetail detail) {
  results_.addNow([this, text, detail = std::move(detail)] { writeTransferred(text, detail); });
}

void MultiFileCall::addFailure(const std::string& name, std::string_view words, FileDetail detail) {
  results_.addNow([this, name, words = std::string(words), detail = std::move(detail)] {
    writeFailure(name, words, detail);
  });
}

void MultiFileCall::writeTransferred(const std::string& text, const FileDetail& detail) {
  if (!transferred_) return;
  transferred_->Add(text, 0);
  tellDetail(transferred_, text, detail);
}

void MultiFileCall::writeFailure(const std::string& name, std::string_view words,
                                 const FileDetail& detail) {
  if (!errors_) return;
  const std::string text = "\"" + name + "\" " + std::string(words);
  errors_->Add(text, 0);
  tellDetail(errors_, text, detail);
}

} // namespace kivo::multi
