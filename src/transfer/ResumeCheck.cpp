#include "transfer/ResumeCheck.h"

#include "session/Session.h"
#include "transfer/CheckReplies.h"
#include "transfer/ReplySizes.h"

#include <kivoftp/Constants.h>

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

namespace kivo::transfer {

using session::Outcome;

ResumeCheck::ResumeCheck(session::Session& session, std::string remoteFileName,
                         std::string localFileName, bool upload)
    : CheckOperation(session), remote_(std::move(remoteFileName)), local_(std::move(localFileName)),
      upload_(upload) {}

void ResumeCheck::start() {
  struct stat info {};
  if (::stat(local_.c_str(), &info) != 0) {
    if (errno == ENOENT && !upload_) return finish(Outcome::ok());
    return finish(Outcome::error(mrFile));
  }
  if (S_ISDIR(info.st_mode)) return finish(Outcome::error(mrFile));
  localSize_ = static_cast<int64_t>(info.st_size);
  localTime_ = static_cast<int64_t>(info.st_mtim.tv_sec);
  if (localSize_ == 0 && !upload_) return finish(Outcome::ok());
  queueBinaryType();
  queue("SIZE", ftpSize, remote_);
  queue("MDTM", ftpUserCommand, remote_);
  session_.sendNext();
}

void ResumeCheck::onReply(const session::Reply& reply, int32_t answered) {
  if (reply.preliminary()) return;
  report(reply);
  if (takeTypeReply(reply, answered)) return;
  if (answered == ftpSize) {
    if (reply.refusal()) return refuse(reply);
    remoteSize_ = sizeFromSizeReply(reply.text);
    return release();
  }
  if (!reply.refusal()) remoteTime_ = modificationTime(reply.text);
  judge();
}

void ResumeCheck::judge() {
  if (upload_) {
    if (localSize_ < remoteSize_)
      return finish(Outcome::error(
          mrRemoteChanged, "The local file changed: it is smaller than the partial remote file (" +
                               std::to_string(localSize_) + " < " + std::to_string(remoteSize_) +
                               " bytes); not resumed"));
    if (remoteTime_ && localTime_ > *remoteTime_)
      return finish(Outcome::error(mrRemoteChanged, "The local file changed: modified " +
                                                        utcText(localTime_) +
                                                        ", after the partial remote file (" +
                                                        utcText(*remoteTime_) + "); not resumed"));
    return finish(Outcome::ok());
  }
  if (remoteSize_ < localSize_)
    return finish(Outcome::error(
        mrRemoteChanged, "The remote file changed: it is smaller than the partial local file (" +
                             std::to_string(remoteSize_) + " < " + std::to_string(localSize_) +
                             " bytes); not resumed"));
  if (remoteTime_ && *remoteTime_ > localTime_)
    return finish(Outcome::error(mrRemoteChanged, "The remote file changed: modified " +
                                                      utcText(*remoteTime_) +
                                                      ", after the partial local file (" +
                                                      utcText(localTime_) + "); not resumed"));
  finish(Outcome::ok());
}

std::string utcText(int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

} // namespace kivo::transfer
