// The commands of kivoftp that move data: ls, get and put.
#include "TransferCommands.h"

#include "CountingRelay.h"
#include "DescriptorStream.h"
#include "DownloadSink.h"
#include "Json.h"
#include "ListingFetch.h"
#include "ListingLines.h"
#include "LocalFiles.h"
#include "PathForms.h"
#include "TerminalText.h"
#include "TransferVerify.h"
#include "TransferWatcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>

namespace kivoftp {
namespace {

// A restart offset as the transfer methods take it: low 31 bits and the rest.
int32_t markerLow(int64_t offset) {
  return static_cast<int32_t>(offset & 0x7FFFFFFF);
}
int32_t markerHigh(int64_t offset) {
  return static_cast<int32_t>(offset >> 31);
}

// Closes a file descriptor at the end of its scope.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_;
};

void applyTransferSettings(kivo::Ftp& ftp, const Options& options, int32_t defaultType) {
  ftp.put_Passive(!options.active);
  ftp.put_ZeroCopy(options.zeroCopy);
  ftp.put_Type(options.ascii    ? kivo::ftpAscii
               : options.binary ? kivo::ftpImage
               : options.zip    ? kivo::ftpZip
                                : defaultType);
}

bool endsInZip(const std::string& name) {
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The --json lines of one transfer: the file, then the summary.
void printTransferJson(std::ostream& out, const char* direction, const std::string& remote,
                       const std::string& local, int64_t bytes, int64_t offset, double seconds,
                       const Failure* failure) {
  JsonObject file;
  file.add("type", "file").add("direction", direction).add("remote", remote).add("local", local);
  file.add("bytes", bytes).add("offset", offset).add("ok", failure == nullptr);
  if (failure != nullptr) {
    file.add("error", static_cast<int64_t>(kivo::errorCode(failure->status)));
    file.add("message", failureMessage(*failure));
  }
  JsonObject summary;
  summary.add("type", "summary").add("transferred", static_cast<int64_t>(failure == nullptr));
  summary.add("failed", static_cast<int64_t>(failure != nullptr)).add("bytes", bytes);
  summary.add("seconds", seconds);
  out << file.text() << "\n" << summary.text() << "\n" << std::flush;
}

// Every field of a parsed entry as one JSON object.
std::string entryJson(const kivo::ListEntry& entry) {
  std::string name, type, directory, owner, group, timeStamp, destination, text;
  int32_t permissions = 0, links = 0;
  entry.get_Name(&name);
  entry.get_Type(&type);
  entry.get_Directory(&directory);
  entry.get_Owner(&owner);
  entry.get_GroupName(&group);
  entry.get_TimeStamp(&timeStamp);
  entry.get_Destination(&destination);
  entry.get_Text(&text);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  entry.get_Permissions(&permissions);
  entry.get_Links(&links);
  static constexpr const char* kFormats[] = {"unix", "dos", "other"};
  const int format = static_cast<int>(entry.format());
  JsonObject object;
  object.add("name", name).add("type", type).add("size", entry.size64());
  // The mode as the octal string it is written in; null when the entry tells none.
  const auto mode = permissionsText(entry.format() == kivo::formatUnix, permissions, text);
  if (mode)
    object.add("permissions", *mode);
  else
    object.addRaw("permissions", "null");
  object.add("links", static_cast<int64_t>(links));
  object.add("owner", owner).add("group", group).add("timestamp", timeStamp);
  object.add("destination", destination).add("directory", directory);
  object.add("format", format >= 0 && format < 3 ? kFormats[format] : "other").add("text", text);
  return object.text();
}

// The remote file's size from "SIZE" (asked in binary type, where it counts bytes). none when
// the server has no such file or does not tell; a reply that is no plain size fails.
kivo::Status remoteFileSize(FtpSession& session, const std::string& subject,
                            const std::string& remoteName, std::optional<int64_t>* size) {
  size->reset();
  if (auto status = session.command(subject, "TYPE I", nullptr); kivo::failed(status))
    return status;
  std::string reply;
  if (kivo::failed(session.command(subject, "SIZE " + remoteName, &reply))) return 0;
  *size = sizeFromReply(reply);
  if (!*size)
    return session.refuse(Stage::Command, subject, kivo::makeError(kivo::mrProtocol),
                          "the server's SIZE reply holds no size: " + reply);
  return 0;
}

} // namespace

bool showsProgressBar(const Options& options) {
  if (options.noProgress || options.json) return false;
  return options.progress || (!options.quiet && isTerminal(STDERR_FILENO));
}

kivo::Status listCommand(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                         std::ostream& out) {
  const Options& options = invocation.options;
  applyTransferSettings(session.ftp(), options, kivo::ftpAscii);
  const std::string path = job.names.empty() ? "" : job.names.front();
  const std::string subject = shownPath(job.directory, path);
  kivo::Status status =
      fetchListing(session, path, subject.empty() ? "the listing" : subject, options.raw);
  if (kivo::failed(status)) return status;
  std::shared_ptr<kivo::ListEntries> listing;
  session.ftp().get_Listing(&listing);
  if (options.raw) {
    std::string text;
    listing->get_Text(&text);
    out << forDescriptor(STDOUT_FILENO, text, LineEnds::Keep);
    return 0;
  }
  std::vector<std::shared_ptr<kivo::ListEntry>> entries;
  listing->get__NewEnum(&entries);
  const bool terminal = isTerminal(STDOUT_FILENO);
  for (const auto& entry : entries) {
    if (options.json) {
      out << entryJson(*entry) << "\n";
      continue;
    }
    ListingLine line;
    entry->get_Type(&line.type);
    line.size = entry->size64();
    entry->get_TimeStamp(&line.timeStamp);
    entry->get_Name(&line.name);
    entry->get_Destination(&line.destination);
    const std::string text = formatListingLine(line);
    out << (terminal ? escapeControls(text) : text) << "\n";
  }
  return 0;
}

namespace {

// get --zip: the library downloads the archive and extracts it into the directory job names.
kivo::Status downloadArchive(FtpSession& session, const Options& options, const TransferPlan& job,
                             std::ostream& out) {
  const std::string subject = shownPath(job.directory, job.remoteName);
  applyTransferSettings(session.ftp(), options, kivo::ftpZip);
  kivo::Variant result(job.localPath);
  TransferWatcher watcher(session.ftp(), showsProgressBar(options) ? &std::cerr : nullptr);
  kivo::Status status = session.run(Stage::Transfer, subject, [&](kivo::Ftp& ftp) {
    return ftp.Retrieve(job.remoteName, &result, 0, 0);
  });
  watcher.finish();
  if (kivo::failed(status) || options.quiet) return status;
  out << "downloaded " << forDescriptor(STDOUT_FILENO, job.remoteName) << " and extracted it into "
      << forDescriptor(STDOUT_FILENO, job.localPath) << "\n";
  return status;
}

} // namespace

namespace {

// How much of the partial file a resumed download receives again, to compare before anything
// is appended.
constexpr int64_t kResumeOverlap = 64 * 1024;

// The last count bytes of the file at path before offset; none when they cannot be read.
std::optional<std::string> bytesBefore(const std::string& path, bool followLinks, int64_t offset,
                                       int64_t count) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::nullopt;
  std::string bytes(static_cast<size_t>(count), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + done, bytes.size() - done, offset - count + int64_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done != bytes.size()) return std::nullopt;
  return bytes;
}

// get -o -: the bytes go to standard output as they come.
kivo::Status downloadToStdout(FtpSession& session, const Options& options, const TransferPlan& job,
                              std::ostream& out) {
  const std::string subject = shownPath(job.directory, job.remoteName);
  const Clock::time_point started = Clock::now();
  auto sink = std::make_shared<DescriptorStream>(STDOUT_FILENO, false, options.ascii);
  applyTransferSettings(session.ftp(), options, kivo::ftpImage);
  kivo::Variant result{kivo::ObjectPtr(sink)};
  // The bar would draw over the data on a terminal that shows both.
  const bool bar = showsProgressBar(options) && !isTerminal(STDOUT_FILENO);
  TransferWatcher watcher(session.ftp(), bar ? &std::cerr : nullptr);
  watcher.countFrom([&sink] { return sink->received(); });
  kivo::Status status = session.run(Stage::Transfer, subject, [&](kivo::Ftp& ftp) {
    return ftp.Retrieve(job.remoteName, &result, 0, 0);
  });
  watcher.finish();
  // A failed write ends the transfer whatever its status says (event-driven operation tells
  // no Error for it).
  if (kivo::failed(status) || sink->writeError() != 0 || kivo::failed(sink->flush())) {
    if (sink->writeError() != 0)
      status = session.refuse(Stage::Local, "", kLocalProblem,
                              "cannot write standard output: " +
                                  std::string(std::strerror(sink->writeError())));
  }
  if (options.json)
    printTransferJson(out, "get", subject, job.localPath, sink->received(), 0,
                      secondsSince(started), kivo::failed(status) ? &session.failure() : nullptr);
  return status;
}

} // namespace

// A download goes into NAME.part beside its target and takes the target's name only once it
// has succeeded: a refused or cut download leaves the target as it was. --resume continues
// NAME.part (else the file itself), receiving the last 64 KiB of it again first: only when
// they match the local bytes is anything appended.
kivo::Status getCommand(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                        std::ostream& out) {
  // A URL naming a directory lists it, as the library's Get does.
  if (job.remoteName.empty()) return listCommand(session, invocation, job, out);
  const Options& options = invocation.options;
  if (options.zip) return downloadArchive(session, options, job, out);
  if (job.localPath == "-") return downloadToStdout(session, options, job, out);
  const std::string subject = shownPath(job.directory, job.remoteName);
  const Clock::time_point started = Clock::now();
  auto place = planDownloadPlace(job.localPath, job.followLinks);
  if (!place)
    return session.refuse(Stage::Local, "", kLocalProblem,
                          "cannot write " + job.localPath + ": " + place.error());
  const bool direct = place->part.empty();

  // What a resumed download continues: the part when there is one, else the file itself.
  std::string partial = direct ? place->target : place->part;
  bool partialFollowsLinks = false;
  int64_t offset = 0;
  std::optional<int64_t> remoteSize;
  if (options.resume) {
    if (!direct && regularFileSize(place->part) < 0) {
      partial = job.localPath;
      partialFollowsLinks = job.followLinks;
    }
    offset = std::max<int64_t>(fileSize(partial), 0);
    if (auto status = remoteFileSize(session, subject, job.remoteName, &remoteSize);
        kivo::failed(status))
      return status;
    if (remoteSize && offset > *remoteSize)
      return session.refuse(Stage::Local, partial, kLocalProblem,
                            "the local file is larger (" + std::to_string(offset) +
                                " bytes) than the remote one (" + std::to_string(*remoteSize) +
                                " bytes): not resumed");
    if (remoteSize && offset > 0)
      if (auto status = verifyResume(session, subject, job.remoteName, partial, false);
          kivo::failed(status))
        return status;
  }
  const bool resumed = offset > 0;
  const std::string written = resumed ? partial : direct ? place->target : place->part;
  // A partial file as large as the remote one (checked by size and time) is complete: nothing
  // is fetched; a complete part takes the target's name.
  if (resumed && remoteSize && *remoteSize == offset) {
    if (written == place->part) {
      const Descriptor part(::open(written.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      const std::string refused =
          part.get() < 0 ? std::strerror(errno) : placeDownload(*place, part.get());
      if (!refused.empty())
        return session.refuse(Stage::Local, "", kLocalProblem,
                              "cannot rename " + place->part + " to " + place->target + ": " +
                                  refused);
    }
    if (options.json)
      printTransferJson(out, "get", subject, job.localPath, 0, offset, secondsSince(started),
                        nullptr);
    else if (!options.quiet)
      out << forDescriptor(STDOUT_FILENO, job.localPath) << " is already complete (" << offset
          << " bytes)\n";
    return 0;
  }
  const int64_t overlapSize = std::min(offset, kResumeOverlap);
  std::string overlap;
  if (resumed) {
    auto tail = bytesBefore(partial, partialFollowsLinks, offset, overlapSize);
    if (!tail)
      return session.refuse(Stage::Local, "", kLocalProblem,
                            "cannot read " + partial + ": " + std::strerror(errno));
    overlap = std::move(*tail);
  }
  const bool followsLinks = resumed ? partialFollowsLinks : direct && job.followLinks;
  auto sink = std::make_shared<DownloadSink>(
      [written, resumed, followsLinks] { return openDownloadFile(written, resumed, followsLinks); },
      options.ascii, std::move(overlap));
  applyTransferSettings(session.ftp(), options, kivo::ftpImage);
  kivo::Variant result{kivo::ObjectPtr(sink)};
  const int64_t restart = offset - overlapSize;
  TransferWatcher watcher(session.ftp(), showsProgressBar(options) ? &std::cerr : nullptr);
  watcher.countFrom([&sink] { return sink->received(); });
  kivo::Status status = session.run(Stage::Transfer, subject, [&](kivo::Ftp& ftp) {
    return ftp.Retrieve(job.remoteName, &result, markerLow(restart), markerHigh(restart));
  });
  watcher.finish();
  // The sink's own failure ends the transfer whatever its status says (event-driven
  // operation tells no Error for it).
  if (!kivo::failed(status) && sink->mismatched()) status = kivo::makeError(kivo::mrRemoteChanged);
  if (!kivo::failed(status) && !sink->failureText().empty()) status = kivo::makeError(kivo::mrFile);
  // An empty download still makes its file; a flush writes a CR held back.
  if (!kivo::failed(status) && !resumed && kivo::failed(sink->openNow()))
    status = session.refuse(Stage::Local, "", kLocalProblem,
                            "cannot write " + written + ": " + sink->failureText());
  if (!kivo::failed(status) && kivo::failed(sink->flush()))
    status = session.refuse(Stage::Local, "", kLocalProblem,
                            "cannot write " + written + ": " + sink->failureText());
  if (kivo::failed(status) && sink->mismatched())
    status = session.refuse(Stage::Command, subject, kivo::makeError(kivo::mrRemoteChanged),
                            "The remote file changed: its " + std::to_string(overlapSize) +
                                " bytes before byte " + std::to_string(offset) +
                                " differ from the partial file's; not resumed",
                            kExitVerify);
  else if (kivo::failed(status) && !sink->failureText().empty())
    status = session.refuse(Stage::Local, "", kLocalProblem,
                            "cannot write " + written + ": " + sink->failureText());
  const int64_t fetched = sink->received();
  // --verify checks the finished file before it takes the target's name; what it says follows
  // the download's line.
  std::ostringstream verified;
  if (!kivo::failed(status) && options.verify)
    status = verifyTransfer(session, options, subject, job.remoteName,
                            "/proc/self/fd/" + std::to_string(sink->descriptor()), job.localPath,
                            verified);
  const bool placed = !kivo::failed(status) && written == place->part;
  if (placed)
    if (std::string refused = placeDownload(*place, sink->descriptor()); !refused.empty())
      status =
          session.refuse(Stage::Local, "", kLocalProblem,
                         "cannot rename " + place->part + " to " + place->target + ": " + refused);
  sink->close();
  if (kivo::failed(status) && !direct && !sink->mismatched() && regularFileSize(written) > 0)
    session.noteFailure(kivo::errorCode(status) == static_cast<uint32_t>(kivo::mrVerifyFailed)
                            ? "the download is kept in " + written
                            : "the partial download is kept in " + written + " (" +
                                  std::to_string(regularFileSize(written)) +
                                  " bytes): get --resume continues it");
  if (options.json) {
    printTransferJson(out, "get", subject, job.localPath, fetched, offset, secondsSince(started),
                      kivo::failed(status) ? &session.failure() : nullptr);
  } else if (!kivo::failed(status) && !options.quiet) {
    const std::string local = forDescriptor(STDOUT_FILENO, job.localPath);
    if (resumed)
      out << "resumed " << local << " at byte " << offset << ": fetched " << fetched << " bytes ("
          << offset + fetched << " in all)\n";
    else
      out << "downloaded " << forDescriptor(STDOUT_FILENO, job.remoteName) << " to " << local
          << " (" << fetched << " bytes)\n";
  }
  out << verified.str();
  return status;
}

namespace {

int32_t storeTypeOf(const Options& options) {
  if (options.unique) return kivo::storeUnique;
  if (options.append) return kivo::storeAppend;
  return kivo::storeReplace;
}

// put --zip: the file or directory is packed by the library into one archive, which goes up
// under the remote name with ".zip" appended unless it ends so already.
kivo::Status uploadArchive(FtpSession& session, const Options& options, const TransferPlan& job,
                           std::ostream& out) {
  struct stat info {};
  if (::stat(job.localPath.c_str(), &info) != 0)
    return session.refuse(Stage::Local, "", kLocalProblem,
                          "cannot read " + job.localPath + ": " + std::strerror(errno));
  applyTransferSettings(session.ftp(), options, kivo::ftpZip);
  session.ftp().put_StoreType(storeTypeOf(options));
  const kivo::Variant source(job.localPath);
  TransferWatcher watcher(session.ftp(), showsProgressBar(options) ? &std::cerr : nullptr);
  const std::string subject = shownPath(job.directory, job.remoteName);
  kivo::Status status = session.run(
      Stage::Transfer, subject, [&](kivo::Ftp& ftp) { return ftp.Store(job.remoteName, source); });
  watcher.finish();
  if (kivo::failed(status) || options.quiet) return status;
  if (options.unique)
    out << "uploaded " << forDescriptor(STDOUT_FILENO, job.localPath)
        << " as a zip archive under a new name (" << watcher.preliminaryReply() << ")\n";
  else
    out << "uploaded " << job.localPath << " as the zip archive "
        << (endsInZip(job.remoteName) ? job.remoteName : job.remoteName + ".zip") << "\n";
  return status;
}

// get --zip: the URL must name a .zip file; it is extracted into -o DIR or the current
// directory.
Parsed<TransferPlan> planArchiveDownload(const FtpUrl& url,
                                         const std::optional<std::string>& directory) {
  Parsed<TransferPlan> plan = planDownload(url, directory.value_or("."));
  if (plan && (plan->remoteName.size() <= 4 || !endsInZip(plan->remoteName)))
    return Parsed<TransferPlan>::failure("get --zip needs a URL naming a .zip file");
  return plan;
}

} // namespace

kivo::Status putCommand(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                        std::ostream& out) {
  const Options& options = invocation.options;
  if (options.zip) return uploadArchive(session, options, job, out);
  const std::string subject = shownPath(job.directory, job.remoteName);
  const bool fromStdin = job.localPath == "-";
  const std::string localName = fromStdin ? "standard input" : job.localPath;
  const Clock::time_point started = Clock::now();
  Descriptor file(fromStdin ? ::dup(STDIN_FILENO)
                            : ::open(job.localPath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0)
    return session.refuse(Stage::Local, "", kLocalProblem,
                          "cannot read " + localName + ": " + std::strerror(errno));
  if (!fromStdin && !S_ISREG(info.st_mode))
    return session.refuse(Stage::Local, "", kLocalProblem,
                          "cannot read " + localName + ": not a regular file");
  // An ASCII upload sends a CR LF copy; a checked upload of standard input that is no file
  // sends a copy too, so that the check compares with exactly the bytes sent.
  if (options.ascii || (options.verify && !S_ISREG(info.st_mode))) {
    auto copy = options.ascii ? crlfCopy(file.get()) : plainCopy(file.get());
    if (!copy) return session.refuse(Stage::Local, "", kLocalProblem, copy.error());
    file.reset(*copy);
    ::fstat(file.get(), &info);
  }
  const bool sized = S_ISREG(info.st_mode);
  const int64_t size = sized ? static_cast<int64_t>(info.st_size) : -1;
  int64_t offset = 0;
  if (options.resume) {
    std::optional<int64_t> remoteSize;
    if (auto status = remoteFileSize(session, subject, job.remoteName, &remoteSize);
        kivo::failed(status))
      return status;
    offset = remoteSize.value_or(0);
  }
  if (sized && offset > size)
    return session.refuse(Stage::Command, subject, kivo::makeError(kivo::mrOperationRefused),
                          "the remote file (" + std::to_string(offset) + " bytes) is larger than " +
                              localName);
  if (sized && options.resume && offset == size) {
    if (options.json)
      printTransferJson(out, "put", subject, localName, 0, offset, secondsSince(started), nullptr);
    else if (!options.quiet)
      out << forDescriptor(STDOUT_FILENO, job.remoteName) << " is already complete (" << size
          << " bytes)\n";
    return 0;
  }
  // The checks read the source by the descriptor's name: standard input's file too.
  const std::string sourcePath = "/proc/self/fd/" + std::to_string(file.get());
  if (sized && options.resume && offset > 0)
    if (auto status = verifyResume(session, subject, job.remoteName, sourcePath, true);
        kivo::failed(status))
      return status;

  // Standard input that is no file goes through the tool's pipe, which counts what is sent.
  std::shared_ptr<CountingRelay> relay;
  if (!sized) {
    auto counting = CountingRelay::start(file.get());
    if (!counting) return session.refuse(Stage::Local, "", kLocalProblem, counting.error());
    relay = *counting;
  }
  applyTransferSettings(session.ftp(), options, kivo::ftpImage);
  session.ftp().put_StoreType(storeTypeOf(options));
  // The upload takes its source file by name and would send the name's own bytes if it found
  // no file there; the descriptor's path is short, plain ASCII and names exactly this file.
  kivo::Variant source = relay ? "/proc/self/fd/" + std::to_string(relay->readEnd()) : sourcePath;
  TransferWatcher watcher(session.ftp(), showsProgressBar(options) ? &std::cerr : nullptr);
  kivo::Status status = session.run(Stage::Transfer, subject, [&](kivo::Ftp& ftp) {
    return ftp.Store(job.remoteName, source, markerLow(offset), markerHigh(offset));
  });
  watcher.finish();
  const int64_t relayed = relay ? relay->finish() : -1;
  const int64_t sent =
      relay ? std::max<int64_t>(relayed, 0) : std::max<int64_t>(watcher.position() - offset, 0);
  const int64_t moved = sized ? size - offset : sent;
  // Where the server can tell, a binary upload is complete only when it holds every byte sent
  // (an upload cut cleanly looks like a whole one in stream mode).
  const bool sizeCheck = !options.verify && !options.noVerify && !options.ascii &&
                         !options.unique && !options.append && (sized || relayed >= 0);
  if (!kivo::failed(status) && sizeCheck)
    status = checkUploadedSize(session, subject, job.remoteName, sized ? size : relayed);
  const auto verified = [&](kivo::Status ended) {
    if (kivo::failed(ended) || !options.verify) return ended;
    return verifyTransfer(session, options, subject, job.remoteName, sourcePath, localName, out);
  };
  if (options.json) {
    printTransferJson(out, "put", subject, localName, kivo::failed(status) ? sent : moved, offset,
                      secondsSince(started), kivo::failed(status) ? &session.failure() : nullptr);
    return verified(status);
  }
  if (kivo::failed(status) || options.quiet) return verified(status);
  const std::string local = forDescriptor(STDOUT_FILENO, localName);
  const std::string remote = forDescriptor(STDOUT_FILENO, job.remoteName);
  if (options.unique)
    out << "uploaded " << local << " under a new name ("
        << forDescriptor(STDOUT_FILENO, watcher.preliminaryReply()) << ")\n";
  else if (options.append)
    out << "appended " << local << " to " << remote << " (" << moved << " bytes)\n";
  else if (offset > 0)
    out << "uploaded " << local << " to " << remote << " from byte " << offset << " (" << moved
        << " bytes)\n";
  else
    out << "uploaded " << local << " to " << remote << " (" << moved << " bytes)\n";
  return verified(status);
}

Parsed<TransferPlan> planGet(const Invocation& invocation, const FtpUrl& url) {
  const Options& options = invocation.options;
  if (options.zip) return planArchiveDownload(url, options.output);
  if (url.namesDirectory && !options.output) return TransferPlan{url.directory, "", "", {}};
  std::optional<std::string> output = options.output;
  // "-o DIR/" and "-o DIR" of an existing directory save inside it, under the remote name.
  if (output && *output != "-" && (output->back() == '/' || isDirectory(*output))) {
    auto name = localNameFor(splitRemotePath(url.directory).name);
    if (!name) return Parsed<TransferPlan>::failure(name.error());
    output = *output + (output->back() == '/' ? "" : "/") + *name;
  }
  auto plan = planDownload(url, output);
  if (!plan) return plan;
  TransferPlan job = *plan;
  job.followLinks = options.output.has_value();
  if (job.localPath == "-") return job;
  if (std::string refused = checkCanCreate(job.localPath); !refused.empty())
    return Parsed<TransferPlan>::failure(refused, kExitLocal);
  if (!options.ascii && namesTerminal(job.localPath))
    return Parsed<TransferPlan>::failure("refusing to write binary data to the terminal " +
                                             job.localPath + "; use -o - to do it anyway",
                                         kExitUsage);
  return job;
}

Parsed<TransferPlan> planPut(const Invocation& invocation, const FtpUrl& url) {
  // A directory packed with --zip may be named with a trailing "/"; its name is the base.
  std::string local = invocation.arguments.front();
  while (invocation.options.zip && local.size() > 1 && local.back() == '/')
    local.pop_back();
  if (local == "-" && invocation.options.passwordFile == "-")
    return Parsed<TransferPlan>::failure(
        "put - and --password-file - cannot both read standard input", kExitUsage);
  if (local == "-" && url.namesDirectory)
    return Parsed<TransferPlan>::failure("put - needs a URL that names the remote file",
                                         kExitUsage);
  struct stat input {};
  if (local == "-" && invocation.options.resume &&
      (::fstat(STDIN_FILENO, &input) != 0 || !S_ISREG(input.st_mode)))
    return Parsed<TransferPlan>::failure("put --resume - needs a file on standard input, not a "
                                         "pipe",
                                         kExitUsage);
  // --zip packs a directory as well as a file.
  const bool packsDirectory = invocation.options.zip && isDirectory(local);
  if (std::string refused = packsDirectory ? "" : checkCanRead(local); !refused.empty())
    return Parsed<TransferPlan>::failure(refused, kExitLocal);
  return planUpload(local, url);
}

} // namespace kivoftp
