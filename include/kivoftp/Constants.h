// Every enumeration of the programming interface, with its names and values.
#pragma once

#include <cstdint>

namespace kivo {

enum CommandConstants : int32_t {
  ftpUserCommand = 0,
  ftpUser = 1,
  ftpPassword = 2,
  ftpAccount = 3,
  ftpChangeDirectory = 4,
  ftpChangeDirectoryUp = 5,
  ftpStructureMount = 6,
  ftpQuit = 7,
  ftpReinitialize = 8,
  ftpPort = 9,
  ftpPassive = 10,
  ftpType = 11,
  ftpFileStructure = 12,
  ftpTransferMode = 13,
  ftpRetrieve = 14,
  ftpStore = 15,
  ftpStoreUnique = 16,
  ftpAppend = 17,
  ftpAllocate = 18,
  ftpRestart = 19,
  ftpRenameFrom = 20,
  ftpRenameTo = 21,
  ftpAbort = 22,
  ftpDelete = 23,
  ftpRemoveDirectory = 24,
  ftpMakeDirectory = 25,
  ftpPrintDirectory = 26,
  ftpList = 27,
  ftpNameList = 28,
  ftpSite = 29,
  ftpSystem = 30,
  ftpStatus = 31,
  ftpHelp = 32,
  ftpNoOperation = 33,
  ftpSize = 34,
  ftpOpen = 35,
  ftpAuthTlsP = 36,
  ftpAuthSsl = 37,
  ftpCCC = 38,
  ftpPBSZ = 39,
  ftpPROT = 40,
  ftpAuthTls = 41,
  // The extended commands (RFC 2389, 2428, 3659).
  ftpFeatures = 42,        ///< "FEAT"
  ftpOptions = 43,         ///< "OPTS" ("OPTS UTF8 ON")
  ftpExtendedPassive = 44, ///< "EPSV"
  ftpExtendedPort = 45,    ///< "EPRT" and the address
  ftpMachineList = 46,     ///< "MLSD" and the path
};

enum StatusConstants : int32_t { ftpOk = 0, ftpInProgress = 1, ftpError = 2 };

enum StateConstants : int32_t {
  tcpClosed = 0,
  tcpConnecting = 1,
  tcpConnected = 2,
  tcpClosing = 3
};

enum ErrorConstants : int32_t {
  mrOk = 0,
  mrNoAccess = 10013,
  mrOptionNotSupported = 10042,
  mrAddressInUse = 10048,
  mrAddressNotAvailable = 10049,
  mrNetworkDown = 10050,
  mrNetworkUnreachable = 10051,
  mrNetworkReset = 10052,
  mrConnectionAborted = 10053,
  mrConnectionReset = 10054,
  mrNoBufferSpace = 10055,
  mrNotConnected = 10057,
  mrTimeout = 10060,
  mrConnectionRefused = 10061,
  mrHostUnreachable = 10065,
  mrNotInitialized = 10093,
  mrHostNotFound = 11001,
  mrTryAgain = 11002,
  mrNoRecovery = 11003,
  mrNoData = 11004,
  mrError = 11100,
  mrProtocol = 11101,
  mrFile = 11102,
  mrAbort = 11103,
  /// The remote file changed since the partial local copy was made (CheckResume).
  mrRemoteChanged = 11104,
  /// A transferred file's size or checksum differs from the server's (CheckTransfer).
  mrVerifyFailed = 11105,
  /// An MGet or MPut tree walk went deeper than MaxTreeDepth or met more entries than
  /// MaxTreeEntries.
  mrTreeLimit = 11106,
  mrInvalidParam1 = 12001,
  mrInvalidParam2 = 12002,
  mrInvalidParam3 = 12003,
  mrInvalidParam4 = 12004,
  mrHttpInvalidUrl = 12005,
  mrInvalidProperty = 12009,
  mrBlocked = 12011,
  mrAuthentication = 12012,
  mrCompile = 12013,
  mrConnected = 12014,
  mrFormatError = 12015,
  mrServerError = 12016,
  mrNotFound = 12017,
  mrNotImplemented = 12018,
  mrOperationRefused = 12019,
  mrNoCertificate = 12020,
  mrInvalidMailAddress = 12021,
  mrNoSecurity = 12022,
  mrSocks4NoAcceptableMethods = 12024,
  mrSocks5ServerFailure = 12031,
  mrSocks5NoRuleSet = 12032,
  mrSocks5NetworkUnreachable = 12033,
  mrSocks5HostUnreachable = 12034,
  mrSocks5ConnectionRefused = 12035,
  mrSocks5TTLExpired = 12036,
  mrSocks5CommandNotSupported = 12037,
  mrSocks5AddressTypeNotSupported = 12038,
  mrSocks5AuthFailed = 12039,
  mrSocks4RequestRejected = 12091,
  mrSocks4NoIdentd = 12092,
  mrSocks4DifferentUserID = 12093,
  mrHeader = 12101,
  zipError = 14001,
};

enum TypeConstants : int32_t { ftpAscii = 0, ftpImage = 1, ftpEbcdic = 2, ftpZip = 3 };

enum TransferModeConstants : int32_t { ftpStream = 0, ftpBlock = 1, ftpCompressed = 2 };

enum FileStructureConstants : int32_t { ftpFile = 0, ftpRecord = 1, ftpPage = 2 };

enum StoreConstants : int32_t { storeReplace = 0, storeUnique = 1, storeAppend = 2 };

enum FtpProxyTypeConstants : int32_t {
  ftpProxyNone = 0,
  ftpProxySocks4 = 1,
  ftpProxySocks5 = 2,
  ftpProxySiteHost = 3,
  ftpProxyUserLogin = 4,
  ftpProxyUserNoLogin = 5,
  ftpProxyOpen = 6,
  ftpProxyPipe = 7,
};

enum AuthenticationTypeConstants : int32_t {
  atNone = 0,
  atSecureData = 1,
  atImplicitControl = 2,
  atImplicitNormal = 3,
  atExplicitControl = 4,
  atExplicitNormal = 5,
  atHashLogin = 8,
  atFirewallReady = 9,
  atExplicitAutoControl = 16,
  atImplicitLogin = 33,
};

enum ProtocolConstants : int32_t {
  secureAuto = 0,
  secureSSL3 = 1,
  secureSSL2 = 2,
  securePCT = 3,
  secureTLS = 4,
  secureNone = 5,
};

enum SecurityConstants : int32_t {
  secureNormal = 0,
  secureIgnoreCertificate = 1,
  secureIgnoreDate = 2,
  secureIgnoreUntrustedRoot = 4,
  secureIgnoreSignature = 8,
};

enum FtpFormatConstants : int32_t { formatUnix = 0, formatDos = 1, formatOther = 2 };

} // namespace kivo
