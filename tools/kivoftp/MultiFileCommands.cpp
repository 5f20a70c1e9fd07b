// kivoftp's mget and mput: many files, or a whole tree, in one call of the library.
#include "MultiFileCommands.h"

#include "Commands.h"

#include "MultiFileLines.h"
#include "MultiFileReport.h"
#include "TransferCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

namespace kivoftp {
namespace {

int64_t localFileSize(const std::string& path, int64_t otherwise) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : otherwise;
}

std::string fileCount(int64_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

std::string joinedNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names)
    joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

// The directory part of a remote path ("" for a name in the current directory) and its name.
std::pair<std::string, std::string> splitRemote(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// The sizes the server lists for the files of one directory (MLSD where offered, else LIST);
// none when it cannot be listed.
std::optional<std::map<std::string, int64_t>> listedSizes(FtpSession& session,
                                                          const std::string& directory) {
  // A directory name that starts with "-" would read as LIST options.
  const std::string path =
      !directory.empty() && directory.front() == '-' ? "./" + directory : directory;
  kivo::Ftp& ftp = session.ftp();
  bool machine = false;
  ftp.HasFeature("MLSD", &machine);
  kivo::Status status = machine ? ftp.MachineList(path) : kivo::makeError(kivo::mrProtocol);
  if (kivo::errorCode(status) == kivo::mrProtocol) status = ftp.List(path);
  if (kivo::failed(status)) return std::nullopt;
  std::shared_ptr<kivo::ListEntries> listing;
  ftp.get_Listing(&listing);
  std::vector<std::shared_ptr<kivo::ListEntry>> entries;
  if (listing) listing->get__NewEnum(&entries);
  std::map<std::string, int64_t> sizes;
  for (const auto& entry : entries) {
    std::string name, type;
    entry->get_Name(&name);
    entry->get_Type(&type);
    if (type == "d" || entry->size64() < 0) continue;
    sizes[splitRemote(name).second] = entry->size64();
  }
  return sizes;
}

// mput's check of what arrived: one listing of each directory written to, its sizes against
// the local ones. A file the listing does not show is one the server cannot tell about. The
// files that differ are reported failed; the first of them names the call's failure.
kivo::Status checkUploads(FtpSession& session, MultiFileReport& report) {
  std::map<std::string, std::vector<const MultiFileReport::MovedFile*>> byDirectory;
  for (const MultiFileReport::MovedFile& file : report.moved())
    if (!file.remotePath.empty()) byDirectory[splitRemote(file.remotePath).first].push_back(&file);
  std::vector<std::string> differing;
  std::string first;
  for (const auto& [directory, files] : byDirectory) {
    const auto sizes = listedSizes(session, directory);
    if (!sizes) continue;
    for (const MultiFileReport::MovedFile* file : files) {
      const auto listed = sizes->find(splitRemote(file->remotePath).second);
      if (listed == sizes->end() || listed->second == file->bytes) continue;
      const std::string reason = std::to_string(listed->second) + " bytes on the server, " +
                                 std::to_string(file->bytes) + " here";
      report.failedCheck(file->name, reason);
      if (first.empty()) first = file->remotePath + ": " + reason;
      differing.push_back(file->remotePath);
    }
  }
  if (differing.empty()) return kivo::kOk;
  std::string text = "verification failed: " + first;
  if (differing.size() > 1) text += " (and " + fileCount(int64_t(differing.size()) - 1) + " more)";
  return session.refuse(Stage::Command, "", kivo::makeError(kivo::mrVerifyFailed), text,
                        kExitVerify);
}

} // namespace

kivo::Status multiFileCommand(FtpSession& session, const Invocation& invocation,
                              const TransferPlan& job, std::ostream& out) {
  const Options& options = invocation.options;
  const bool download = invocation.command == "mget";
  const std::string source = sourceText(
      std::vector<std::string>(invocation.arguments.begin() + 1, invocation.arguments.end()));
  if (source.empty())
    return session.refuse(Stage::Command, "", kivo::makeError(kivo::mrInvalidParam1),
                          "a pattern cannot hold a double quote");
  const std::string destination = download ? options.destination.value_or("") : "";
  if (!destination.empty()) {
    std::error_code error;
    std::filesystem::create_directories(destination, error);
  }
  // An upload's directory is made when it is missing, as a download's destination is.
  if (!download && !job.directory.empty())
    if (auto status = enterMakingDirectory(session, invocation, job.directory, out);
        kivo::failed(status))
      return status;
  if (!download && options.localDir && ::chdir(options.localDir->c_str()) != 0)
    return session.refuse(Stage::Local, "", kLocalProblem,
                          "cannot change to " + *options.localDir + ": " + std::strerror(errno));

  kivo::Ftp& ftp = session.ftp();
  ftp.put_Passive(!options.active);
  ftp.put_Type(options.ascii ? kivo::ftpAscii : kivo::ftpImage);
  ftp.put_WalkTree(true);
  ftp.put_Parallel(options.parallel.value_or(1));
  ftp.put_Retries(options.retry.value_or(kDefaultRetries));
  ftp.put_RetryDelay(options.retryDelay.value_or(kDefaultRetryDelay));
  ftp.put_ZeroCopy(options.zeroCopy);
  // The listing that found the files gave their sizes: no SIZE per file.
  ftp.put_SizeFromListing(true);
  if (options.maxDepth) ftp.put_MaxTreeDepth(*options.maxDepth);
  if (options.maxEntries) ftp.put_MaxTreeEntries(*options.maxEntries);
  // An upload names the local file, whose size is the truth; a download counts what arrived.
  auto fileSize = [download](const std::string& name, int64_t moved) {
    return download ? moved : localFileSize(name, moved);
  };
  // Downloads below the URL's directory are reported as the server names them in full; they
  // are shown relative to that directory.
  std::string remoteDirectory;
  if (download) {
    if (auto status = session.printDirectory(&remoteDirectory); kivo::failed(status)) return status;
  }
  if (!remoteDirectory.empty() && remoteDirectory.back() != '/') remoteDirectory += '/';
  MultiFileReport report(
      ftp, download ? "get" : "put", fileSize, remoteDirectory,
      {out, options.quiet, options.json, showsProgressBar(options) ? &std::cerr : nullptr});
  const kivo::Status status = session.run(Stage::Transfer, "", [&](kivo::Ftp& f) {
    return download ? f.MGet(source, destination, report.transferredArgument(),
                             report.failuresArgument())
                    : f.MPut(source, "", report.transferredArgument(), report.failuresArgument());
  });
  // Every binary upload is checked against what the server lists, unless asked not to.
  kivo::Status checked = kivo::kOk;
  if (!kivo::failed(status) && !download && !options.ascii && !options.noVerify)
    checked = checkUploads(session, report);
  const MultiFileTotals totals = report.finish();
  // Ctrl-C in the shell: the file in flight failed as aborted, the rest did not start.
  if (session.interrupted())
    return session.refuse(Stage::Transfer, "", kivo::makeError(kivo::mrAbort),
                          "interrupted: " + std::to_string(totals.transferred) + " transferred");
  if (kivo::failed(status)) return status;
  if (kivo::failed(checked)) return checked;
  if (totals.failed > 0)
    return session.refuse(Stage::Transfer, "", kLocalProblem,
                          fileCount(totals.failed) + " failed, " +
                              std::to_string(totals.transferred) + " transferred",
                          kExitSomeFiles);
  // A pattern that matched nothing is a failure of its own: the files it named are not there.
  if (!totals.unmatched.empty())
    return session.refuse(Stage::Command, joinedNames(totals.unmatched), kLocalProblem,
                          "nothing matches on the server", kExitRemote);
  return kivo::kOk;
}

} // namespace kivoftp
