#include "transfer/TransferCheck.h"

#include "session/Session.h"
#include "transfer/FileDigest.h"
#include "transfer/ReplySizes.h"

#include <kivoftp/Constants.h>

#include <sys/stat.h>

#include <cstdio>

namespace kivo::transfer {

using session::Outcome;

namespace {

std::string crcText(uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", crc);
  return text;
}

} // namespace

TransferCheck::TransferCheck(session::Session& session, std::string remoteFileName,
                             std::string localFileName)
    : CheckOperation(session), remote_(std::move(remoteFileName)),
      local_(std::move(localFileName)) {}

void TransferCheck::start() {
  struct stat info {};
  if (::stat(local_.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
    return finish(Outcome::error(mrFile));
  localSize_ = static_cast<int64_t>(info.st_size);
  queueBinaryType();
  queue("SIZE", ftpSize, remote_);
  session_.sendNext();
}

void TransferCheck::onReply(const session::Reply& reply, int32_t answered) {
  if (reply.preliminary()) return;
  report(reply);
  if (takeTypeReply(reply, answered)) return;
  switch (step_) {
  case Step::Size:
    return onSize(reply);
  case Step::Features:
    session_.setOfferedFeatures(reply.refusal() ? session::FeatureSet()
                                                : session::FeatureSet::parse(reply.text));
    return chooseChecksum();
  case Step::SelectHash:
    if (reply.refusal()) return refuse(reply);
    return ask(Step::Hash, "HASH", ftpUserCommand, remote_);
  case Step::Hash:
    if (reply.refusal()) return refuse(reply);
    return compareHash(reply);
  case Step::Crc:
    if (reply.refusal()) return refuse(reply);
    return compareCrc(reply);
  }
}

void TransferCheck::onSize(const session::Reply& reply) {
  if (reply.refusal()) return refuse(reply);
  const int64_t remoteSize = sizeFromSizeReply(reply.text);
  if (remoteSize != localSize_)
    return differ("size", std::to_string(remoteSize) + " bytes",
                  std::to_string(localSize_) + " bytes");
  summary_ = "size " + std::to_string(localSize_);
  if (session_.features().asked) return chooseChecksum();
  ask(Step::Features, "FEAT", ftpFeatures, {});
}

void TransferCheck::chooseChecksum() {
  const session::FeatureSet& features = session_.features().offered;
  if (const auto choice = chooseHash(features.parameters("HASH")); choice && features.has("HASH")) {
    hash_ = *choice;
    if (hash_.selected) return ask(Step::Hash, "HASH", ftpUserCommand, remote_);
    return ask(Step::SelectHash, "OPTS", ftpOptions, "HASH " + hash_.name);
  }
  if (features.has("XCRC")) return ask(Step::Crc, "XCRC", ftpUserCommand, remote_);
  finish(Outcome::ok());
}

void TransferCheck::ask(Step step, const char* verb, int32_t code, const std::string& argument) {
  step_ = step;
  queue(verb, code, argument);
  release();
}

void TransferCheck::compareHash(const session::Reply& reply) {
  const std::optional<ServerHash> server = parseHashReply(reply.text);
  if (!server) return finish(Outcome::error(mrProtocol, reply.text));
  std::optional<std::string> local;
  if (!hash_.evpName.empty()) {
    local = fileDigest(local_, hash_.evpName.c_str());
  } else if (const std::optional<uint32_t> crc = fileCrc32(local_)) {
    local = crcText(*crc);
  }
  if (!local) return finish(Outcome::error(mrFile));
  // Zeros a server leaves out in front of a CRC are no difference.
  const std::string serverHex = hash_.evpName.empty() && server->hex.size() < 8
                                    ? std::string(8 - server->hex.size(), '0') + server->hex
                                    : server->hex;
  if (serverHex != *local) return differ(hash_.name, serverHex, *local);
  summary_ += ", " + hash_.name + " " + *local;
  finish(Outcome::ok());
}

void TransferCheck::compareCrc(const session::Reply& reply) {
  const std::optional<uint32_t> server = parseCrcReply(reply.text);
  if (!server) return finish(Outcome::error(mrProtocol, reply.text));
  const std::optional<uint32_t> local = fileCrc32(local_);
  if (!local) return finish(Outcome::error(mrFile));
  if (*server != *local) return differ("CRC-32", crcText(*server), crcText(*local));
  summary_ += ", CRC-32 " + crcText(*local);
  finish(Outcome::ok());
}

void TransferCheck::differ(const std::string& what, const std::string& server,
                           const std::string& local) {
  finish(Outcome::error(mrVerifyFailed, "The transfer does not match the server's file: " + what +
                                            " " + local + " here, " + server + " on the server"));
}

} // namespace kivo::transfer
