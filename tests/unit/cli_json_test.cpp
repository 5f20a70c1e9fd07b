// The --json output's strings and objects.
#include "Json.h"

#include <gtest/gtest.h>

namespace kivoftp {
namespace {

TEST(Json, StringsEscapeQuotesBackslashesAndControls) {
  EXPECT_EQ(jsonString("plain"), "\"plain\"");
  EXPECT_EQ(jsonString("a \"q\" \\ b"), "\"a \\\"q\\\" \\\\ b\"");
  EXPECT_EQ(jsonString("tab\tline\r\n\x1b\x7f"), "\"tab\\u0009line\\u000D\\u000A\\u001B\\u007F\"");
  EXPECT_EQ(jsonString(std::string("nul\0", 4)), "\"nul\\u0000\"");
}

TEST(Json, StringsAreAlwaysValidUtf8) {
  EXPECT_EQ(jsonString("caf\xc3\xa9 \xf0\x9f\x98\x80"), "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"");
  EXPECT_EQ(jsonString("latin\xe9"), "\"latin\\u00E9\"");
  EXPECT_EQ(jsonString("cut\xe2\x82"), "\"cut\\u00E2\\u0082\"");
}

TEST(Json, ObjectsKeepTheOrderOfTheirMembers) {
  JsonObject object;
  object.add("name", "x").add("size", int64_t{42}).add("ok", true).add("seconds", 1.5);
  object.addRaw("inner", JsonObject().add("a", false).text());
  EXPECT_EQ(object.text(),
            "{\"name\":\"x\",\"size\":42,\"ok\":true,\"seconds\":1.500,\"inner\":{\"a\":false}}");
  EXPECT_EQ(JsonObject().text(), "{}");
}

} // namespace
} // namespace kivoftp
