// kivoftp sync: plan with the library's Sync, print or run the plan.
#include "SyncCommand.h"

#include "LocalFiles.h"
#include "SyncReport.h"
#include "TransferCommands.h"

#include <kivoftp/Constants.h>
#include <kivoftp/Sync.h>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace kivoftp {
namespace {

// Brings a remote directory tree and a local one into line, in either direction, leaving the
// comparing and copying to the library. The direction follows from which argument is the URL:
// first means download, second means upload. planSync settles it, prepares the local side and
// passes it on as the one word in the plan's names. syncCommand reads that word back, turns the
// command's options into the library's, has a plan made, and then either prints it or runs it
// through a SyncReport.
bool looksLikeUrl(const std::string& text) {
  std::string start = text.substr(0, 7);
  for (char& c : start)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return start.rfind("ftp://", 0) == 0 || start.rfind("ftps://", 0) == 0;
}

} // namespace

// A second URL gives the same result as none, arguments.size(), so callers need a single test for
// "not exactly one".
size_t syncUrlArgument(const std::vector<std::string>& arguments) {
  size_t found = arguments.size();
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (!looksLikeUrl(arguments[i])) continue;
    if (found != arguments.size()) return arguments.size();
    found = i;
  }
  return found;
}

// Expects exactly one URL among two arguments. With no URL found the index would not be 0, and the
// first argument would be taken as an upload's source.
Parsed<TransferPlan> planSync(const Invocation& invocation, const FtpUrl& url) {
  const size_t urlIndex = syncUrlArgument(invocation.arguments);
  const bool download = urlIndex == 0;
  const std::string local = invocation.arguments.at(download ? 1 : 0);
  if (local.empty())
    return Parsed<TransferPlan>::failure("sync needs a local directory", kExitUsage);
  if (download) {
    std::error_code error;
    // The error code keeps this from throwing and is not read; the isDirectory test below decides,
    // whether the directory was made now or was there before.
    std::filesystem::create_directories(local, error);
  }
  if (!isDirectory(local))
    return Parsed<TransferPlan>::failure("cannot use " + local + " as the local directory: " +
                                             (download ? "it cannot be made" : "no directory"),
                                         kExitLocal);
  TransferPlan job{"", url.directory, local, {download ? "download" : "upload"}};
  return job;
}

kivo::Status syncCommand(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                         std::ostream& out) {
  const Options& o = invocation.options;
  const bool download = job.names.front() == "download";
  kivo::Ftp& ftp = session.ftp();
  ftp.put_Passive(!o.active);
  ftp.put_Parallel(o.parallel.value_or(1));
  // Set only when the user gave a limit; otherwise the library's own stays in force.
  if (o.maxEntries) ftp.put_MaxTreeEntries(*o.maxEntries);

  kivo::SyncOptions options;
  options.direction = download ? kivo::syncDownload : kivo::syncUpload;
  options.remoteDirectory = job.remoteName;
  options.localDirectory = job.localPath;
  // --checksum takes precedence when --size-only is given as well.
  options.compare = o.checksum   ? kivo::syncChecksum
                    : o.sizeOnly ? kivo::syncSizeOnly
                                 : kivo::syncSizeAndTime;
  options.deleteExtra = o.deleteExtra;
  options.deleteEmptySource = o.deleteEmptySource;
  options.filters = o.filters;
  options.maxDepth = o.maxDepth.value_or(0);
  options.retries = o.retry.value_or(kDefaultRetries);
  options.retryDelay = o.retryDelay.value_or(kDefaultRetryDelay);

  kivo::Sync sync(ftp);
  kivo::SyncPlan plan;
  const std::string root = job.remoteName.empty() ? "the remote directory" : job.remoteName;
  kivo::Status status =
      session.run(Stage::Command, root, [&](kivo::Ftp&) { return sync.Plan(options, &plan); });
  // A refusal to plan at all keeps its status and reason but ends with the general failure code;
  // other failures return as session.run reported them.
  if (kivo::errorCode(status) == kivo::mrOperationRefused)
    return session.refuse(Stage::Command, root, status, session.failure().reason, kExitFailure);
  if (kivo::failed(status)) return status;

  SyncReport report(plan, out, std::cerr, o.quiet, o.json,
                    showsProgressBar(o) ? &std::cerr : nullptr);
  report.plan(o.dryRun);
  if (o.dryRun) {
    report.finish(true);
    return 0;
  }
  status = session.run(Stage::Transfer, "", [&](kivo::Ftp&) { return sync.Run(plan, &report); });
  // Called before the status is examined, so the summary is printed for a failed run too.
  const SyncTotals totals = report.finish(false);
  if (!kivo::failed(status)) return 0;
  // No single action failed, so the run as a whole did, and its own status says more than a count
  // of 0 would.
  if (totals.failed == 0) return status;
  const std::string last = session.failure().reason;
  return session.refuse(Stage::Transfer, "", kLocalProblem,
                        std::to_string(totals.failed) +
                            (totals.failed == 1 ? " action" : " actions") + " failed, " +
                            std::to_string(totals.transferred) + " transferred; the first: " + last,
                        kExitSomeFiles);
}

} // namespace kivoftp
