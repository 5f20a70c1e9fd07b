// FtpEvents: the receiver of an Ftp object's events.
#pragma once

#include <kivoftp/Certificate.h>
#include <kivoftp/Export.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kivo {

/// Override the events you want; the defaults do nothing. Events are delivered synchronously
/// on the thread running the code that fires them. A receiver may call the Ftp object.
class KIVO_API FtpEvents {
public:
  virtual ~FtpEvents() = default;
  /// An error was reported: number is an ErrorConstants code.
  virtual void Error(int32_t number, const std::string& description);
  /// A reply was handled or data moved; ftpCmd is a CommandConstants code, status a
  /// StatusConstants.
  virtual void Progress(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t count,
                        int32_t size);
  /// The control connection's state changed (read Ftp::get_State).
  virtual void State();
  /// Follows every Progress: count and size split at bit 31 (low = v & 0x7FFFFFFF, high = v >> 31).
  virtual void Progress64(int32_t ftpCmd, int32_t status, const std::string& reply,
                          int32_t countLow, int32_t countHigh, int32_t sizeLow, int32_t sizeHigh);
  /// MGet or MPut tries a file again (Retries): what names it, reason is why the last attempt
  /// failed, attempt of attempts is the one to come, after delayMs milliseconds.
  virtual void Retrying(const std::string& what, const std::string& reason, int32_t attempt,
                        int32_t attempts, int32_t delayMs);
  /// The server asks for a client certificate (answer with Ftp::put_Certificate).
  virtual void Certificate();
  /// The server certificate is to be judged; set *valid to accept or refuse it.
  virtual void Authenticate(const std::shared_ptr<kivo::Certificate>& remoteCertificate,
                            bool trustedRoot, bool validDate, bool validSignature, bool* valid);
};

/// Advise/Unadvise results of the connection-point rules.
inline constexpr uint32_t kConnectNoConnection = 0x80040200u;
inline constexpr uint32_t kConnectAdviseLimit = 0x80040201u;
inline constexpr uint32_t kConnectCannotConnect = 0x80040202u;

} // namespace kivo
