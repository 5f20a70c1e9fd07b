// The commands of kivoftp that move data: ls, get and put.
#include "TransferCommands.h"

#include "ListingLines.h"
#include "StdoutStream.h"
#include "TransferWatcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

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

private:
  int fd_;
};

void applyTransferSettings(kivo::Ftp& ftp, const Options& options, int32_t defaultType) {
  ftp.put_Passive(!options.active);
  ftp.put_Type(options.ascii    ? kivo::ftpAscii
               : options.binary ? kivo::ftpImage
               : options.zip    ? kivo::ftpZip
                                : defaultType);
}

bool endsInZip(const std::string& name) {
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
}

} // namespace

bool showsProgressBar(const Options& options) {
  if (options.noProgress) return false;
  return options.progress || (!options.quiet && isatty(STDERR_FILENO) == 1);
}

kivo::Status listCommand(FtpSession& session, const Invocation& invocation, const TransferPlan&,
                         std::ostream& out) {
  const Options& options = invocation.options;
  applyTransferSettings(session.ftp(), options, kivo::ftpAscii);
  kivo::Status status = session.run([](kivo::Ftp& ftp) { return ftp.List(); });
  if (kivo::failed(status)) return status;
  std::shared_ptr<kivo::ListEntries> listing;
  session.ftp().get_Listing(&listing);
  if (options.raw) {
    std::string text;
    listing->get_Text(&text);
    out << text;
    return 0;
  }
  std::vector<std::shared_ptr<kivo::ListEntry>> entries;
  listing->get__NewEnum(&entries);
  for (const auto& entry : entries) {
    ListingLine line;
    entry->get_Type(&line.type);
    line.size = entry->size64();
    entry->get_TimeStamp(&line.timeStamp);
    entry->get_Name(&line.name);
    entry->get_Destination(&line.destination);
    out << formatListingLine(line) << "\n";
  }
  return 0;
}

namespace {

int64_t localFileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

} // namespace

kivo::Status getCommand(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                        std::ostream& out) {
  // A URL naming a directory lists it, as the library's Get does.
  if (job.remoteName.empty()) return listCommand(session, invocation, job, out);
  const Options& options = invocation.options;
  applyTransferSettings(session.ftp(), options, kivo::ftpImage);
  bool toStdout = job.localPath == "-";
  int64_t offset = options.resume ? localFileSize(job.localPath) : 0;
  kivo::Variant result = toStdout ? kivo::Variant(kivo::ObjectPtr(std::make_shared<StdoutStream>()))
                                  : kivo::Variant(job.localPath);
  TransferWatcher watcher(session.ftp(), showsProgressBar(options) ? &std::cerr : nullptr);
  kivo::Status status = session.run([&](kivo::Ftp& ftp) {
    return ftp.Retrieve(job.remoteName, &result, markerLow(offset), markerHigh(offset));
  });
  watcher.finish();
  if (kivo::failed(status) || toStdout || options.quiet) return status;
  if (options.zip)
    out << "downloaded " << job.remoteName << " and extracted it into " << job.localPath << "\n";
  else
    out << "downloaded " << job.remoteName << " to " << job.localPath << " ("
        << localFileSize(job.localPath) << " bytes)\n";
  return status;
}

namespace {

// The remote file's size from "SIZE" (asked in binary type, where it counts bytes); 0 when
// the server has no such file or does not tell.
int64_t remoteFileSize(FtpSession& session, const std::string& remoteName) {
  for (const std::string& command : {std::string("TYPE I"), "SIZE " + remoteName}) {
    kivo::Variant reply = std::string();
    kivo::Status status = session.run([&](kivo::Ftp& ftp) { return ftp.Command(command, &reply); });
    if (kivo::failed(status)) return 0;
    const std::string& text = *reply.stringTarget();
    if (command.rfind("SIZE", 0) == 0 && text.rfind("213 ", 0) == 0)
      return std::strtoll(text.c_str() + 4, nullptr, 10);
  }
  return 0;
}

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
    return session.refuse(kivo::makeError(kivo::mrFile),
                          "cannot read " + job.localPath + ": " + std::strerror(errno));
  applyTransferSettings(session.ftp(), options, kivo::ftpZip);
  session.ftp().put_StoreType(storeTypeOf(options));
  const kivo::Variant source(job.localPath);
  TransferWatcher watcher(session.ftp(), showsProgressBar(options) ? &std::cerr : nullptr);
  kivo::Status status =
      session.run([&](kivo::Ftp& ftp) { return ftp.Store(job.remoteName, source); });
  watcher.finish();
  if (kivo::failed(status) || options.quiet) return status;
  if (options.unique)
    out << "uploaded " << job.localPath << " as a zip archive under a new name ("
        << watcher.preliminaryReply() << ")\n";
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
  Descriptor file(::open(job.localPath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0)
    return session.refuse(kivo::makeError(kivo::mrFile),
                          "cannot read " + job.localPath + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode))
    return session.refuse(kivo::makeError(kivo::mrFile), job.localPath + " is not a regular file");
  int64_t size = info.st_size;
  int64_t offset = options.resume ? remoteFileSize(session, job.remoteName) : 0;
  if (offset > size)
    return session.refuse(kivo::makeError(kivo::mrOperationRefused),
                          "the remote " + job.remoteName + " is larger than " + job.localPath);
  if (options.resume && offset == size) {
    if (!options.quiet) out << job.remoteName << " is already complete (" << size << " bytes)\n";
    return 0;
  }

  applyTransferSettings(session.ftp(), options, kivo::ftpImage);
  session.ftp().put_StoreType(storeTypeOf(options));
  // The upload takes its source file by name and would send the name's own bytes if it found
  // no file there; the descriptor's path is short, plain ASCII and names exactly this file.
  kivo::Variant source = "/proc/self/fd/" + std::to_string(file.get());
  TransferWatcher watcher(session.ftp(), showsProgressBar(options) ? &std::cerr : nullptr);
  kivo::Status status = session.run([&](kivo::Ftp& ftp) {
    return ftp.Store(job.remoteName, source, markerLow(offset), markerHigh(offset));
  });
  watcher.finish();
  if (kivo::failed(status) || options.quiet) return status;
  if (options.unique)
    out << "uploaded " << job.localPath << " under a new name (" << watcher.preliminaryReply()
        << ")\n";
  else if (options.append)
    out << "appended " << job.localPath << " to " << job.remoteName << " (" << size << " bytes)\n";
  else if (offset > 0)
    out << "uploaded " << job.localPath << " to " << job.remoteName << " from byte " << offset
        << " (" << size - offset << " bytes)\n";
  else
    out << "uploaded " << job.localPath << " to " << job.remoteName << " (" << size << " bytes)\n";
  return status;
}

Parsed<TransferPlan> planGet(const Invocation& invocation, const FtpUrl& url) {
  if (invocation.options.zip) return planArchiveDownload(url, invocation.options.output);
  if (url.namesDirectory && !invocation.options.output) return TransferPlan{url.directory, "", ""};
  return planDownload(url, invocation.options.output);
}

Parsed<TransferPlan> planPut(const Invocation& invocation, const FtpUrl& url) {
  // A directory packed with --zip may be named with a trailing "/"; its name is the base.
  std::string local = invocation.arguments.front();
  while (invocation.options.zip && local.size() > 1 && local.back() == '/')
    local.pop_back();
  return planUpload(local, url);
}

} // namespace kivoftp
