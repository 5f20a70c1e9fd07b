// ResumeCheck: CheckResume. Before a download resumes into a partial local file, the remote
// file's SIZE and MDTM are compared with it: a remote file smaller than the partial one, or
// modified after the partial one was last written, has changed, and appending to the partial
// file would join two versions. Without a partial file there is nothing to resume (offset 0,
// no command). Before an upload resumes, the same the other way round: the local source must
// not be smaller than the remote partial file nor modified after it. A refused SIZE fails the
// check (nothing to compare); a refused MDTM leaves the size alone to decide.
#pragma once

#include "transfer/CheckOperation.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kivo::transfer {

class ResumeCheck : public CheckOperation {
public:
  /// upload: the local file is the source of an upload that resumes the remote partial file.
  ResumeCheck(session::Session& session, std::string remoteFileName, std::string localFileName,
              bool upload);

  void start() override;
  void onReply(const session::Reply& reply, int32_t answered) override;

  /// Where the transfer resumes once the check has passed: the partial file's size.
  int64_t offset() const { return upload_ ? remoteSize_ : localSize_; }

private:
  void judge();

  std::string remote_;
  std::string local_;
  bool upload_;
  int64_t localSize_ = 0;
  int64_t localTime_ = 0;
  int64_t remoteSize_ = 0;
  std::optional<int64_t> remoteTime_;
};

/// "YYYY-MM-DD HH:MM:SS UTC" of seconds since 1970.
std::string utcText(int64_t seconds);

} // namespace kivo::transfer
