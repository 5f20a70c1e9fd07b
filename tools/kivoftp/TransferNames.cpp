// Which remote and local names a download or an upload uses.
#include "TransferNames.h"

namespace kivoftp {

RemotePath splitRemotePath(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

Parsed<std::string> localNameFor(const std::string& remoteName) {
  if (remoteName.empty() || remoteName == "." || remoteName == ".." ||
      remoteName.find('/') != std::string::npos)
    return Parsed<std::string>::failure("refusing to save the remote name '" + remoteName +
                                        "' outside the current directory; name a file with -o");
  return remoteName;
}

Parsed<TransferPlan> planDownload(const FtpUrl& url, const std::optional<std::string>& output) {
  if (url.namesDirectory)
    return Parsed<TransferPlan>::failure("the URL names a directory, not a file");
  RemotePath remote = splitRemotePath(url.directory);
  if (output) {
    if (output->empty()) return Parsed<TransferPlan>::failure("-o needs a file name or -");
    return TransferPlan{remote.directory, remote.name, *output};
  }
  auto local = localNameFor(remote.name);
  if (!local) return Parsed<TransferPlan>::failure(local.error());
  return TransferPlan{remote.directory, remote.name, *local};
}

Parsed<TransferPlan> planUpload(const std::string& localPath, const FtpUrl& url) {
  if (url.namesDirectory) {
    std::string name = splitRemotePath(localPath).name;
    if (name.empty() || name == "." || name == "..")
      return Parsed<TransferPlan>::failure("'" + localPath + "' names no file to upload");
    return TransferPlan{url.directory, name, localPath};
  }
  RemotePath remote = splitRemotePath(url.directory);
  return TransferPlan{remote.directory, remote.name, localPath};
}

} // namespace kivoftp
