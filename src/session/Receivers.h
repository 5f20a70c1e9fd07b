// Receivers: the slot array of connected event receivers. A receiver takes the first empty
// slot; the array starts at 4 slots and doubles when full; the cookie is the slot number
// from 1; slots are never compacted.
#pragma once

#include <kivoftp/FtpEvents.h>
#include <kivoftp/Status.h>

#include <cstdint>
#include <vector>

namespace kivo::session {

class Receivers {
public:
  Status advise(FtpEvents* receiver, uint32_t* cookie);
  Status unadvise(uint32_t cookie);

  /// Calls each receiver of the slots that exist now, in slot order. A receiver connected
  /// during delivery hears the next event; one disconnected before its turn is skipped.
  template <typename Call> void deliver(Call&& call) const {
    const size_t slots = slots_.size();
    for (size_t i = 0; i < slots && i < slots_.size(); ++i)
      if (FtpEvents* receiver = slots_[i]) call(*receiver);
  }

private:
  std::vector<FtpEvents*> slots_;
};

} // namespace kivo::session
