// Properties: the defaults of a new object, stored values, and the security property rules.
#include "support/WireSession.h"

#include <string>

namespace kivo::test {
namespace {

// Each property of a new object, read through its get method, and the value it must hold.
struct NumberDefault {
  const char* name;
  Status (Ftp::*get)(int32_t*) const;
  int32_t expected;
};
struct FlagDefault {
  const char* name;
  Status (Ftp::*get)(bool*) const;
  bool expected;
};

const NumberDefault kNumberDefaults[] = {
    {"TimeOut", &Ftp::get_TimeOut, 30000},
    {"Type", &Ftp::get_Type, ftpAscii},
    {"TransferMode", &Ftp::get_TransferMode, ftpStream},
    {"FileStructure", &Ftp::get_FileStructure, ftpFile},
    {"StoreType", &Ftp::get_StoreType, storeReplace},
    {"ProxyType", &Ftp::get_ProxyType, ftpProxyNone},
    {"ProxyPort", &Ftp::get_ProxyPort, 0},
    {"Protocol", &Ftp::get_Protocol, secureNone},
    {"Authentication", &Ftp::get_Authentication, atNone},
    {"State", &Ftp::get_State, tcpClosed},
    {"ReceiveBufferSize", &Ftp::get_ReceiveBufferSize, 32768},
    {"SendBufferSize", &Ftp::get_SendBufferSize, 16384},
};
const FlagDefault kFlagDefaults[] = {
    {"Passive", &Ftp::get_Passive, true},
    {"Overwrite", &Ftp::get_Overwrite, true},
    {"Allocate", &Ftp::get_Allocate, false},
    {"Blocked", &Ftp::get_Blocked, false},
    {"UseSslShutdown", &Ftp::get_UseSslShutdown, false},
};

TEST(Properties, NewObjectHoldsTheDefaults) {
  Ftp ftp;
  for (const NumberDefault& d : kNumberDefaults) {
    int32_t value = -1;
    EXPECT_EQ((ftp.*d.get)(&value), 0u) << d.name;
    EXPECT_EQ(value, d.expected) << d.name;
  }
  for (const FlagDefault& d : kFlagDefaults) {
    bool flag = !d.expected;
    EXPECT_EQ((ftp.*d.get)(&flag), 0u) << d.name;
    EXPECT_EQ(flag, d.expected) << d.name;
  }
}

TEST(Properties, OptionsStoreAnyValue) {
  Ftp ftp;
  int32_t value = 0;
  EXPECT_EQ(ftp.put_FileStructure(77), 0u);
  EXPECT_EQ(ftp.get_FileStructure(&value), 0u);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(ftp.put_TransferMode(-3), 0u);
  EXPECT_EQ(ftp.get_TransferMode(&value), 0u);
  EXPECT_EQ(value, -3);
  std::string text;
  EXPECT_EQ(ftp.put_ProxyHost("proxy.example"), 0u);
  EXPECT_EQ(ftp.get_ProxyHost(&text), 0u);
  EXPECT_EQ(text, "proxy.example");
}

TEST(Properties, ProtocolIsTakenOnlyWithImplicitAuthentication) {
  Ftp ftp;
  int32_t value = 0;
  EXPECT_EQ(ftp.put_Protocol(secureTLS), 0u);
  EXPECT_EQ(ftp.get_Protocol(&value), 0u);
  EXPECT_EQ(value, secureNone);
  EXPECT_EQ(ftp.put_Authentication(atImplicitNormal), 0u);
  EXPECT_EQ(ftp.put_Protocol(secureTLS), 0u);
  EXPECT_EQ(ftp.get_Protocol(&value), 0u);
  EXPECT_EQ(value, secureTLS);
}

TEST(Properties, ListingIsSharedAndCannotBeRemoved) {
  Ftp ftp;
  std::shared_ptr<ListEntries> held;
  EXPECT_EQ(ftp.get_Listing(&held), 0u);
  ASSERT_NE(held, nullptr);
  auto replacement = std::make_shared<ListEntries>();
  EXPECT_EQ(ftp.put_Listing(replacement), 0u);
  std::shared_ptr<ListEntries> now;
  EXPECT_EQ(ftp.get_Listing(&now), 0u);
  EXPECT_EQ(now, replacement);
  EXPECT_EQ(ftp.put_Listing(nullptr), makeError(mrInvalidParam1));
  EXPECT_EQ(ftp.get_Listing(&now), 0u);
  EXPECT_EQ(now, replacement);
}

using Security = WireSession;

TEST_F(Security, AuthenticationCannotChangeOnAnOpenConnection) {
  scriptLogin();
  startLoggedIn();
  EXPECT_EQ(ftp.put_Authentication(atExplicitNormal), makeError(mrBlocked));
  int32_t value = -1;
  EXPECT_EQ(ftp.get_Authentication(&value), 0u);
  EXPECT_EQ(value, atNone);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].rfind("Error 12011 ", 0), 0u);
}

// A Protocol outside ProtocolConstants is refused whatever Authentication holds: nothing is
// stored, so no later Authentication can hand it to a connection.
TEST_F(Security, AProtocolOutsideItsConstantsIsRefusedAndNotStored) {
  for (const int32_t authentication : {atNone, atImplicitNormal, atImplicitLogin}) {
    for (const int32_t value : {-1, 6, 77}) {
      Ftp fresh;
      EventLog events;
      uint32_t cookie = 0;
      ASSERT_EQ(fresh.Advise(&events, &cookie), 0u);
      ASSERT_EQ(fresh.put_Authentication(authentication), 0u);
      EXPECT_EQ(fresh.put_Protocol(value), makeError(mrInvalidParam1))
          << authentication << " " << value;
      int32_t held = -1;
      EXPECT_EQ(fresh.get_Protocol(&held), 0u);
      EXPECT_EQ(held, secureNone) << authentication << " " << value;
      ASSERT_EQ(events.events.size(), 1u);
      EXPECT_EQ(events.events[0].rfind("Error 12001 ", 0), 0u) << events.events[0];
      ASSERT_EQ(fresh.put_Authentication(atExplicitNormal), 0u);
      EXPECT_EQ(fresh.get_Protocol(&held), 0u);
      EXPECT_EQ(held, secureNone);
      fresh.Unadvise(cookie);
    }
  }
}

TEST_F(Security, EveryRefusedAuthFailsTheLoginWithTheLastText) {
  server.reply("220 hi")
      .expect("AUTH TLS-P")
      .reply("500 no TLS-P")
      .expect("AUTH TLS")
      .reply("504 no TLS")
      .expect("AUTH SSL")
      .reply("502 no SSL");
  server.start();
  ASSERT_EQ(ftp.put_Authentication(atExplicitControl), 0u);
  EXPECT_EQ(ftp.Login("127.0.0.1", "u", "p", "", server.port()), makeError(mrProtocol));
  EXPECT_EQ(log.events, concat({EventLog::replyPair(ftpReinitialize, ftpOk, "220 hi\r\n"),
                                EventLog::replyPair(ftpAuthTlsP, ftpError, "500 no TLS-P\r\n"),
                                EventLog::replyPair(ftpAuthTls, ftpError, "504 no TLS\r\n"),
                                EventLog::replyPair(ftpAuthSsl, ftpError, "502 no SSL\r\n"),
                                {"Error 11101 502 no SSL\r\n"}}));
}

} // namespace
} // namespace kivo::test
