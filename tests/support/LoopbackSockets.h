// Sockets of either family for the scripted servers: listening, connecting and reading the
// address of a numeric IPv4 or IPv6 host.
#pragma once

#include <string>

namespace kivo::test {

/// A listening TCP socket on the numeric address (any free port when port is 0); -1 when it
/// cannot listen. *boundPort receives the port.
int listenOn(const std::string& address, int port, int* boundPort);
/// A socket connected to host:port (numeric), bound to source first when it is not empty; -1
/// on failure.
int connectTo(const std::string& host, int port, const std::string& source = "");
/// The numeric local address of a socket ("" when it has none).
std::string localAddressOf(int socket);

} // namespace kivo::test
