// Ftp: the FTP client session object.
#pragma once

#include <kivoftp/Certificate.h>
#include <kivoftp/Constants.h>
#include <kivoftp/Export.h>
#include <kivoftp/FtpEvents.h>
#include <kivoftp/ListEntries.h>
#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace kivo {

namespace host {
class MultiFileAccess;
}

/// One FTP session. TimeOut not 0 (default 30000 ms): every method blocks until its final
/// reply and returns 0 or an error. TimeOut 0: methods start their commands and return; the
/// outcome arrives as events while the thread's EventLoop runs. Use from the creating thread.
class KIVO_API Ftp {
public:
  Ftp();
  ~Ftp();
  Ftp(const Ftp&) = delete;
  Ftp& operator=(const Ftp&) = delete;

  // Event receivers: cookie = slot number from 1; the object never owns a receiver.
  /// Connects a receiver to the events; cookie = its slot number (from 1).
  kivo::Status Advise(FtpEvents* receiver, uint32_t* cookie);
  /// Disconnects the receiver of that cookie (kConnectNoConnection when none).
  kivo::Status Unadvise(uint32_t cookie);

  // Session.
  /// Connects (when remoteName is given; "ftp://" prefix allowed) and logs in. Without a
  /// remoteName logs in again on the open connection ("REIN"). Port 0 = 21.
  kivo::Status Login(const std::string& remoteName = "", const std::string& user = "",
                     const std::string& password = "", const std::string& account = "",
                     int32_t remotePort = 0);
  /// Sends "QUIT" and closes, after the operations called before it; waits at most 3000 ms
  /// for the server to close. Always 0.
  kivo::Status Logout();
  /// Closes every connection at once.
  kivo::Status Abort();
  /// No dialogs here: returns 0.
  kivo::Status About();

  // The persisted properties: TimeOut, Passive, Allocate, FileStructure, StoreType,
  // TransferMode and Type, in their 42-byte stream form (little-endian: the version 0x00000A00,
  // then a type code and the value of each).
  /// Writes the stream form of the properties as their gets read them; 0x80004005 when the
  /// stream fails.
  kivo::Status Save(std::ostream& out) const;
  /// The stream form into a buffer (its content replaced).
  kivo::Status Save(std::vector<uint8_t>* out) const;
  /// Reads the stream form and sets each property through its put, in order, so that a loaded
  /// value has the effects of setting it. A newer version, a wrong type code or too few bytes
  /// fail with 0x80004005 and change nothing.
  kivo::Status Load(std::istream& in);
  /// Load from the first bytes of a buffer.
  kivo::Status Load(const std::vector<uint8_t>& bytes);

  // Simple commands.
  /// Sends "CDUP" (a 200 reply counts as 250).
  kivo::Status ChangeDirectoryUp();
  /// Sends the whole text as one command; result receives the first reply's full text.
  kivo::Status Command(const std::string& ftpCommand, Variant* result);
  /// Sends "DELE" with the path; waits for 250 (200 counts).
  kivo::Status Delete(const std::string& pathName);
  /// Sends "HELP" (with a topic); result receives the whole 214 reply.
  kivo::Status Help(Variant* result, const std::string& command = "");
  /// Sends "MKD"; waits for 257 (250 counts).
  kivo::Status MakeDirectory(const std::string& pathName);
  /// Sends "NOOP"; waits for 200.
  kivo::Status NoOperation();
  /// Sends "RMD"; waits for 250.
  kivo::Status RemoveDirectory(const std::string& pathName);
  /// Sends "RNFR" then "RNTO"; waits for the 250 to "RNTO".
  kivo::Status Rename(const std::string& fromFileName, const std::string& toFileName);
  /// Sends "SITE" with the text; result receives the first reply's full text.
  kivo::Status Site(const std::string& modifier, Variant* result);
  /// Sends "STAT" (with a path); result receives the whole 211 reply.
  kivo::Status Status(Variant* result, const std::string& pathName = "");
  /// Sends "SMNT" with the path; any 200 to 399 reply ends the wait.
  kivo::Status StructureMount(const std::string& pathName);

  // Transfers over a data connection.
  /// Downloads a file. result: nullptr = local file named after the remote base name; a
  /// non-empty string (or a reference to a Variant holding one) = that local file; a reference
  /// to an empty string or a byte array = in memory; a Stream object; Variant::refNull() =
  /// discarded. Restart offset = markerHigh * 2^31 + marker. Event-driven: keep *result alive.
  /// A local file is written beside its name and takes it only on success (a link there is
  /// replaced, not followed); a failure leaves the file as it was. A restart goes on in the
  /// file itself.
  kivo::Status Retrieve(const std::string& remoteFileName, Variant* result = nullptr,
                        int32_t marker = 0, int32_t markerHigh = 0);
  /// Retrieve (without a restart) of a file whose size the caller already knows, from a
  /// listing's entry: no "SIZE" is sent, and in binary type a download that brings fewer than
  /// size bytes fails as one shorter than the size the server announced. A negative size
  /// counts as unknown: then it is Retrieve.
  kivo::Status RetrieveKnownSize(const std::string& remoteFileName, Variant* result, int64_t size);
  /// Uploads data: missing = the local file named after the remote base name; up to 256 bytes
  /// naming an existing file = that file; otherwise the bytes themselves. STOR, STOU or APPE
  /// by StoreType; a restart offset appends the source from that position with APPE. Done only
  /// when, after the last byte and the client's end of the data connection, the server has
  /// closed its side cleanly: a reset fails it with mrConnectionReset, a server that ends its
  /// side first with mrConnectionAborted, whatever the final reply says.
  kivo::Status Store(const std::string& remoteFileName, const Variant& data = Variant::missing(),
                     int32_t marker = 0, int32_t markerHigh = 0);
  /// Fetches "LIST" of pathName ("" = the current directory) into Listing.
  kivo::Status List(const std::string& pathName = "");
  /// Fetches "NLST" of pathName ("" = the current directory) into Listing.
  kivo::Status NameList(const std::string& pathName = "");
  /// Fetches "MLSD" of pathName ("" = the current directory) into Listing (RFC 3659): the same
  /// entries as List gives, filled from the facts, so Size is exact, Type is "-", "d" or "l",
  /// TimeStamp is the modify fact in UTC ("YYYY-MM-DD HH:MM:SS"), Permissions come from
  /// UNIX.mode; the listed directory and its parent make no entry, and Listing's Text is the
  /// lines as the server sent them. Servers that offer it name "MLSD" in FEAT (HasFeature); a
  /// refusal fails with mrProtocol and the server's text.
  kivo::Status MachineList(const std::string& pathName = "");
  /// Stops the running transfer with "ABOR"; the transfer then ends with mrAbort. Accepted
  /// while a blocking method runs.
  kivo::Status AbortCommand();

  // Checks of local files against the server's copies. Both wait for their replies also in
  // event-driven operation (as the Restart get does), at most 30000 ms of server silence.
  /// Before a download resumes into the partial file localFileName: compares the remote
  /// file's SIZE and MDTM with it and sets *marker to the partial file's size (0 when there is
  /// no partial file, and nothing is sent), the restart offset to pass to Retrieve.
  /// mrRemoteChanged (with the sizes or times in the error text) when the remote file is smaller
  /// than the partial one or was modified after the partial one was last written; mrProtocol
  /// with the server's text when SIZE is refused (a refused MDTM leaves the size to decide);
  /// mrFile when the local file cannot be examined. With upload, localFileName is the source of
  /// an upload that resumes the partial remote file: *marker is the remote size (the offset to
  /// pass to Store), and mrRemoteChanged says the local file is smaller than the remote one or
  /// was modified after it.
  kivo::Status CheckResume(const std::string& remoteFileName, const std::string& localFileName,
                           int64_t* marker, bool upload = false);
  /// After a transfer: compares the local file with the server's copy, by SIZE and, where the
  /// server's FEAT (the login's with NegotiateFeatures, else asked once per login) offers HASH or
  /// XCRC, by the checksum of the whole file (SHA-512, SHA-256, SHA-1, MD5 or CRC-32, the server's
  /// selected HASH algorithm first). summary receives what was compared ("size 1234, SHA-256
  /// 9f86..."). mrVerifyFailed with both values in the error text on a difference; mrProtocol with
  /// the server's text when SIZE or the checksum command is refused; mrFile when the local file
  /// cannot be read.
  kivo::Status CheckTransfer(const std::string& remoteFileName, const std::string& localFileName,
                             std::string* summary = nullptr);

  // URL and multi-file transfers, built on the methods above.
  /// Logs in to the server the URL names, changes to "/", downloads the URL's path with
  /// Retrieve (result, marker and markerHigh as there) and logs out. URL shape:
  /// [scheme://][user:password@]host[:port][/path][?query], taken as it stands (no
  /// percent-decoding); no user logs in as "anonymous". The scheme "ftps" (letter case ignored)
  /// is implicit TLS, on port 990 unless the URL names one, with the certificate checks as set:
  /// an Authentication that does not secure the connection from its start is lent
  /// atImplicitNormal for the call and put back when the connection has closed as the call
  /// returns (a blocking call that logged out; an event-driven call, which ends later, leaves it
  /// lent); an open connection refuses the loan with mrBlocked, and nothing is sent. A path that
  /// lists as more than one entry is a directory: its listing stays in Listing and nothing is
  /// downloaded. 12001 when url holds no string. After a failure past Login the object stays
  /// logged in.
  kivo::Status Get(const Variant& url, Variant* result = nullptr, int32_t marker = 0,
                   int32_t markerHigh = 0);
  /// As Get, but uploads source to the URL's path with Store (source, marker and markerHigh as
  /// there; missing source = the local file named after the path's last part).
  kivo::Status Put(const Variant& url, const Variant& source = Variant::missing(),
                   int32_t marker = 0, int32_t markerHigh = 0);
  /// Downloads the remote files source names into the local directory destination ("" = the
  /// current one; it must exist, else 12002). source: items separated by blanks (double quotes
  /// group an item with blanks), each an optional remote directory and a pattern that "LIST"
  /// expands; "*" copies the whole tree below the directory; "" every file of the current remote
  /// directory. filesTransferred receives the remote path of each file fetched, fileErrors one
  /// text per failure; both are Strings objects or missing (12003, 12004 for other values). Names
  /// from the server never place a file outside destination. Remote directory and Type are
  /// restored afterwards. Does all its work within the call only in blocking operation.
  kivo::Status MGet(const std::string& source = "", const std::string& destination = "",
                    const Variant& filesTransferred = Variant::missing(),
                    const Variant& fileErrors = Variant::missing());
  /// Uploads the local files source names into the remote directory destination ("" = the
  /// current one; it must exist, else 12002). source: items as for MGet, each an optional local
  /// directory and a pattern ("*" any run, "?" one character, "*.*" every name); "*" uploads the
  /// whole local tree, making remote directories as needed; "" every file of the current local
  /// directory. filesTransferred receives the local path of each file stored, fileErrors one
  /// text per failure. Symbolic links met in the search are not followed. Does all its work
  /// within the call only in blocking operation.
  kivo::Status MPut(const std::string& source = "", const std::string& destination = "",
                    const Variant& filesTransferred = Variant::missing(),
                    const Variant& fileErrors = Variant::missing());

  /// Trace of the control traffic to a file (result holds its name, opened for appending and
  /// never through a symbolic link, else mrFile; empty stops), or to a Stream object (result
  /// holds it), which gets each line followed by "\n". Passwords are masked.
  kivo::Status Trace(const Variant& result, bool send = true, bool receive = true,
                     const std::string& sendPrompt = "> ", const std::string& receivePrompt = "< ");
  /// As Trace to a file, with the raw bytes and optionally the peer address and the time per
  /// line.
  kivo::Status RawTrace(const Variant& result, bool send = true, bool receive = true,
                        const std::string& sendPrompt = "> ",
                        const std::string& receivePrompt = "< ", bool displayIp = false,
                        bool displayTime = false);

  // Properties.
  /// Uploads announce their size with "ALLO" first.
  kivo::Status get_Allocate(bool* out) const;
  /// Sets the value get_Allocate reads.
  kivo::Status put_Allocate(bool value);
  /// Current directory ("PWD" when stale); put sends "CWD".
  kivo::Status get_Directory(std::string* out);
  /// Sets the value get_Directory reads.
  kivo::Status put_Directory(const std::string& value);
  /// FileStructureConstants value sent with "STRU" before a transfer when it changed.
  kivo::Status get_FileStructure(int32_t* out) const;
  /// Sets the value get_FileStructure reads.
  kivo::Status put_FileStructure(int32_t value);
  /// The collection that receives every listing (shared with the caller); put needs an object.
  kivo::Status get_Listing(std::shared_ptr<ListEntries>* out) const;
  /// Sets the value get_Listing reads.
  kivo::Status put_Listing(std::shared_ptr<ListEntries> value);
  /// Data connections by "PASV" (true) or "PORT" (false).
  kivo::Status get_Passive(bool* out) const;
  /// Sets the value get_Passive reads.
  kivo::Status put_Passive(bool value);
  /// StoreConstants: uploads with "STOR", "STOU" or "APPE".
  kivo::Status get_StoreType(int32_t* out) const;
  /// Sets the value get_StoreType reads.
  kivo::Status put_StoreType(int32_t value);
  /// Milliseconds of each blocking wait; 0 selects event-driven operation.
  kivo::Status get_TimeOut(int32_t* out) const;
  /// Sets the value get_TimeOut reads.
  kivo::Status put_TimeOut(int32_t value);
  /// TransferModeConstants value sent with "MODE" before a transfer when it changed.
  kivo::Status get_TransferMode(int32_t* out) const;
  /// Sets the value get_TransferMode reads.
  kivo::Status put_TransferMode(int32_t value);
  /// TypeConstants value sent with "TYPE" before a transfer when it changed. ftpZip: Store
  /// uploads a zip archive of its source (a directory's tree without its symbolic links) under
  /// a name ending in ".zip", and Retrieve of a name
  /// ending in ".zip" extracts the downloaded archive (binary on the wire). The first put of
  /// ftpZip makes the zip component; when it cannot be made the diagnostic handler is told and
  /// zip transfers fail with zipError.
  kivo::Status get_Type(int32_t* out) const;
  /// Sets the value get_Type reads.
  kivo::Status put_Type(int32_t value);
  /// Zip mode: the largest uncompressed total an archive to extract may declare, in bytes; a
  /// larger one is refused before anything is written. 0 (default): 4 GiB, or 200 times the
  /// archive's size when that is more. A negative value is refused (mrInvalidParam1).
  kivo::Status get_MaxExtractSize(int64_t* out) const;
  /// Sets the value get_MaxExtractSize reads.
  kivo::Status put_MaxExtractSize(int64_t value);
  /// True while a blocking method runs.
  kivo::Status get_Blocked(bool* out) const;
  /// Local address of the control connection.
  kivo::Status get_LocalAddress(std::string* out) const;
  /// Local port of the control connection; the server port given to Login with FTP-level proxies.
  kivo::Status get_LocalPort(int32_t* out) const;
  /// Peer address of the control connection; the server name given to Login with FTP-level
  /// proxies.
  kivo::Status get_RemoteAddress(std::string* out) const;
  /// Peer port of the control connection.
  kivo::Status get_RemotePort(int32_t* out) const;
  /// Probes "REST 100" once per login.
  kivo::Status get_Restart(bool* out);
  /// StateConstants of the control connection.
  kivo::Status get_State(int32_t* out) const;
  /// Sends "SYST"; the full reply text.
  kivo::Status get_System(std::string* out);
  /// FtpProxyTypeConstants: SOCKS (1, 2) or an FTP-level proxy (3 to 7).
  kivo::Status get_ProxyType(int32_t* out) const;
  /// Sets the value get_ProxyType reads.
  kivo::Status put_ProxyType(int32_t value);
  /// Proxy host name or address.
  kivo::Status get_ProxyHost(std::string* out) const;
  /// Sets the value get_ProxyHost reads.
  kivo::Status put_ProxyHost(const std::string& value);
  /// Proxy user; a value with CR, LF or NUL is refused.
  kivo::Status get_ProxyUsername(std::string* out) const;
  /// Sets the value get_ProxyUsername reads.
  kivo::Status put_ProxyUsername(const std::string& value);
  /// Proxy password; a value with CR, LF or NUL is refused.
  kivo::Status get_ProxyPassword(std::string* out) const;
  /// Sets the value get_ProxyPassword reads.
  kivo::Status put_ProxyPassword(const std::string& value);
  /// Proxy port.
  kivo::Status get_ProxyPort(int32_t* out) const;
  /// Sets the value get_ProxyPort reads.
  kivo::Status put_ProxyPort(int32_t value);
  /// AbortCommand sends the Telnet interrupt and synch before "ABOR".
  kivo::Status get_UseIpSync(bool* out) const;
  /// Sets the value get_UseIpSync reads.
  kivo::Status put_UseIpSync(bool value);
  /// Passive data connections go to the control connection's peer, whatever the 227 says.
  kivo::Status get_UseControlAddressForPassive(bool* out) const;
  /// Sets the value get_UseControlAddressForPassive reads.
  kivo::Status put_UseControlAddressForPassive(bool value);
  /// MGet replaces existing local files.
  kivo::Status get_Overwrite(bool* out) const;
  /// Sets the value get_Overwrite reads.
  kivo::Status put_Overwrite(bool value);
  /// MGet walks the remote tree itself when the server does not: when "LIST -R" is refused or
  /// answered without directory headings, each directory is listed plainly; when a pattern is
  /// refused or answered with names that do not match it, the directory is listed plainly and
  /// matched here. The texts of the results stay the same. Default false. When this login's
  /// FEAT offered MLSD (NegotiateFeatures), MGet lists whole directories with MLSD (LIST when
  /// the server refuses it) and walks a "*" tree with it from the first level, without "LIST -R".
  kivo::Status get_WalkTree(bool* out) const;
  /// Sets the value get_WalkTree reads.
  kivo::Status put_WalkTree(bool value);
  /// The deepest directory a tree walk of MGet or MPut ("*", or WalkTree's own walk) enters,
  /// counted in levels below the item's directory; one deeper ends the call with mrTreeLimit
  /// and a text naming it (what was fetched or stored so far stays). Default 64; values below
  /// 1 are refused (mrInvalidParam1).
  kivo::Status get_MaxTreeDepth(int32_t* out) const;
  /// Sets the value get_MaxTreeDepth reads.
  kivo::Status put_MaxTreeDepth(int32_t value);
  /// The most entries (files and directories, over all listings or local searches) one MGet or
  /// MPut call takes; one more ends the call with mrTreeLimit. Default 1000000; values below 1
  /// are refused (mrInvalidParam1).
  kivo::Status get_MaxTreeEntries(int32_t* out) const;
  /// Sets the value get_MaxTreeEntries reads.
  kivo::Status put_MaxTreeEntries(int32_t value);
  /// How many files MGet and MPut move at once in blocking operation. 1 (default): one after
  /// another on this session. More (at most kMaxParallel): that many extra sessions, each
  /// logged in as this one with its settings and in its remote directory, transfer the
  /// files while this session lists and makes directories; a server that refuses an extra
  /// login (421, 530: too many connections) leaves the pool smaller, and with none left this
  /// session moves the files itself. The texts added to the collections, their order and the
  /// result stay as with one session; each file's Progress events reach this object's
  /// receivers in that order too. Values below 1 count as 1. A hash login (its key and mask
  /// state stay with this object) moves the files on this session alone.
  kivo::Status get_Parallel(int32_t* out) const;
  /// Sets the value get_Parallel reads.
  kivo::Status put_Parallel(int32_t value);
  /// The largest Parallel.
  static constexpr int32_t kMaxParallel = 16;
  /// How often MGet and MPut (in blocking operation) try a file again whose transfer failed
  /// transiently, as IsTransientFailure tells (421, 425, 426, 450, 451, a reset or cut
  /// connection, a time-out, a transfer that ended short); 0 (default) = never, at most
  /// kMaxRetries, else mrInvalidParam1. Before each retry the Retrying event tells of it and
  /// the call waits (a timer on the thread's EventLoop); a lost control connection is made
  /// again and logged in again first, and the call's remote directory entered again. A
  /// download is fetched again from its start into a new temporary file; a binary upload
  /// continues from the size the server holds when the local file is no older than the remote
  /// one (CheckResume), else it is stored again whole. A file that failed on a session of the
  /// Parallel pool is tried again on this session once the pool is done; its texts keep their
  /// place in the collections.
  kivo::Status get_Retries(int32_t* out) const;
  /// Sets the value get_Retries reads.
  kivo::Status put_Retries(int32_t value);
  /// The largest Retries.
  static constexpr int32_t kMaxRetries = 100;
  /// Milliseconds before the first retry of MGet and MPut (default 1000, 0 to 600000, else
  /// mrInvalidParam1); each further one waits twice as long (at most 60 s), with a random part
  /// of up to half of it either way.
  kivo::Status get_RetryDelay(int32_t* out) const;
  /// Sets the value get_RetryDelay reads.
  kivo::Status put_RetryDelay(int32_t value);
  /// The largest RetryDelay.
  static constexpr int32_t kMaxRetryDelay = 600000;
  /// Send chunk size of the data connection.
  kivo::Status get_SendBufferSize(int32_t* out) const;
  /// Sets the value get_SendBufferSize reads.
  kivo::Status put_SendBufferSize(int32_t value);
  /// Receive chunk size of the data connection.
  kivo::Status get_ReceiveBufferSize(int32_t* out) const;
  /// Sets the value get_ReceiveBufferSize reads.
  kivo::Status put_ReceiveBufferSize(int32_t value);
  /// AuthenticationTypeConstants: which connections are secured and how; put only while closed.
  kivo::Status get_Authentication(int32_t* out) const;
  /// Sets the value get_Authentication reads.
  kivo::Status put_Authentication(int32_t value);
  /// Hash login (Authentication with the bit atHashLogin): the key text client and server
  /// share. Write-only; a new key keeps the mask state of earlier logins. The default is a
  /// setting of the build (README: "Protocol notes: hash login").
  kivo::Status put_SecretKey(const std::string& value);
  /// ProtocolConstants of the secured connections; put takes effect only with implicit modes.
  /// A value outside 0 to 5 is refused (mrInvalidParam1) and not stored.
  kivo::Status get_Protocol(int32_t* out) const;
  /// Sets the value get_Protocol reads.
  kivo::Status put_Protocol(int32_t value);
  /// SecurityConstants: which certificate checks are ignored.
  kivo::Status get_Security(int32_t* out) const;
  /// Sets the value get_Security reads.
  kivo::Status put_Security(int32_t value);
  /// Client certificate of both connections.
  kivo::Status get_Certificate(std::shared_ptr<kivo::Certificate>* out) const;
  /// Sets the value get_Certificate reads.
  kivo::Status put_Certificate(std::shared_ptr<kivo::Certificate> value);
  /// Forgets the client certificate of both connections.
  kivo::Status ClearCertificate();
  /// PEM file of the certificates trusted as roots by both connections; "" (default) = the
  /// system trust store. A file that cannot be read fails the TLS handshake with
  /// mrNoCertificate.
  kivo::Status get_CaFile(std::string* out) const;
  /// Sets the value get_CaFile reads.
  kivo::Status put_CaFile(const std::string& value);
  /// Ports of the active-mode listener: "" or "0" any free port, "P" one port, "LOW:HIGH" a
  /// range tried in turn from where the previous transfer stopped.
  kivo::Status get_LocalDataPort(std::string* out) const;
  /// Sets the value get_LocalDataPort reads.
  kivo::Status put_LocalDataPort(const std::string& value);
  /// Passive mode connects to the host named in the 227 reply even when it is not the control
  /// connection's peer (default false: the peer's address is used instead).
  kivo::Status get_UsePassiveReplyAddress(bool* out) const;
  /// Sets the value get_UsePassiveReplyAddress reads.
  kivo::Status put_UsePassiveReplyAddress(bool value);
  /// Graceful close sends the TLS close_notify first.
  kivo::Status get_UseSslShutdown(bool* out) const;
  /// Sets the value get_UseSslShutdown reads.
  kivo::Status put_UseSslShutdown(bool value);
  /// Event-driven operation (TimeOut 0): milliseconds an operation may wait for the server (a
  /// reply, data) before it fails with mrTimeout and its Error event; 0 = no limit. Default
  /// 30000. The control connection is then closed, since a late reply would answer the wrong
  /// command.
  kivo::Status get_ReplyTimeOut(int32_t* out) const;
  /// Sets the value get_ReplyTimeOut reads.
  kivo::Status put_ReplyTimeOut(int32_t value);
  /// Largest download into memory (a string, a byte array, a listing) in bytes; more fails
  /// with mrNoBufferSpace. Default 256 MiB; 0 = no limit.
  kivo::Status get_MemoryLimit(int64_t* out) const;
  /// Sets the value get_MemoryLimit reads.
  kivo::Status put_MemoryLimit(int64_t value);
  /// Transfers between a local file and a data connection in the clear move the bytes inside
  /// the kernel (splice for downloads, sendfile for uploads): the same bytes, steps and
  /// Progress events as the copy path. An upload then takes about half the CPU time; on
  /// loopback, where the server pays for receiving the file's pages, it runs slower, and a
  /// download gains little, hence the default false (README: "Zero-copy transfers"). TLS, zip
  /// mode, memory and stream endpoints always copy.
  kivo::Status get_ZeroCopy(bool* out) const;
  /// MGet (and whatever builds on it) takes the size of each plain file from its listing
  /// entry (MLSD, or a LIST line) and downloads it with RetrieveKnownSize, so that no "SIZE"
  /// goes out for it; in binary type only, links and entries without a size still ask.
  /// Default false: every download asks the server with "SIZE".
  kivo::Status get_SizeFromListing(bool* out) const;
  /// Bytes per second the data connections may move at most (0, the default: no limit).
  /// Transfers wait on timers of the loop, never in a sleep. The extra sessions of MGet and
  /// MPut with Parallel share the one budget with this object. A put starts a new budget;
  /// negative values count as 0.
  kivo::Status get_RateLimit(int64_t* out) const;
  /// Sets the value get_RateLimit reads.
  kivo::Status put_RateLimit(int64_t value);
  /// Sets the value get_SizeFromListing reads.
  kivo::Status put_SizeFromListing(bool value);
  /// Sets the value get_ZeroCopy reads.
  kivo::Status put_ZeroCopy(bool value);
  /// Milliseconds between the "NOOP"s a transfer sends on the control connection while its
  /// data connection runs, for servers and NAT boxes that drop an idle control connection
  /// during long transfers; 0 (default) sends none. Their replies are not reported, and the
  /// transfer ends once each has come, whether the server answers before or after the
  /// transfer's final reply. None goes out before the 150, after the final reply or during
  /// an abort. Negative values count as 0.
  kivo::Status get_KeepAliveInterval(int32_t* out) const;
  /// Sets the value get_KeepAliveInterval reads.
  kivo::Status put_KeepAliveInterval(int32_t value);
  /// At most this many control connections of this thread's EventLoop to the same server (the
  /// host text and port as given to Login, or the FTP-level proxy's) may be connecting and
  /// awaiting their greeting at once; a Login past it waits its turn, in the order of the
  /// calls, and its time-out runs meanwhile. A burst of logins then never overflows the
  /// server's accept queue (whose overflow loses connections that the server never greets).
  /// Default 16; 0 = no limit (such a Login neither waits nor counts). Negative values count
  /// as 0.
  kivo::Status get_ConnectLimit(int32_t* out) const;
  /// Sets the value get_ConnectLimit reads.
  kivo::Status put_ConnectLimit(int32_t value);
  /// Milliseconds a Login's new control connection may stay established without the server's
  /// greeting before it is dropped and made once more (in its place in ConnectLimit); the
  /// second connection waits as long as the Login's own time-out (TimeOut, or ReplyTimeOut
  /// event-driven) allows, which counts from the Login's start, so the retry never lengthens
  /// it. Default 5000; 0 = no retry. Negative values count as 0.
  kivo::Status get_GreetingTimeOut(int32_t* out) const;
  /// Sets the value get_GreetingTimeOut reads.
  kivo::Status put_GreetingTimeOut(int32_t value);
  /// True while an operation a method started has not ended (in event-driven operation: run
  /// the EventLoop until it reads false to know the last call is over).
  kivo::Status get_Busy(bool* out) const;

  // The extended commands (README: "IPv6, EPSV/EPRT and FEAT").
  /// Passive transfers over IPv4 send "EPSV" instead of "PASV" (default false); a server that
  /// refuses EPSV as unknown (500, 501, 502, 504, 522) gets PASV at once and for the rest of
  /// the login. Over IPv6 EPSV and EPRT are always used, whatever this says.
  kivo::Status get_ExtendedPassive(bool* out) const;
  /// Sets the value get_ExtendedPassive reads.
  kivo::Status put_ExtendedPassive(bool value);
  /// Each login ends with "FEAT" (after PBSZ, PROT and CCC), whose features HasFeature then
  /// tells (default false); a blocking Login with a user returns once they are known. A server that
  /// offers UTF8 is sent "OPTS UTF8 ON", and the names of the session (commands, replies, listings)
  /// go in UTF-8 whatever setCodePage says, until the next Login or Logout. A server whose MLST
  /// feature offers UNIX facts (UNIX.mode, owner, group) that it does not show by default is sent
  /// "OPTS MLST" with them and the facts it shows, so MachineList fills Permissions, Owner and
  /// GroupName. A refused FEAT or OPTS is no error.
  kivo::Status get_NegotiateFeatures(bool* out) const;
  /// Sets the value get_NegotiateFeatures reads.
  kivo::Status put_NegotiateFeatures(bool value);
  /// The server named the feature (any case, such as "MLST", "UTF8", "EPSV") in its answer to
  /// this login's FEAT; false without one. "MLSD" is offered with MLST, which names both
  /// commands (RFC 3659).
  kivo::Status HasFeature(const std::string& name, bool* out) const;
  /// The session's names go in UTF-8 (the server offered UTF8).
  kivo::Status get_Utf8Names(bool* out) const;

  struct Impl;

private:
  friend class host::MultiFileAccess;
  std::unique_ptr<Impl> impl_;
};

} // namespace kivo
