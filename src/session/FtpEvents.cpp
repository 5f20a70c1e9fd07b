// Default (empty) event handlers of the receiver interface; the session fires these events.
#include <kivoftp/FtpEvents.h>

namespace kivo {

void FtpEvents::Error(int32_t, const std::string&) {}
void FtpEvents::Progress(int32_t, int32_t, const std::string&, int32_t, int32_t) {}
void FtpEvents::State() {}
void FtpEvents::Progress64(int32_t, int32_t, const std::string&, int32_t, int32_t, int32_t,
                           int32_t) {}
void FtpEvents::Retrying(const std::string&, const std::string&, int32_t, int32_t, int32_t) {}
void FtpEvents::Certificate() {}
void FtpEvents::Authenticate(const std::shared_ptr<kivo::Certificate>&, bool, bool, bool, bool*) {}

} // namespace kivo
