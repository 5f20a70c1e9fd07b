#include "session/Receivers.h"

namespace kivo::session {

Status Receivers::advise(FtpEvents* receiver, uint32_t* cookie) {
  if (receiver == nullptr) return kConnectCannotConnect;
  size_t slot = 0;
  while (slot < slots_.size() && slots_[slot] != nullptr)
    ++slot;
  if (slot == slots_.size()) slots_.resize(slots_.empty() ? 4 : slots_.size() * 2, nullptr);
  slots_[slot] = receiver;
  if (cookie != nullptr) *cookie = static_cast<uint32_t>(slot + 1);
  return 0;
}

Status Receivers::unadvise(uint32_t cookie) {
  if (cookie == 0 || cookie > slots_.size() || slots_[cookie - 1] == nullptr)
    return kConnectNoConnection;
  slots_[cookie - 1] = nullptr;
  return 0;
}

} // namespace kivo::session
