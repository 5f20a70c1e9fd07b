// The two forms of kivoftp's name commands.
#include "PathForms.h"

#include "ExitCodes.h"

#include <algorithm>
#include <charconv>

namespace kivoftp {

Parsed<TransferPlan> planNames(const FtpUrl& url, const std::vector<std::string>& names,
                               TargetKind kind) {
  TransferPlan plan;
  if (!names.empty()) {
    plan.directory = url.directory;
    plan.names = names;
    for (const std::string& name : names)
      if (name.empty())
        return Parsed<TransferPlan>::failure("an empty name names nothing", kExitUsage);
    return plan;
  }
  if (url.directory.empty() || url.directory == "/")
    return Parsed<TransferPlan>::failure("the URL names no path: add one, or give NAME...",
                                         kExitUsage);
  if (kind == TargetKind::File && url.namesDirectory)
    return Parsed<TransferPlan>::failure(
        "the URL ends in \"/\" and so names a directory, not a file", kExitUsage);
  plan.names = {url.directory};
  return plan;
}

Parsed<TransferPlan> planMove(const FtpUrl& url, const std::vector<std::string>& names) {
  TransferPlan plan;
  if (names.size() == 2) {
    plan.directory = url.directory;
    plan.names = names;
  } else {
    if (url.directory.empty() || url.directory == "/")
      return Parsed<TransferPlan>::failure(
          "the URL names nothing to rename: add its path, or give FROM and TO", kExitUsage);
    plan.names = {url.directory, names.at(0)};
  }
  for (const std::string& name : plan.names)
    if (name.empty())
      return Parsed<TransferPlan>::failure("an empty name names nothing", kExitUsage);
  return plan;
}

std::string shownPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || (!name.empty() && name.front() == '/')) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::vector<std::string> pathPrefixes(const std::string& path) {
  std::vector<std::string> prefixes;
  std::string prefix = !path.empty() && path.front() == '/' ? "/" : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) {
      if (!prefix.empty() && prefix.back() != '/') prefix += '/';
      prefix += path.substr(start, slash - start);
      prefixes.push_back(prefix);
    }
    start = slash + 1;
  }
  return prefixes;
}

std::optional<int64_t> sizeFromReply(const std::string& reply) {
  std::string_view text = reply;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  if (text.size() < 5 || text.size() > 4 + 18 || text.substr(0, 4) != "213 ") return std::nullopt;
  const std::string_view digits = text.substr(4);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int64_t size = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), size);
  return size;
}

std::string directoryFromReply(const std::string& reply) {
  const size_t open = reply.find('"');
  if (open == std::string::npos) return "";
  std::string directory;
  for (size_t i = open + 1; i < reply.size(); ++i) {
    if (reply[i] != '"') {
      if (reply[i] == '\r' || reply[i] == '\n') return "";
      directory.push_back(reply[i]);
    } else if (i + 1 < reply.size() && reply[i + 1] == '"') {
      directory.push_back('"');
      ++i;
    } else {
      return directory;
    }
  }
  return "";
}

} // namespace kivoftp
