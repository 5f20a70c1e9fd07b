// The thread's error record.
#include "common/ErrorRecord.h"

#include <gtest/gtest.h>

#include <thread>

namespace kivo {
namespace {

class ErrorRecordTest : public ::testing::Test {
protected:
  void SetUp() override { ClearErrorInfo(); }
};

TEST_F(ErrorRecordTest, RecordsAllFieldsAndReturnsTheFailureResult) {
  EXPECT_EQ(recordError(11101, "550 No such file."), 0x800A0000u + 11101u);
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.source, "Kivo.Ftp.1");
  EXPECT_EQ(info.description, "550 No such file.");
  EXPECT_EQ(info.helpFile, "Marlet.hlp");
  EXPECT_EQ(info.helpContext, 11101u);
}

TEST_F(ErrorRecordTest, LaterErrorReplacesEarlierOne) {
  recordError(12001, "first");
  EXPECT_EQ(recordError(12011, "second"), makeError(12011));
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description, "second");
  EXPECT_EQ(info.helpContext, 12011u);
}

TEST_F(ErrorRecordTest, CodeZeroSucceedsAndLeavesTheRecord) {
  EXPECT_EQ(recordError(0, "ignored"), kOk);
  ErrorInfo info;
  EXPECT_FALSE(GetErrorInfo(&info));
  recordError(11102, "file");
  EXPECT_EQ(recordError(0, "ignored"), kOk);
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description, "file");
}

TEST_F(ErrorRecordTest, ClearForgetsTheRecord) {
  recordError(11103, "aborted");
  ClearErrorInfo();
  ErrorInfo info;
  EXPECT_FALSE(GetErrorInfo(&info));
}

TEST_F(ErrorRecordTest, EachThreadHasItsOwnRecord) {
  recordError(11101, "main thread");
  bool otherHadRecord = true;
  std::thread([&] {
    ErrorInfo info;
    otherHadRecord = GetErrorInfo(&info);
    recordError(12002, "other thread");
  }).join();
  EXPECT_FALSE(otherHadRecord);
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description, "main thread");
}

} // namespace
} // namespace kivo
