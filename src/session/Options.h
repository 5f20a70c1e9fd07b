// The stored properties of an Ftp object with their defaults (written once, here), and the
// state a session keeps between exchanges.
#pragma once

#include "common/Secret.h"
#include "session/Features.h"

#include <kivoftp/Constants.h>

#include <cstdint>
#include <string>

namespace kivo::session {

/// Properties that are stored as they are put (their side effects are in Session).
struct Options {
  // The seven persisted properties.
  int32_t timeOut = 30000;
  bool passive = true;
  bool allocate = false;
  int32_t fileStructure = ftpFile;
  int32_t storeType = storeReplace;
  int32_t transferMode = ftpStream;
  int32_t type = ftpAscii;

  bool overwrite = true;
  bool useIpSync = false;
  bool useControlAddressForPassive = false;
  /// Passive connections go to the host a 227 reply names even when it is not the server.
  bool usePassiveReplyAddress = false;
  bool useSslShutdown = false;
  /// PEM file of trusted roots for both connections ("" = the system trust store).
  std::string caFile;
  int32_t protocol = secureNone;
  int32_t authentication = atNone;
  /// Event-driven operation: how long an operation may wait for the server (a reply, data)
  /// before it fails with mrTimeout; 0 for no limit.
  int32_t replyTimeOut = 30000;
  /// Largest download into memory (string, byte array, listing) in bytes.
  int64_t memoryLimit = int64_t{256} * 1024 * 1024;
  /// MGet walks the remote tree with plain listings when the server does not expand it.
  bool walkTree = false;
  /// Plain transfers between a local file and a data connection in the clear move the bytes
  /// inside the kernel (splice, sendfile).
  bool zeroCopy = false;
  /// MGet takes each plain file's size from its listing entry and sends no SIZE for it.
  bool sizeFromListing = false;
  /// Milliseconds between the NOOPs a transfer sends while its data connection runs; 0 = none.
  int32_t keepAliveInterval = 0;
  /// Files MGet and MPut move at once (more than 1: over a pool of extra sessions).
  int32_t parallel = 1;
  /// How often MGet and MPut try a file again after a transient failure; 0 = never.
  int32_t retries = 0;
  /// Milliseconds before the first such retry; each further one waits twice as long.
  int32_t retryDelay = 1000;
  /// Passive transfers over IPv4 ask for EPSV first (IPv6 always uses EPSV and EPRT).
  bool extendedPassive = false;
  /// Each login ends with FEAT, and "OPTS UTF8 ON" when the server offers UTF8.
  bool negotiateFeatures = false;
  /// At most this many control connections of the session's loop to the same server connect
  /// and await their greeting at once; 0 = no limit.
  int32_t connectLimit = 16;
  /// Milliseconds a new control connection may stay without its greeting before it is made
  /// again, once; 0 = no such limit.
  int32_t greetingTimeOut = 5000;
};

/// What the server said of itself since the login (FEAT) and what the session learned of it.
struct ServerFeatures {
  FeatureSet offered;
  /// FEAT has been answered (offered is the answer, empty for a refusal).
  bool asked = false;
  /// EPSV was refused as unknown: passive transfers over IPv4 use PASV until the next login.
  bool extendedPassiveRefused = false;
  /// The server accepted "PROT P": every data connection of the session runs TLS.
  bool dataProtected = false;
};

/// A proxy type that the session speaks FTP to (it logs in through it), not SOCKS or HTTP.
inline bool isFtpLevelProxy(int32_t type) {
  return type >= ftpProxySiteHost && type <= ftpProxyPipe;
}

/// The proxy properties, put on the connections before they connect.
struct ProxySettings {
  int32_t type = ftpProxyNone;
  std::string host;
  std::string username;
  Secret password;
  int32_t port = 0;
};

/// The server and credentials of the last Login. The password and account are wiped at
/// Logout and destruction.
struct LoginIdentity {
  std::string host;
  int32_t port = 0;
  std::string user;
  Secret password;
  Secret account;
};

/// Answers kept between calls.
struct Caches {
  std::string currentDirectory;
  bool directoryStale = true;
  bool restartSupported = false;
  bool restartStale = false;
};

/// The representation the server is believed to hold (Type, FileStructure, TransferMode
/// values), set by the 200 replies to TYPE, STRU and MODE and reset to 0 by Login.
struct Representation {
  int32_t type = 0;
  int32_t structure = 0;
  int32_t mode = 0;
};

/// The active-mode port range of LocalDataPort; next survives from transfer to transfer.
struct DataPorts {
  std::string text;
  int32_t low = 0;
  int32_t high = 0;
  int32_t next = 0;
  /// Set once an active-mode transfer was prepared; never cleared.
  bool activeModeUsed = false;
};

} // namespace kivo::session
