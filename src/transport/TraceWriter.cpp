// Splits sent traffic into lines, masks secrets and writes each line with its prompt, the
// received replies line by line as they were framed; the client's own notes go between them
// with "-- ".
#include "transport/TraceWriter.h"

#include <kivoftp/Constants.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <ctime>

namespace kivo::transport {

namespace {

// A line that never ends (binary traffic) is written in pieces of this size.
constexpr size_t kLongestTracedLine = 4096;

bool startsWithPass(const std::string& line) {
  if (line.size() < 4) return false;
  static const char verb[] = "PASS";
  for (size_t i = 0; i < 4; ++i)
    if (std::toupper(static_cast<unsigned char>(line[i])) != verb[i]) return false;
  return line.size() == 4 || line[4] == ' ' || line[4] == '\r' || line[4] == '\n';
}

std::string terminatorOf(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r'))
    --end;
  return std::string(line.substr(end));
}

std::string localTime() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(millis));
  return text;
}

} // namespace

TraceWriter::~TraceWriter() {
  closeFile();
}

void TraceWriter::closeFile() {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
}

Status TraceWriter::configure(const Variant& result, const Options& options) {
  std::string fileName;
  if (!result.isMissing()) {
    const std::string* name = result.stringTarget();
    if (name == nullptr) return makeError(mrInvalidParam1);
    fileName = *name;
  }
  closeFile();
  options_ = options;
  if (fileName.empty()) return kOk;
  // Never through a symbolic link: a trace holds the commands of a session.
  file_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  return file_ >= 0 ? kOk : makeError(mrFile);
}

void TraceWriter::setCallback(Callback callback) {
  callback_ = std::move(callback);
}

std::string TraceWriter::mask(std::string line, std::string_view secret) {
  if (startsWithPass(line)) line = line.substr(0, 4) + " ****" + terminatorOf(line);
  if (!secret.empty())
    for (size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at))
      line.replace(at, secret.size(), "****");
  return line;
}

void TraceWriter::feed(const uint8_t* data, size_t size) {
  if (!active() || !options_.send) return;
  Outgoing& direction = outgoing_;
  for (size_t i = 0; i < size; ++i) {
    direction.partial.push_back(static_cast<char>(data[i]));
    bool lineEnds = data[i] == '\n';
    if (!lineEnds && direction.partial.size() < kLongestTracedLine) continue;
    if (!direction.insidePass) emit(direction.partial, true);
    direction.insidePass = !lineEnds && (direction.insidePass || startsWithPass(direction.partial));
    direction.partial.clear();
  }
}

void TraceWriter::receivedReply(std::string_view reply) {
  if (!active() || !options_.receive) return;
  while (!reply.empty()) {
    const size_t end = reply.find('\n');
    const size_t length = end == std::string_view::npos ? reply.size() : end + 1;
    emit(std::string(reply.substr(0, length)), false);
    reply.remove_prefix(length);
  }
}

void TraceWriter::sentSecret(const uint8_t* data, size_t size) {
  if (!active() || !options_.send || size == 0) return;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const size_t verbEnd = line.find_first_of(" \r\n");
  std::string masked(line.substr(0, verbEnd == std::string_view::npos ? line.size() : verbEnd));
  masked += " ****";
  masked += terminatorOf(line);
  feed(reinterpret_cast<const uint8_t*>(masked.data()), masked.size());
}

void TraceWriter::note(std::string_view text) {
  if (!active()) return;
  write("-- ", mask(std::string(text), secret_.view()));
}

void TraceWriter::emit(std::string line, bool outgoing) {
  write(outgoing ? options_.sendPrompt : options_.receivePrompt,
        mask(std::move(line), secret_.view()));
}

void TraceWriter::write(const std::string& prompt, const std::string& line) {
  std::string terminator = terminatorOf(line);
  std::string text = line.substr(0, line.size() - terminator.size());
  std::string prefix;
  if (options_.raw && options_.displayTime) prefix += localTime() + " ";
  if (options_.raw && options_.displayIp) prefix += "[" + peer_ + "] ";
  prefix += prompt;
  if (callback_) callback_(prefix + text);
  if (file_ < 0) return;
  std::string record = prefix + (options_.raw ? line : text + "\n");
  if (options_.raw && terminator.empty()) record += "\n";
  ssize_t written = ::write(file_, record.data(), record.size());
  (void)written; // tracing never fails the traffic it describes
}

} // namespace kivo::transport
