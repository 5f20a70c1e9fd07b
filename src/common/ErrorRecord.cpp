// The error record lives per thread, like the platform's thread error object.
#include "common/ErrorRecord.h"

#include <optional>

namespace kivo {
namespace {

thread_local std::optional<ErrorInfo> currentRecord;

} // namespace

Status recordError(uint32_t code, const std::string& description) {
  if (code == 0) return kOk;
  currentRecord = ErrorInfo{kErrorSource, description, kErrorHelpFile, code};
  return makeError(code);
}

bool GetErrorInfo(ErrorInfo* out) {
  if (!currentRecord) return false;
  *out = *currentRecord;
  return true;
}

void ClearErrorInfo() {
  currentRecord.reset();
}

} // namespace kivo
