// SecureTcp under TLS against real FTP servers, driven by hand at the transport level: explicit
// ("AUTH TLS" on the open connection) and implicit TLS on the control connection, then
// protected passive data connections ("PBSZ 0", "PROT P") that resume the control connection's
// session, as vsftpd requires by default; a few MiB up and down, compared on the server's disk.
#include "support/ServerFixtures.h"

#include "transport/SecureTcp.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

using transport::SecureTcp;

constexpr int32_t kTimeout = 10000;

std::string pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>((i * 167 + i / 4099) & 0xFF);
  return data;
}

void configure(SecureTcp& connection, const std::string& caFile) {
  connection.setTimeout(kTimeout);
  connection.setCaFile(caFile);
}

// The control connection of a session driven by hand.
class Control {
public:
  explicit Control(const std::string& caFile) { configure(connection, caFile); }

  /// The final line of the next reply ("" when the connection failed).
  std::string reply() {
    for (;;) {
      std::vector<uint8_t> line;
      int32_t count = 0;
      if (connection.ReceiveLine(&line, "\n", &count) != kOk || count <= 0) return "";
      std::string text(line.begin(), line.end());
      if (text.size() >= 4 && text[3] == ' ') return text;
    }
  }
  /// Sends a command and returns its reply.
  std::string command(const std::string& line) {
    std::string bytes = line + "\r\n";
    int32_t count = 0;
    if (connection.Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false,
                        &count) != kOk)
      return "";
    return reply();
  }
  /// Login and data protection: USER, PASS, PBSZ 0, PROT P, TYPE I.
  void login(const FtpEndpoint& endpoint) {
    ASSERT_EQ(command("USER " + endpoint.user).substr(0, 3), "331");
    ASSERT_EQ(command("PASS " + endpoint.password).substr(0, 3), "230");
    ASSERT_EQ(command("PBSZ 0").substr(0, 3), "200");
    ASSERT_EQ(command("PROT P").substr(0, 3), "200");
    ASSERT_EQ(command("TYPE I").substr(0, 3), "200");
  }
  /// PASV: the host and port of the 227 reply.
  bool passive(std::string* host, int32_t* port) {
    std::string answer = command("PASV");
    int h1, h2, h3, h4, p1, p2;
    size_t open = answer.find('(');
    if (answer.substr(0, 3) != "227" || open == std::string::npos ||
        std::sscanf(answer.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) !=
            6)
      return false;
    *host = std::to_string(h1) + "." + std::to_string(h2) + "." + std::to_string(h3) + "." +
            std::to_string(h4);
    *port = p1 * 256 + p2;
    return true;
  }

  SecureTcp connection;
};

class TlsAgainstServers : public ::testing::Test {
protected:
  // Connects in the clear, secures the control connection with "AUTH TLS" and logs in.
  void explicitLogin(Control& control, const FtpEndpoint& endpoint) {
    ASSERT_EQ(control.connection.Connect(endpoint.host, endpoint.port, "", 0), kOk);
    ASSERT_EQ(control.reply().substr(0, 3), "220");
    ASSERT_EQ(control.command("AUTH TLS").substr(0, 3), "234");
    ASSERT_EQ(control.connection.setProtocol(secureTLS), kOk);
    control.login(endpoint);
  }
  // Opens a protected data connection for verb, resuming the control connection's session
  // when resume is set; the control connection's reply to the verb.
  std::string openData(Control& control, const std::string& verb, bool resume) {
    std::string host;
    int32_t port = 0;
    if (!control.passive(&host, &port)) return "no 227";
    data_ = std::make_unique<SecureTcp>();
    configure(*data_, caFile_);
    data_->setProtocol(secureTLS);
    if (resume) data_->setSessionState(control.connection.SessionState());
    data_->setSessionName(control.connection.SessionName());
    std::string line = verb + "\r\n";
    int32_t count = 0;
    control.connection.Send(reinterpret_cast<const uint8_t*>(line.data()), line.size(), false,
                            &count);
    // The server secures the data connection once the verb has arrived.
    dataStatus_ = data_->Connect(host, port, "", 0);
    return control.reply();
  }
  // Receives until the data connection ends; lastReceive_ is kOk when it ended cleanly (with
  // the server's close_notify).
  std::string receiveAll() {
    std::string got;
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      int32_t count = 0;
      lastReceive_ = data_->Receive(buffer.data(), buffer.size(), &count);
      if (lastReceive_ != kOk || count <= 0) break;
      got.append(buffer.begin(), buffer.begin() + count);
    }
    return got;
  }
  // STOR then RETR of a few MiB over resumed data connections; the file is compared on disk.
  void upAndDown(Control& control, const std::string& remoteDirectory,
                 const std::string& localDirectory) {
    const std::string content = pattern(3 * 1024 * 1024 + 777);
    const std::string name = remoteDirectory + "/tls.bin";
    ASSERT_EQ(openData(control, "STOR " + name, true).substr(0, 3), "150");
    ASSERT_EQ(dataStatus_, kOk);
    int32_t count = 0;
    ASSERT_EQ(data_->Send(reinterpret_cast<const uint8_t*>(content.data()), content.size(), false,
                          &count),
              kOk);
    ASSERT_EQ(data_->Close(), kOk);
    ASSERT_EQ(control.reply().substr(0, 3), "226");
    EXPECT_TRUE(readTextFile(localDirectory + "/tls.bin") == content);

    ASSERT_EQ(openData(control, "RETR " + name, true).substr(0, 3), "150");
    ASSERT_EQ(dataStatus_, kOk);
    std::string got = receiveAll();
    EXPECT_EQ(lastReceive_, kOk);
    EXPECT_EQ(data_->State(), tcpClosed);
    EXPECT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == content);
    ASSERT_EQ(control.reply().substr(0, 3), "226");
  }

  std::string caFile_;
  std::unique_ptr<SecureTcp> data_;
  Status dataStatus_ = kOk;
  Status lastReceive_ = kOk;
};

TEST_F(TlsAgainstServers, VsftpdExplicitWithRequiredSessionReuse) {
  VsftpdServer server;
  VsftpdServer::Options options;
  options.tls = true;
  options.tlsRequired = true;
  KIVO_START_SERVER_OR_SKIP(server, options);
  caFile_ = server.certificateFile();
  Control control(caFile_);
  explicitLogin(control, server.endpoint());
  upAndDown(control, "/upload", server.root() + "/upload");
  // Without the session vsftpd refuses the data connection (after its 150): the reuse above
  // was needed.
  EXPECT_EQ(openData(control, "LIST /upload", false).substr(0, 3), "150");
  EXPECT_EQ(receiveAll(), "");
  EXPECT_EQ(control.reply().substr(0, 3), "522"); // and vsftpd ends the session
}

TEST_F(TlsAgainstServers, VsftpdImplicit) {
  VsftpdServer server;
  VsftpdServer::Options options;
  options.tls = true;
  options.implicitTls = true;
  options.tlsRequired = true;
  KIVO_START_SERVER_OR_SKIP(server, options);
  caFile_ = server.certificateFile();
  Control control(caFile_);
  control.connection.setProtocol(secureTLS);
  ASSERT_EQ(control.connection.Connect("127.0.0.1", server.port(), "", 0), kOk);
  ASSERT_EQ(control.reply().substr(0, 3), "220");
  control.login(server.endpoint());
  upAndDown(control, "/upload", server.root() + "/upload");
  EXPECT_EQ(control.command("QUIT").substr(0, 3), "221");
}

TEST_F(TlsAgainstServers, PyftpdlibExplicit) {
  PyFtpdServer server;
  PyFtpdServer::Options options;
  options.tls = true;
  options.tlsRequired = true;
  KIVO_START_SERVER_OR_SKIP(server, options);
  caFile_ = server.certificateFile();
  Control control(caFile_);
  explicitLogin(control, server.endpoint());
  upAndDown(control, "", server.root());
  EXPECT_EQ(control.command("QUIT").substr(0, 3), "221");
}

} // namespace
} // namespace kivo::test
