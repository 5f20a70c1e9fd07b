// The socket library's message table: error code -> message number -> text.
#include "transport/MessageTable.h"

#include <kivoftp/Constants.h>

#include <atomic>
#include <map>

namespace kivo::transport {

namespace {

std::atomic<bool> tableAvailable{true};

const std::map<int32_t, int32_t>& numbersByCode() {
  static const std::map<int32_t, int32_t> table = {
      {mrNoAccess, 552},
      {mrOptionNotSupported, 536},
      {mrAddressInUse, 513},
      {mrAddressNotAvailable, 514},
      {mrNetworkDown, 515},
      {mrNetworkUnreachable, 516},
      {mrNetworkReset, 517},
      {mrConnectionAborted, 518},
      {mrConnectionReset, 519},
      {mrNoBufferSpace, 520},
      {mrNotConnected, 521},
      {mrTimeout, 522},
      {mrConnectionRefused, 523},
      {mrHostUnreachable, 553},
      {mrNotInitialized, 524},
      {mrHostNotFound, 525},
      {mrTryAgain, 526},
      {mrNoRecovery, 532},
      {mrNoData, 527},
      {mrError, 528},
      {mrProtocol, 534},
      {mrFile, 535},
      {mrAbort, 533},
      {mrInvalidParam1, 529},
      {mrInvalidParam2, 530},
      {mrInvalidParam3, 531},
      {mrInvalidParam4, 541},
      {mrHttpInvalidUrl, 528},
      {mrInvalidProperty, 549},
      {mrBlocked, 512},
      {mrAuthentication, 537},
      {mrCompile, 528},
      {mrConnected, 550},
      {mrFormatError, 128},
      {mrServerError, 127},
      {mrNotFound, 126},
      {mrNotImplemented, 125},
      {mrOperationRefused, 124},
      {mrNoCertificate, 542},
      {mrInvalidMailAddress, 554},
      {mrNoSecurity, 555},
      {mrSocks4NoAcceptableMethods, 556},
      {mrSocks5ServerFailure, 557},
      {mrSocks5NoRuleSet, 558},
      {mrSocks5NetworkUnreachable, 559},
      {mrSocks5HostUnreachable, 560},
      {mrSocks5ConnectionRefused, 561},
      {mrSocks5TTLExpired, 562},
      {mrSocks5CommandNotSupported, 563},
      {mrSocks5AddressTypeNotSupported, 564},
      {mrSocks5AuthFailed, 565},
      {mrSocks4RequestRejected, 566},
      {mrSocks4NoIdentd, 567},
      {mrSocks4DifferentUserID, 568},
      {mrHeader, 528},
      {zipError, 528},
  };
  return table;
}

const std::map<int32_t, const char*>& textsByNumber() {
  static const std::map<int32_t, const char*> table = {
      {124, "The server refused to perform the specified operation."},
      {125, "The server does not support the requested type of query."},
      {126, "The name referred to in the query does not exist."},
      {127, "There was a failure on the server."},
      {128, "The server was unable to interpret the query."},
      {512, "A method is currently blocking the thread. Some Marlet methods are not reentrant. "
            "For example, if you set a timer and enter the Receive method with a Timeout, and "
            "attempt to enter the Receive method again, then this error is generated."},
      {513, "Connect method failed. Only one usage of each socket address (protocol/IP "
            "address/port) is normally permitted. This happens when a socket is bound to a "
            "local address and port that another socket already uses, or that has not yet been "
            "released after an earlier connection was closed."},
      {514, "The requested address is not valid in its context. The address is not a valid "
            "local address for binding, or the remote address or port is not valid for a "
            "connection (for example the address 0.0.0.0 or the port 0)."},
      {515, "A socket operation encountered a dead network. The network interface or the "
            "local network it is attached to has failed or is disabled."},
      {516, "A socket operation was attempted to an unreachable network. This usually means "
            "the local software knows no route to reach the remote host."},
      {517, "The connection has been broken due to \"keep-alive\" activity detecting a failure "
            "while the operation was in progress. The remote host stopped answering the "
            "keep-alive probes of this connection."},
      {518, "An established connection was aborted by the software in your host machine, "
            "possibly due to a data transmission timeout or protocol error. Marlet will close "
            "the connection when this error is encountered."},
      {519, "The virtual circuit was reset by the remote side executing a \"hard\" or "
            "\"abortive\" close. The remote application ended the connection without a graceful "
            "shutdown, or the remote host was restarted. Marlet closes the connection when this "
            "error is encountered."},
      {520, "Connect method failed. An operation on a socket could not be performed because "
            "the system lacked sufficient buffer space or because a queue was full. The socket "
            "cannot be connected."},
      {521, "Receive or Send method failed. The socket is not connected."},
      {522, "The connection has been dropped because of a network failure or because the peer "
            "system failed to respond. Also caused when Connect, Send, Receive, Fill or Close  "
            "methods are used with a Timeout parameter and the operation fails to complete "
            "within the specified number of milliseconds."},
      {523, "Connect method failed. No connection could be made because the target machine "
            "actively refused it. This usually means that no service is listening on the "
            "remote port, or that a firewall rejected the connection."},
      {524, "Connect method failed. A successful WSAStartup() call could not be made. This is "
            "the most serious failure of the network subsystem."},
      {525, "Connect method failed. No such host is known. The name is not a known host name "
            "or alias, or the name servers have no record of it."},
      {526, "Connect method failed. This is usually a temporary error during hostname "
            "resolution and means that the local server did not receive a response from an "
            "authoritative server. A retry at some time later may be successful."},
      {527, "Connect method failed. The requested name is valid and was found in the "
            "database, but it does not have the correct associated data being resolved for. "
            "The name has no address of the requested kind."},
      {528, "Miscellaneous error."},
      {529, "Parameter 1 of the method used is invalid or not appropriate."},
      {530, "Parameter 2 of the method used is invalid or not appropriate."},
      {531, "Parameter 3 of the method used is invalid or not appropriate."},
      {532, "Connect method failed. Some sort of non-recoverable error occurred during a "
            "database lookup. The name server reported a failure that a retry will not cure."},
      {533, "Operation aborted by user."},
      {534, "A error occured in the protocol."},
      {535, "An error occured while performing a File I/O operation."},
      {536, "The specified socket option is not supported."},
      {537, "An invalid UserName or Password was specified."},
      {541, "Parameter 4 of the method used is invalid or not appropriate."},
      {542, "There was an error in creating credentials."},
      {549, "Invalid property assignment: the property is not available in this version."},
      {550, "A connection already exists."},
      {552, "The user does not have the proper permissions for the requested operation."},
      {553, "The host is not found. No route to the remote host is known."},
      {554, "The e-mail address specified was not valid."},
      {555, "Secure communications is not available on this machine."},
      {556, "The SOCKS5 server will not accept any of the requested methods."},
      {557, "The SOCKS5 server reported a general failure."},
      {558, "The SOCKS5 server reported that the connection was not allowed by the ruleset."},
      {559, "The SOCKS5 server reported that the network was unreachable."},
      {560, "The SOCKS5 server reported that the host was unreachable."},
      {561, "The SOCKS5 server reported that the host connection was refused."},
      {562, "The SOCKS5 server reported that the TTL has expired."},
      {563, "The SOCKS5 server reported that the command is not supported."},
      {564, "The SOCKS5 server reported that the address type is not supported."},
      {565, "The SOCKS5 server rejected the connection because authorization failed."},
      {566, "The SOCKS4 server rejected the connection (no reason given)."},
      {567, "The SOCKS4 server rejected the connection because it was unable to connect to "
            "identd on the client."},
      {568, "The SOCKS4 server rejected the connection because the client program and identd "
            "report different user-ids."},
  };
  return table;
}

} // namespace

int32_t messageNumber(int32_t code) {
  if (code == 0) return 0;
  const auto& table = numbersByCode();
  auto it = table.find(code);
  return it == table.end() ? 528 : it->second;
}

std::optional<std::string> messageByNumber(int32_t number) {
  if (!tableAvailable.load()) return std::nullopt;
  const auto& table = textsByNumber();
  auto it = table.find(number);
  if (it == table.end()) return std::nullopt;
  return std::string(it->second);
}

std::optional<std::string> messageText(int32_t code) {
  int32_t number = messageNumber(code);
  if (number == 0) return std::nullopt;
  return messageByNumber(number);
}

void setMessageTableAvailable(bool available) {
  tableAvailable.store(available);
}

} // namespace kivo::transport
