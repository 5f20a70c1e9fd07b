// Translates the system's socket and resolver failures into the library's error codes.
#include "transport/SocketErrors.h"

#include <kivoftp/Constants.h>

#include <netdb.h>

#include <cerrno>

namespace kivo::transport {

int32_t errorFromErrno(int error) {
  switch (error) {
  case EACCES:
  case EPERM:
    return mrNoAccess;
  case ENOPROTOOPT:
  case EOPNOTSUPP:
    return mrOptionNotSupported;
  case EADDRINUSE:
    return mrAddressInUse;
  case EADDRNOTAVAIL:
  case EAFNOSUPPORT:
    return mrAddressNotAvailable;
  case ENETDOWN:
    return mrNetworkDown;
  case ENETUNREACH:
    return mrNetworkUnreachable;
  case ENETRESET:
    return mrNetworkReset;
  case ECONNABORTED:
    return mrConnectionAborted;
  case ECONNRESET:
  case EPIPE:
    return mrConnectionReset;
  case ENOBUFS:
  case ENOMEM:
    return mrNoBufferSpace;
  case ENOTCONN:
    return mrNotConnected;
  case ETIMEDOUT:
    return mrTimeout;
  case ECONNREFUSED:
    return mrConnectionRefused;
  case EHOSTUNREACH:
  case EHOSTDOWN:
    return mrHostUnreachable;
  default:
    return mrError;
  }
}

int32_t errorFromResolver(int gaiError, int systemErrno) {
  switch (gaiError) {
  case 0:
    return mrOk;
  case EAI_NONAME:
    return mrHostNotFound;
  case EAI_AGAIN:
    return mrTryAgain;
  case EAI_FAIL:
    return mrNoRecovery;
#ifdef EAI_NODATA
  case EAI_NODATA:
    return mrNoData;
#endif
#ifdef EAI_ADDRFAMILY
  case EAI_ADDRFAMILY:
    return mrNoData;
#endif
  case EAI_MEMORY:
    return mrNoBufferSpace;
  case EAI_SYSTEM:
    return errorFromErrno(systemErrno);
  default:
    return mrError;
  }
}

} // namespace kivo::transport
