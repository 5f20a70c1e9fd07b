// Ftp: the FTP client session object.
#pragma once

#include <kivoftp/Certificate.h>
#include <kivoftp/Constants.h>
#include <kivoftp/FtpEvents.h>
#include <kivoftp/ListEntries.h>
#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kivo {

/// One FTP session. TimeOut not 0 (default 30000 ms): every method blocks until its final
/// reply and returns 0 or an error. TimeOut 0: methods start their commands and return; the
/// outcome arrives as events while the thread's EventLoop runs. Use from the creating thread.
class Ftp {
public:
  Ftp();
  ~Ftp();
  Ftp(const Ftp&) = delete;
  Ftp& operator=(const Ftp&) = delete;

  // Event receivers: cookie = slot number from 1; the object never owns a receiver.
  kivo::Status Advise(FtpEvents* receiver, uint32_t* cookie);
  kivo::Status Unadvise(uint32_t cookie);

  // Session.
  /// Connects (when remoteName is given; "ftp://" prefix allowed) and logs in. Without a
  /// remoteName logs in again on the open connection ("REIN"). Port 0 = 21.
  kivo::Status Login(const std::string& remoteName = "", const std::string& user = "",
                     const std::string& password = "", const std::string& account = "",
                     int32_t remotePort = 0);
  /// Sends "QUIT" and closes; waits at most 3000 ms for the server to close. Always 0.
  kivo::Status Logout();
  /// Closes every connection at once.
  kivo::Status Abort();
  /// No dialogs here: returns 0.
  kivo::Status About();

  // Simple commands.
  kivo::Status ChangeDirectoryUp();
  /// Sends the whole text as one command; result receives the first reply's full text.
  kivo::Status Command(const std::string& ftpCommand, Variant* result);
  kivo::Status Delete(const std::string& pathName);
  kivo::Status Help(Variant* result, const std::string& command = "");
  kivo::Status MakeDirectory(const std::string& pathName);
  kivo::Status NoOperation();
  kivo::Status RemoveDirectory(const std::string& pathName);
  kivo::Status Rename(const std::string& fromFileName, const std::string& toFileName);
  kivo::Status Site(const std::string& modifier, Variant* result);
  kivo::Status Status(Variant* result, const std::string& pathName = "");
  kivo::Status StructureMount(const std::string& pathName);

  // Transfers over a data connection.
  /// Downloads a file. result: nullptr = local file named after the remote base name; a
  /// non-empty string (or a reference to a Variant holding one) = that local file; a reference
  /// to an empty string or a byte array = in memory; a Stream object; Variant::refNull() =
  /// discarded. Restart offset = markerHigh * 2^31 + marker. Event-driven: keep *result alive.
  kivo::Status Retrieve(const std::string& remoteFileName, Variant* result = nullptr,
                        int32_t marker = 0, int32_t markerHigh = 0);
  /// Uploads data: missing = the local file named after the remote base name; up to 256 bytes
  /// naming an existing file = that file; otherwise the bytes themselves. STOR, STOU or APPE
  /// by StoreType; a restart offset appends the source from that position with APPE.
  kivo::Status Store(const std::string& remoteFileName, const Variant& data = Variant::missing(),
                     int32_t marker = 0, int32_t markerHigh = 0);
  /// Fetches "LIST" of pathName ("" = the current directory) into Listing.
  kivo::Status List(const std::string& pathName = "");
  /// Fetches "NLST" of pathName ("" = the current directory) into Listing.
  kivo::Status NameList(const std::string& pathName = "");
  /// Stops the running transfer with "ABOR"; the transfer then ends with mrAbort. Accepted
  /// while a blocking method runs.
  kivo::Status AbortCommand();

  /// Trace of the control traffic to a file (result holds its name; empty stops). Passwords
  /// are masked.
  kivo::Status Trace(const Variant& result, bool send = true, bool receive = true,
                     const std::string& sendPrompt = "> ", const std::string& receivePrompt = "< ");
  kivo::Status RawTrace(const Variant& result, bool send = true, bool receive = true,
                        const std::string& sendPrompt = "> ", const std::string& receivePrompt = "< ",
                        bool displayIp = false, bool displayTime = false);

  // Properties.
  kivo::Status get_Allocate(bool* out) const;
  kivo::Status put_Allocate(bool value);
  /// Current directory ("PWD" when stale); put sends "CWD".
  kivo::Status get_Directory(std::string* out);
  kivo::Status put_Directory(const std::string& value);
  kivo::Status get_FileStructure(int32_t* out) const;
  kivo::Status put_FileStructure(int32_t value);
  kivo::Status get_Listing(std::shared_ptr<ListEntries>* out) const;
  kivo::Status put_Listing(std::shared_ptr<ListEntries> value);
  kivo::Status get_Passive(bool* out) const;
  kivo::Status put_Passive(bool value);
  kivo::Status get_StoreType(int32_t* out) const;
  kivo::Status put_StoreType(int32_t value);
  kivo::Status get_TimeOut(int32_t* out) const;
  kivo::Status put_TimeOut(int32_t value);
  kivo::Status get_TransferMode(int32_t* out) const;
  kivo::Status put_TransferMode(int32_t value);
  kivo::Status get_Type(int32_t* out) const;
  kivo::Status put_Type(int32_t value);
  kivo::Status get_Blocked(bool* out) const;
  kivo::Status get_LocalAddress(std::string* out) const;
  kivo::Status get_LocalPort(int32_t* out) const;
  kivo::Status get_RemoteAddress(std::string* out) const;
  kivo::Status get_RemotePort(int32_t* out) const;
  /// Probes "REST 100" once per login.
  kivo::Status get_Restart(bool* out);
  kivo::Status get_State(int32_t* out) const;
  /// Sends "SYST"; the full reply text.
  kivo::Status get_System(std::string* out);
  kivo::Status get_ProxyType(int32_t* out) const;
  kivo::Status put_ProxyType(int32_t value);
  kivo::Status get_ProxyHost(std::string* out) const;
  kivo::Status put_ProxyHost(const std::string& value);
  kivo::Status get_ProxyUsername(std::string* out) const;
  kivo::Status put_ProxyUsername(const std::string& value);
  kivo::Status get_ProxyPassword(std::string* out) const;
  kivo::Status put_ProxyPassword(const std::string& value);
  kivo::Status get_ProxyPort(int32_t* out) const;
  kivo::Status put_ProxyPort(int32_t value);
  kivo::Status get_UseIpSync(bool* out) const;
  kivo::Status put_UseIpSync(bool value);
  kivo::Status get_UseControlAddressForPassive(bool* out) const;
  kivo::Status put_UseControlAddressForPassive(bool value);
  kivo::Status get_Overwrite(bool* out) const;
  kivo::Status put_Overwrite(bool value);
  kivo::Status get_SendBufferSize(int32_t* out) const;
  kivo::Status put_SendBufferSize(int32_t value);
  kivo::Status get_ReceiveBufferSize(int32_t* out) const;
  kivo::Status put_ReceiveBufferSize(int32_t value);
  kivo::Status get_Authentication(int32_t* out) const;
  kivo::Status put_Authentication(int32_t value);
  kivo::Status get_Protocol(int32_t* out) const;
  kivo::Status put_Protocol(int32_t value);
  kivo::Status get_Security(int32_t* out) const;
  kivo::Status put_Security(int32_t value);
  kivo::Status get_Certificate(std::shared_ptr<kivo::Certificate>* out) const;
  kivo::Status put_Certificate(std::shared_ptr<kivo::Certificate> value);
  kivo::Status ClearCertificate();
  /// Ports of the active-mode listener: "" or "0" any free port, "P" one port, "LOW:HIGH" a
  /// range tried in turn from where the previous transfer stopped.
  kivo::Status get_LocalDataPort(std::string* out) const;
  kivo::Status put_LocalDataPort(const std::string& value);
  /// Passive mode connects to the host named in the 227 reply even when it is not the control
  /// connection's peer (default false: the peer's address is used instead).
  kivo::Status get_UsePassiveReplyAddress(bool* out) const;
  kivo::Status put_UsePassiveReplyAddress(bool value);
  kivo::Status get_UseSslShutdown(bool* out) const;
  kivo::Status put_UseSslShutdown(bool value);

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace kivo
