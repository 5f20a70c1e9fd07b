// Properties: the defaults of a new object, stored values, and the security property rules.
#include "support/WireSession.h"

#include <string>

namespace kivo::test {
namespace {

TEST(Properties, NewObjectHoldsTheDefaults) {
  Ftp ftp;
  int32_t value = -1;
  bool flag = false;
  EXPECT_EQ(ftp.get_TimeOut(&value), 0u);
  EXPECT_EQ(value, 30000);
  EXPECT_EQ(ftp.get_Type(&value), 0u);
  EXPECT_EQ(value, ftpAscii);
  EXPECT_EQ(ftp.get_TransferMode(&value), 0u);
  EXPECT_EQ(value, ftpStream);
  EXPECT_EQ(ftp.get_FileStructure(&value), 0u);
  EXPECT_EQ(value, ftpFile);
  EXPECT_EQ(ftp.get_StoreType(&value), 0u);
  EXPECT_EQ(value, storeReplace);
  EXPECT_EQ(ftp.get_ProxyType(&value), 0u);
  EXPECT_EQ(value, ftpProxyNone);
  EXPECT_EQ(ftp.get_ProxyPort(&value), 0u);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(ftp.get_Protocol(&value), 0u);
  EXPECT_EQ(value, secureNone);
  EXPECT_EQ(ftp.get_Authentication(&value), 0u);
  EXPECT_EQ(value, atNone);
  EXPECT_EQ(ftp.get_State(&value), 0u);
  EXPECT_EQ(value, tcpClosed);
  EXPECT_EQ(ftp.get_Passive(&flag), 0u);
  EXPECT_TRUE(flag);
  EXPECT_EQ(ftp.get_Overwrite(&flag), 0u);
  EXPECT_TRUE(flag);
  EXPECT_EQ(ftp.get_Allocate(&flag), 0u);
  EXPECT_FALSE(flag);
  EXPECT_EQ(ftp.get_Blocked(&flag), 0u);
  EXPECT_FALSE(flag);
  EXPECT_EQ(ftp.get_UseSslShutdown(&flag), 0u);
  EXPECT_FALSE(flag);
  EXPECT_EQ(ftp.get_ReceiveBufferSize(&value), 0u);
  EXPECT_EQ(value, 32768);
  EXPECT_EQ(ftp.get_SendBufferSize(&value), 0u);
  EXPECT_EQ(value, 16384);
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
