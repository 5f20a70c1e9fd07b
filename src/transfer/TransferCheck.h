// TransferCheck: CheckTransfer. After a transfer, the local file is compared with the
// server's copy: its SIZE first, then, where FEAT (the login's with NegotiateFeatures, else asked
// once per login) offers HASH or
// XCRC, a checksum of the whole file. HASH uses the algorithm the server has selected when this
// side can compute it, else the strongest offered one after "OPTS HASH" (CheckReplies.h). A refused
// SIZE or checksum command fails the check with the server's text; a difference fails it with
// mrVerifyFailed; a server that offers neither checksum is checked by size alone.
#pragma once

#include "transfer/CheckOperation.h"
#include "transfer/CheckReplies.h"

#include <cstdint>
#include <string>

namespace kivo::transfer {

class TransferCheck : public CheckOperation {
public:
  TransferCheck(session::Session& session, std::string remoteFileName, std::string localFileName);

  void start() override;
  void onReply(const session::Reply& reply, int32_t answered) override;

  /// What was compared, once the check has passed ("size 1234, SHA-256 ab12...").
  const std::string& summary() const { return summary_; }

private:
  enum class Step { Size, Features, SelectHash, Hash, Crc };

  void onSize(const session::Reply& reply);
  void chooseChecksum();
  void ask(Step step, const char* verb, int32_t code, const std::string& argument);
  void compareHash(const session::Reply& reply);
  void compareCrc(const session::Reply& reply);
  void differ(const std::string& what, const std::string& server, const std::string& local);

  std::string remote_;
  std::string local_;
  int64_t localSize_ = 0;
  Step step_ = Step::Size;
  HashChoice hash_;
  std::string summary_;
};

} // namespace kivo::transfer
