// kivoftp's exit statuses.
#include "ExitCodes.h"

#include <kivoftp/Constants.h>

namespace kivoftp {
namespace {

bool isResolution(uint32_t code) {
  return code == kivo::mrHostNotFound || code == kivo::mrTryAgain || code == kivo::mrNoRecovery ||
         code == kivo::mrNoData;
}

bool isTls(uint32_t code) {
  return code == kivo::mrNoSecurity || code == kivo::mrNoCertificate;
}

// The connection could not be made or stopped answering.
bool isConnection(uint32_t code) {
  switch (code) {
  case kivo::mrConnectionRefused:
  case kivo::mrTimeout:
  case kivo::mrHostUnreachable:
  case kivo::mrNetworkUnreachable:
  case kivo::mrNetworkDown:
  case kivo::mrAddressNotAvailable:
  case kivo::mrNotConnected:
  case kivo::mrConnectionReset:
  case kivo::mrConnectionAborted:
  case kivo::mrNetworkReset:
    return true;
  default:
    return code >= kivo::mrSocks4NoAcceptableMethods && code <= kivo::mrSocks4DifferentUserID;
  }
}

} // namespace

ExitCode exitCodeFor(Stage stage, kivo::Status status) {
  if (!kivo::failed(status)) return kExitOk;
  const uint32_t code = kivo::errorCode(status);
  if (isResolution(code)) return kExitResolve;
  if (isTls(code)) return kExitTls;
  if (code == kivo::mrRemoteChanged || code == kivo::mrVerifyFailed) return kExitVerify;
  if (code == kivo::mrFile) return kExitLocal;
  if (stage == Stage::Local) return kExitLocal;
  if (stage == Stage::Transfer && code != kivo::mrTimeout && isConnection(code))
    return kExitIncomplete;
  if (isConnection(code)) return kExitConnect;
  if (stage == Stage::Login && (code == kivo::mrProtocol || code == kivo::mrAuthentication))
    return kExitLogin;
  if (code == kivo::mrProtocol || code == kivo::mrOperationRefused || code == kivo::mrNotFound)
    return kExitRemote;
  return kExitFailure;
}

const std::vector<ExitCodeDoc>& exitCodeDocs() {
  static const std::vector<ExitCodeDoc> docs = {
      {kExitOk, "success"},
      {kExitFailure, "any other failure"},
      {kExitUsage, "usage error: the command line is wrong"},
      {kExitResolve, "the host name does not resolve"},
      {kExitConnect, "no connection to the server or proxy, or no reply in time"},
      {kExitLogin, "the server refused the login"},
      {kExitRemote, "the server refused a command: the remote file or directory is missing or "
                    "may not be used"},
      {kExitLocal, "a local file or directory cannot be read or written"},
      {kExitIncomplete, "a transfer ended short or its connection was cut"},
      {kExitTls, "TLS failed: the certificate or host name did not verify, or no secure "
                 "channel could be made"},
      {kExitSomeFiles, "mget or mput: some of the files failed"},
      {kExitVerify, "a check against the server's copy failed: a file changed since its partial "
                    "transfer (--resume: SIZE and MDTM, and the bytes before the restart), or "
                    "differs from it after the transfer (the size check of uploads, --verify)"},
  };
  return docs;
}

} // namespace kivoftp
