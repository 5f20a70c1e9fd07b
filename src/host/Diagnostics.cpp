// The process-wide diagnostic handler.
#include "host/Diagnostics.h"

#include <kivoftp/Diagnostics.h>

#include <iostream>
#include <mutex>

namespace kivo {
namespace {

std::mutex handlerMutex;
DiagnosticHandler installedHandler;

} // namespace

void setDiagnosticHandler(DiagnosticHandler handler) {
  std::lock_guard lock(handlerMutex);
  installedHandler = std::move(handler);
}

namespace host {

void showDiagnostic(const std::string& caption, const std::string& text) {
  DiagnosticHandler handler;
  {
    std::lock_guard lock(handlerMutex);
    handler = installedHandler;
  }
  // The handler runs outside the lock, so that it may install another one.
  if (handler) {
    handler(caption, text);
    return;
  }
  std::cerr << caption << ": " << text << std::endl;
}

} // namespace host
} // namespace kivo
