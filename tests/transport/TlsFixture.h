// Shared parts of the TLS transport tests: the certificates (made once per test program), a
// connection set up to trust the test CA, and small send/read helpers.
#pragma once

#include "transport/ConnectionProbe.h"

#include "support/TestCertificates.h"
#include "support/TlsPeer.h"

#include "transport/SecureTcp.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::testing {

inline const test::TestCertificates& certificates() {
  static const test::TestCertificates made;
  return made;
}

inline std::string text(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

inline Status sendText(transport::SecureTcp& connection, const std::string& data,
                       int32_t* count = nullptr) {
  int32_t ignored = 0;
  return connection.Send(reinterpret_cast<const uint8_t*>(data.data()), data.size(), false,
                         count ? count : &ignored);
}

inline std::string readLine(transport::SecureTcp& connection, Status* status = nullptr) {
  std::vector<uint8_t> line;
  int32_t count = 0;
  Status result = connection.ReceiveLine(&line, "\n", &count);
  if (status) *status = result;
  // The line is traced as the session traces each reply it framed.
  const std::string read = text(line);
  connection.traceReply(read);
  return read;
}

/// Runs the loop until a whole line has arrived and returns it ("" when none came in 5 s); for
/// connections in either mode.
inline std::string awaitLine(transport::SecureTcp& connection) {
  std::string line;
  ConnectionProbe::runUntil([&] {
    line = readLine(connection);
    return !line.empty();
  });
  return line;
}

/// A pattern whose bytes depend on their position, so lost or reordered data shows.
inline std::string pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>((i * 131 + i / 7919) & 0xFF);
  return data;
}

/// Options of a peer presenting identity (the good server certificate by default).
inline test::TlsPeerOptions peerWith(const test::PemIdentity& identity = certificates().server()) {
  test::TlsPeerOptions options;
  options.identity = identity;
  return options;
}

/// A connection that trusts the test CA and negotiates TLS at connect, with its probe.
class TlsConnection : public ::testing::Test {
protected:
  explicit TlsConnection(int32_t timeout = 3000) {
    connection.setTimeout(timeout);
    connection.setCaFile(certificates().caFile());
    connection.setProtocol(secureTLS);
  }
  /// Event-driven: runs the loop until the connection is connected (or closed); true when
  /// connected.
  bool runUntilSettled() {
    ConnectionProbe::runUntil(
        [&] { return connection.State() == tcpConnected || connection.State() == tcpClosed; });
    return connection.State() == tcpConnected;
  }

  transport::SecureTcp connection;
  ConnectionProbe probe{connection};
};

} // namespace kivo::testing

namespace kivo::transport {

// The TLS tests live in this namespace and use the helpers and the peer by their short names.
using kivo::test::PemIdentity;
using kivo::test::TlsPeer;
using kivo::test::TlsPeerConnection;
using kivo::testing::awaitLine;
using kivo::testing::certificates;
using kivo::testing::ConnectionProbe;
using kivo::testing::pattern;
using kivo::testing::peerWith;
using kivo::testing::readLine;
using kivo::testing::sendText;

} // namespace kivo::transport
