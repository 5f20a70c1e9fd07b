// RateLimit on the wire: a limited download or upload moves every byte, in steps no larger
// than the budget's burst (what 50 ms of the rate bring, at least 4 KiB), in both engines; the
// steps of an unlimited transfer are not so bounded. No timing is asserted beyond "not hung".
#include "support/BothEngines.h"

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

struct RateCase {
  const char* name;
  bool upload;
  int64_t rate; // 0: no limit
};

class RateLimited : public EnginesAnd<RateCase> {
protected:
  // The counts of the per-chunk Progress events, in order.
  std::vector<int64_t> counts(int32_t command) const {
    std::vector<int64_t> found;
    for (const std::string& event : chunkEvents("Progress ", command)) {
      std::istringstream fields(event);
      int64_t count = 0;
      fields >> count;
      found.push_back(count);
    }
    return found;
  }
  // The largest step between successive counts.
  static int64_t largestStep(const std::vector<int64_t>& counts) {
    int64_t largest = 0;
    int64_t before = 0;
    for (int64_t count : counts) {
      largest = std::max(largest, count - before);
      before = count;
    }
    return largest;
  }
};

TEST_P(RateLimited, MovesEveryByteInStepsTheBudgetAllows) {
  const RateCase& c = caseUnderTest();
  const std::string bytes = patternBytes(256 * 1024);
  ScriptedData data;
  if (c.upload) {
    scriptLogin();
    scriptPassiveUpload(data, "f.bin");
  } else {
    scriptLogin();
    scriptPassiveDownload(data, "f.bin", bytes, "213 " + std::to_string(bytes.size()));
  }
  startInEngine();
  ASSERT_EQ(ftp.put_RateLimit(c.rate), 0u);
  int64_t rate = -1;
  ASSERT_EQ(ftp.get_RateLimit(&rate), 0u);
  EXPECT_EQ(rate, c.rate);
  ByteArray received;
  Variant result = Variant::ref(received);
  const ByteArray source(bytes.begin(), bytes.end());
  const auto began = std::chrono::steady_clock::now();
  const Status status = perform(
      [&] {
        return c.upload ? ftp.Store("f.bin", Variant(source)) : ftp.Retrieve("f.bin", &result);
      },
      std::chrono::milliseconds(10000));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10)) << "not hung";
  EXPECT_EQ(status, 0u);
  server.verify();
  EXPECT_TRUE(
      sameBytes(c.upload ? data.received() : std::string(received.begin(), received.end()), bytes));
  const std::vector<int64_t> steps = counts(c.upload ? ftpStore : ftpRetrieve);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), static_cast<int64_t>(bytes.size()));
  const int64_t burst = std::max<int64_t>(c.rate / 20, 4096);
  if (c.rate > 0)
    EXPECT_LE(largestStep(steps), burst);
  else
    EXPECT_GT(largestStep(steps), int64_t{64 * 1024}) << "the table's unlimited case";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RateLimited,
    testing::Combine(testing::Values(Engine::Blocking, Engine::EventDriven),
                     testing::Values(RateCase{"Download", false, 2 * 1024 * 1024},
                                     RateCase{"DownloadSlow", false, 1024 * 1024},
                                     RateCase{"Upload", true, 256 * 1024},
                                     RateCase{"UnlimitedDownload", false, 0})),
    engineAndCaseName<RateCase>);

TEST(RateLimitProperty, NegativeIsNoLimit) {
  Ftp ftp;
  int64_t rate = -1;
  ASSERT_EQ(ftp.get_RateLimit(&rate), 0u);
  EXPECT_EQ(rate, 0);
  ASSERT_EQ(ftp.put_RateLimit(-5), 0u);
  ASSERT_EQ(ftp.get_RateLimit(&rate), 0u);
  EXPECT_EQ(rate, 0);
}

} // namespace
} // namespace kivo::test
