// kivoftp's mget and mput: many files, or a whole tree, in one call of the library.
#include "MultiFileCommands.h"

#include "MultiFileLines.h"
#include "MultiFileReport.h"
#include "TransferCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace kivoftp {
namespace {

int64_t localFileSize(const std::string& path, int64_t otherwise) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : otherwise;
}

std::string fileCount(int64_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

} // namespace

kivo::Status multiFileCommand(FtpSession& session, const Invocation& invocation,
                              const TransferPlan&, std::ostream& out) {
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
  if (!download && options.localDir && ::chdir(options.localDir->c_str()) != 0)
    return session.refuse(Stage::Local, "", kLocalProblem,
                          "cannot change to " + *options.localDir + ": " + std::strerror(errno));

  kivo::Ftp& ftp = session.ftp();
  ftp.put_Passive(!options.active);
  ftp.put_Type(options.ascii ? kivo::ftpAscii : kivo::ftpImage);
  ftp.put_WalkTree(true);
  ftp.put_Parallel(options.parallel.value_or(1));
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
  const MultiFileTotals totals = report.finish();
  if (kivo::failed(status)) return status;
  if (totals.failed > 0)
    return session.refuse(Stage::Transfer, "", kLocalProblem,
                          fileCount(totals.failed) + " failed, " +
                              std::to_string(totals.transferred) + " transferred",
                          kExitSomeFiles);
  return kivo::kOk;
}

} // namespace kivoftp
