// The shell's history between sessions.
#include "ShellHistory.h"

#include "ShellWords.h"
#include "XdgPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kivoftp {
namespace {

std::string upperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// A write may take only part of the text, so it goes on from done. A result of 0 counts as
// failure, which keeps the loop from running forever.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file for writing, never through a link, readable by its owner only.
int openForWriting(const std::string& path, int flags) {
  // The mode given to open applies only to a new file; fchmod brings an existing one to 0600 as
  // well.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
  if (fd >= 0) ::fchmod(fd, 0600);
  return fd;
}

} // namespace

bool keptInHistory(const std::string& line) {
  if (line.find_first_not_of(" \t") == std::string::npos) return false;
  auto words = splitWords(line);
  // A line that cannot be split, or with a single word, holds no raw command with an argument and
  // is kept.
  if (!words || words->size() < 2) return true;
  const std::string command = upperCase(words->at(0));
  if (command != "QUOTE" && command != "SITE") return true;
  std::string verb = upperCase(words->at(1));
  // A quoted command arrives as one word: in quote "PASS x" the second word is "PASS x", and
  // cutting at the blank leaves PASS.
  verb = verb.substr(0, verb.find(' '));
  return verb != "PASS" && verb != "ACCT";
}

std::vector<std::string> historyEntries(std::string_view text, size_t limit) {
  std::vector<std::string> entries;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    // A last line without a newline is still taken as an entry.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) entries.push_back(std::move(line));
  }
  if (entries.size() > limit)
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(limit));
  return entries;
}

std::vector<std::string> HistoryFile::load() {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // Asking for 1001 entries shows whether the file holds more than 1000; the oldest of them is
  // then dropped.
  std::vector<std::string> entries = historyEntries(text, kHistoryLines + 1);
  // Grown too long: the last entries take the file's place.
  if (entries.size() > kHistoryLines) {
    entries.erase(entries.begin());
    // Written beside the file and renamed over it, so a failure part way leaves the old history in
    // place and removes only the new file.
    const std::string beside = path_ + ".new";
    const int out = openForWriting(beside, O_TRUNC);
    std::string kept;
    for (const std::string& entry : entries)
      kept += entry + "\n";
    const bool written = out >= 0 && writeAll(out, kept);
    if (out >= 0) ::close(out);
    if (!written || std::rename(beside.c_str(), path_.c_str()) != 0) ::unlink(beside.c_str());
  }
  return entries;
}

void HistoryFile::append(const std::string& line) {
  // A line break inside an entry would be read back as two entries.
  if (!keptInHistory(line) || line.find('\n') != std::string::npos) return;
  if (!makeParentDirectories(path_).empty()) return;
  // O_APPEND puts each write at the file's current end, so shells running side by side do not
  // overwrite each other's lines.
  const int fd = openForWriting(path_, O_APPEND);
  if (fd < 0) return;
  writeAll(fd, line + "\n");
  ::close(fd);
}

} // namespace kivoftp
