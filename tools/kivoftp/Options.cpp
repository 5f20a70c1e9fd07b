// kivoftp's command line: options, the command word and its arguments.
#include "Options.h"

#include "CommandTable.h"
#include "ExitCodes.h"

#include <kivoftp/Constants.h>
#include <kivoftp/Ftp.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string_view>

namespace kivoftp {
namespace {

Parsed<int32_t> parseNumber(const std::string& option, const std::string& text, int32_t low,
                            int32_t high) {
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return Parsed<int32_t>::failure(option + " needs a number from " + std::to_string(low) +
                                    " to " + std::to_string(high) + ", not '" + text + "'");
  return value;
}

} // namespace

Parsed<int64_t> parseRate(const std::string& text) {
  const auto refused = [&] {
    return Parsed<int64_t>::failure("--limit-rate needs bytes per second above 0 (suffixes K, "
                                    "M, G), not '" +
                                    text + "'");
  };
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || value <= 0) return refused();
  int shift = 0;
  if (stop != end) {
    if (stop + 1 != end) return refused();
    switch (*stop) {
    case 'K':
    case 'k':
      shift = 10;
      break;
    case 'M':
    case 'm':
      shift = 20;
      break;
    case 'G':
    case 'g':
      shift = 30;
      break;
    default:
      return refused();
    }
  }
  if (value > (INT64_MAX >> shift)) return refused();
  return value << shift;
}

namespace {

// The short options and their long forms.
const std::string& longForm(const std::string& argument) {
  static const std::map<std::string, std::string> shortForms = {
      {"-o", "--output"},  {"-d", "--destination"}, {"-C", "--local-dir"},
      {"-p", "--parents"}, {"-k", "--keep-going"},  {"-h", "--help"}};
  const auto found = shortForms.find(argument);
  return found == shortForms.end() ? argument : found->second;
}

Parsed<int32_t> parseTlsMode(const std::string& text) {
  for (const TlsMode& mode : kTlsModes)
    if (text == mode.name) return mode.authentication;
  std::string names;
  for (const TlsMode& mode : kTlsModes)
    names += std::string(names.empty() ? "" : ", ") + mode.name;
  return Parsed<int32_t>::failure("--tls needs one of " + names + ", not '" + text + "'");
}

using ValueSetter = std::function<std::string(Options&, const std::string& value)>;

// Options that take a value; each setter returns "" or the reason the value is refused.
const std::map<std::string, ValueSetter>& valueOptions() {
  static const std::map<std::string, ValueSetter> table = {
      {"--user",
       [](Options& o, const std::string& v) {
         o.user = v;
         return std::string();
       }},
      {"--password-file",
       [](Options& o, const std::string& v) {
         o.passwordFile = v;
         return std::string();
       }},
      {"--port",
       [](Options& o, const std::string& v) {
         auto port = parseNumber("--port", v, 1, 65535);
         if (port) o.port = *port;
         return port.error();
       }},
      {"--timeout",
       [](Options& o, const std::string& v) {
         auto timeout = parseNumber("--timeout", v, 0, INT32_MAX);
         if (timeout) o.timeoutMs = *timeout;
         return timeout.error();
       }},
      {"--proxy",
       [](Options& o, const std::string& v) {
         auto proxy = parseProxyUrl(v);
         if (proxy) o.proxy = *proxy;
         return proxy.error();
       }},
      {"--code-page",
       [](Options& o, const std::string& v) {
         o.codePage = v;
         return std::string();
       }},
      {"--trace-file",
       [](Options& o, const std::string& v) {
         o.traceFile = v;
         o.trace = true;
         return std::string();
       }},
      {"--output",
       [](Options& o, const std::string& v) {
         o.output = v;
         return std::string();
       }},
      {"--destination",
       [](Options& o, const std::string& v) {
         o.destination = v;
         return std::string();
       }},
      {"--local-dir",
       [](Options& o, const std::string& v) {
         o.localDir = v;
         return std::string();
       }},
      {"--tls",
       [](Options& o, const std::string& v) {
         auto mode = parseTlsMode(v);
         if (mode) o.tls = *mode;
         return mode.error();
       }},
      {"--ca-file",
       [](Options& o, const std::string& v) {
         o.caFile = v;
         return std::string();
       }},
      {"--cert",
       [](Options& o, const std::string& v) {
         o.certFile = v;
         return std::string();
       }},
      {"--key",
       [](Options& o, const std::string& v) {
         o.keyFile = v;
         return std::string();
       }},
      {"--parallel",
       [](Options& o, const std::string& v) {
         auto files = parseNumber("--parallel", v, 1, kivo::Ftp::kMaxParallel);
         if (files) o.parallel = *files;
         return files.error();
       }},
      {"--max-depth",
       [](Options& o, const std::string& v) {
         auto levels = parseNumber("--max-depth", v, 1, INT32_MAX);
         if (levels) o.maxDepth = *levels;
         return levels.error();
       }},
      {"--include",
       [](Options& o, const std::string& v) {
         o.filters.push_back({true, v});
         return v.empty() ? std::string("--include needs a pattern") : std::string();
       }},
      {"--exclude",
       [](Options& o, const std::string& v) {
         o.filters.push_back({false, v});
         return v.empty() ? std::string("--exclude needs a pattern") : std::string();
       }},
      {"--retry",
       [](Options& o, const std::string& v) {
         auto count = parseNumber("--retry", v, 0, 100);
         if (count) o.retry = *count;
         return count.error();
       }},
      {"--retry-delay",
       [](Options& o, const std::string& v) {
         auto delay = parseNumber("--retry-delay", v, 0, 600000);
         if (delay) o.retryDelay = *delay;
         return delay.error();
       }},
      {"--max-entries",
       [](Options& o, const std::string& v) {
         auto entries = parseNumber("--max-entries", v, 1, INT32_MAX);
         if (entries) o.maxEntries = *entries;
         return entries.error();
       }},
      {"--limit-rate",
       [](Options& o, const std::string& v) {
         auto rate = parseRate(v);
         if (rate) o.limitRate = *rate;
         return rate.error();
       }},
  };
  return table;
}

const std::map<std::string, bool Options::*>& flagOptions() {
  static const std::map<std::string, bool Options::*> table = {
      {"--netrc", &Options::netrc},
      {"--trace", &Options::trace},
      {"--zero-copy", &Options::zeroCopy},
      {"--quiet", &Options::quiet},
      {"--help", &Options::help},
      {"--version", &Options::version},
      {"--json", &Options::json},
      {"--parents", &Options::parents},
      {"--keep-going", &Options::keepGoing},
      {"--active", &Options::active},
      {"--ascii", &Options::ascii},
      {"--binary", &Options::binary},
      {"--zip", &Options::zip},
      {"--progress", &Options::progress},
      {"--no-progress", &Options::noProgress},
      {"--raw", &Options::raw},
      {"--resume", &Options::resume},
      {"--append", &Options::append},
      {"--unique", &Options::unique},
      {"--insecure", &Options::insecure},
      {"--no-features", &Options::noFeatures},
      {"--verify", &Options::verify},
      {"--no-verify", &Options::noVerify},
      {"--dry-run", &Options::dryRun},
      {"--delete", &Options::deleteExtra},
      {"--delete-empty-source", &Options::deleteEmptySource},
      {"--checksum", &Options::checksum},
      {"--size-only", &Options::sizeOnly},
  };
  return table;
}

// The first line of a command's usage: a message is one line, and the description that the
// usage text puts on a line of its own belongs to --help.
std::string synopsis(std::string_view usage) {
  std::string line(usage.substr(0, usage.find('\n')));
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
  return line;
}

bool isOneOf(const std::string& command, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (command == name) return true;
  return false;
}

} // namespace

std::string checkCombinations(const std::string& command, const Options& o) {
  if (int(o.ascii) + int(o.binary) + int(o.zip) > 1)
    return "--ascii, --binary and --zip exclude each other";
  if (o.zip && command != "get" && command != "put") return "--zip belongs to get and put";
  if (o.zip && (o.resume || o.append))
    return "--zip packs the whole source anew and excludes --resume and --append";
  if (o.zip && o.output == "-") return "get --zip extracts into a directory, not to stdout";
  if (o.progress && o.noProgress) return "--progress and --no-progress exclude each other";
  if (o.raw && command != "ls") return "--raw belongs to ls";
  if (o.output && command != "get") return "-o belongs to get";
  if (o.resume && command != "get" && command != "put") return "--resume belongs to get and put";
  if ((o.append || o.unique) && command != "put") return "--append and --unique belong to put";
  if (int(o.resume) + int(o.append) + int(o.unique) > 1)
    return "--resume, --append and --unique exclude each other";
  if (o.resume && o.ascii) return "--resume counts bytes and needs a binary transfer";
  if (o.resume && o.output == "-") return "--resume needs a local file, not stdout";
  if (o.verify && command != "get" && command != "put") return "--verify belongs to get and put";
  if (o.verify && (o.ascii || o.zip))
    return "--verify compares the bytes of one file and needs a plain binary transfer";
  if (o.verify && o.output == "-") return "--verify needs a local file, not stdout";
  if (o.verify && (o.append || o.unique))
    return "--verify compares with the remote file of the same content: not with --append or "
           "--unique";
  if (o.noVerify && command != "put" && command != "mput")
    return "--no-verify belongs to put and mput";
  if (o.noVerify && o.verify) return "--verify and --no-verify exclude each other";
  if (o.destination && command != "mget") return "-d belongs to mget";
  if (o.localDir && command != "mput") return "-C belongs to mput";
  if (o.parallel && !isOneOf(command, {"mget", "mput", "sync"}))
    return "--parallel belongs to mget, mput and sync";
  if ((o.maxDepth || o.maxEntries) && !isOneOf(command, {"mget", "mput", "sync"}))
    return "--max-depth and --max-entries belong to mget, mput and sync";
  if ((o.dryRun || o.deleteExtra || o.deleteEmptySource || o.checksum || o.sizeOnly ||
       !o.filters.empty()) &&
      command != "sync")
    return "--dry-run, --delete, --delete-empty-source, --checksum, --size-only, --include and "
           "--exclude belong to sync";
  if (o.checksum && o.sizeOnly) return "--checksum and --size-only exclude each other";
  if (o.deleteEmptySource && !o.deleteExtra) return "--delete-empty-source belongs to --delete";
  if ((o.retry || o.retryDelay) && !isOneOf(command, {"get", "put", "mget", "mput", "sync"}))
    return "--retry and --retry-delay belong to get, put, mget, mput and sync";
  if (command == "sync" && (o.ascii || o.binary))
    return "sync compares and moves the bytes as they are: no --ascii or --binary";
  if ((command == "mget" || command == "mput") && o.timeoutMs == 0)
    return command + " runs on the blocking engine: give --timeout a value other than 0";
  if (o.parents && command != "mkdir") return "-p belongs to mkdir";
  if (o.keepGoing && command != "shell") return "-k belongs to shell";
  if (o.json && !isOneOf(command, {"ls", "get", "put", "mget", "mput", "sync"}))
    return "--json belongs to ls, get, put, mget, mput and sync";
  if (o.json && o.raw) return "--json and --raw exclude each other";
  if (o.keyFile && !o.certFile) return "--key belongs to --cert";
  return "";
}

const std::vector<TlsMode> kTlsModes = {
    {"none", kivo::atNone, "no TLS (the default for ftp://)"},
    {"explicit", kivo::atExplicitNormal, "AUTH TLS, then protected data connections"},
    {"explicit-control", kivo::atExplicitControl, "AUTH TLS, data connections in the clear"},
    {"implicit", kivo::atImplicitNormal, "TLS from the first byte, protected data (ftps://)"},
    {"implicit-control", kivo::atImplicitControl, "TLS from the first byte, clear data"},
    {"data", kivo::atSecureData, "control connection in the clear, protected data"},
    {"ccc", kivo::atImplicitLogin, "as implicit, then CCC: commands in the clear after login"},
};

Parsed<Invocation> parseCommandLine(const std::vector<std::string>& arguments) {
  Invocation invocation;
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = optionsEnded ? arguments[i] : longForm(arguments[i]);
    if (optionsEnded || argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
      if (argument == "--" && !optionsEnded) {
        optionsEnded = true;
        continue;
      }
      words.push_back(argument);
      continue;
    }
    auto equals = argument.find('=');
    std::string name = argument.substr(0, equals);
    if (auto flag = flagOptions().find(name); flag != flagOptions().end()) {
      if (equals != std::string::npos) return Parsed<Invocation>::failure(name + " takes no value");
      invocation.options.*(flag->second) = true;
      continue;
    }
    auto option = valueOptions().find(name);
    if (option == valueOptions().end())
      return Parsed<Invocation>::failure("unknown option " + name);
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      return Parsed<Invocation>::failure(name + " needs a value");
    }
    if (std::string refused = option->second(invocation.options, value); !refused.empty())
      return Parsed<Invocation>::failure(refused);
  }
  if (invocation.options.help || invocation.options.version) return invocation;
  if (words.empty()) return Parsed<Invocation>::failure("no command given");
  invocation.command = words.front();
  invocation.arguments.assign(words.begin() + 1, words.end());
  const CommandSpec* shape = findCommand(invocation.command);
  if (shape == nullptr)
    return Parsed<Invocation>::failure("unknown command '" + invocation.command + "'");
  size_t count = invocation.arguments.size();
  if (count < shape->minArguments || count > shape->maxArguments)
    return Parsed<Invocation>::failure("usage: kivoftp [options] " + synopsis(shape->usage));
  if (std::string refused = checkCombinations(invocation.command, invocation.options);
      !refused.empty())
    return Parsed<Invocation>::failure(refused);
  return invocation;
}

std::string usageText() {
  std::string text = "usage: kivoftp [options] COMMAND URL [ARGUMENTS]\n\ncommands:\n";
  for (const CommandSpec& spec : commandTable())
    text += "  " + std::string(spec.usage) + "\n";
  text += R"(
URL: ftp://[USER[:PASS]@]HOST[:PORT]/[PATH]  (percent-encoded; the command runs in the
     directory of PATH; for get and put the last part names the file, for put a URL ending
     in "/" a directory; rm, mkdir, rmdir and mv take the target from PATH when given no
     names)

options:
  --user NAME              user name (default: the URL's, else from --netrc, else anonymous)
  --password-file FILE     read the password from the first line of FILE (- = stdin)
  --netrc                  take login and password for the host from ~/.netrc (or $NETRC)
  --port N                 server port (default: the URL's, else 21)
  --timeout MS             time-out of every command in milliseconds (default 30000);
                           0 runs the event-driven engine
  --proxy TYPE://[USER[:PASS]@]HOST:PORT
                           TYPE: socks4 socks4a socks5 site userlogin user open pipe
  --code-page NAME         character set of names on the wire (any iconv name)
  --trace                  control connection traffic on stderr, passwords masked
  --trace-file FILE        the same traffic appended to FILE (never through a symbolic link)
  --active                 data connections by PORT (the server connects to us)
  --no-features            ask no FEAT after the login: names in --code-page, ls and mget
                           by LIST even where the server offers MLSD
  --parallel N             mget, mput, sync: N files at once over N extra sessions (4 is typical)
  --limit-rate RATE        at most RATE bytes per second over all data connections of the
                           run, the extra sessions of --parallel included (suffixes K, M, G:
                           KiB, MiB, GiB per second)
  --zero-copy              get, put, mput: move the bytes between the local file and a data
                           connection in the clear inside the kernel (splice, sendfile)
  --max-depth N            mget, mput: a tree deeper than N levels fails the call (default 64);
                           sync: only the first N levels take part (1: the root's files)
  --max-entries N          mget, mput: a tree of more than N entries fails the call (default
                           1000000)
  --retry N                get, put, mget, mput, sync: try a transient failure again N times
                           (default 3; 0: never): 421, 425, 426, 450, 451, a reset, cut or
                           timed-out connection; the session logs in again when it was lost
  --retry-delay MS         the first retry's wait (default 1000), doubled for each further
                           one, with a random part of up to half of it
  --delete                 sync: delete what the source lacks from the target (files, then
                           emptied directories; not when the source is empty, nor when a copy
                           failed)
  --delete-empty-source    sync --delete: also when the source directory is empty
  --dry-run                sync: print what would be done, do nothing
  --checksum               sync: compare files of the same size by HASH or XCRC
  --size-only              sync: compare sizes only, not times
  --include GLOB, --exclude GLOB
                           sync: take or leave paths (relative to the roots) that match; the
                           first match decides; * and ? stop at "/", ** does not; a leading
                           "/" anchors at the root; DIR/ and DIR/** name directories
  --ascii | --binary       transfer type (default: binary for get and put, ascii for ls);
                           --ascii writes local line ends (LF) and sends CR LF
  --zip                    put: upload FILE, or a whole directory, as one zip archive (the
                           remote name gets ".zip"); get: download a .zip and extract it into
                           the current directory, or into -o DIR
  --progress | --no-progress
                           a progress bar on stderr (default: when stderr is a terminal)
  --verify                 get, put: compare the file with the server's copy afterwards (SIZE,
                           and HASH or XCRC where the server offers one)
  --no-verify              put, mput: skip the size check that follows every binary upload
                           (put: SIZE; mput: one listing of each directory written to)
  --json                   ls: one JSON object per entry; get, put, mget, mput: one per file
                           and a summary; sync: one per action and a summary
  -o, --output PATH        get: where the file goes (DIR/: inside DIR; -: stdout)
  -d, --destination DIR    mget: where the files go (made when missing)
  -C, --local-dir DIR      mput: where the patterns are looked up
  -p, --parents            mkdir: make missing parent directories, existing ones are fine
  -k, --keep-going         shell: go on after a failed command read from a pipe
  --quiet                  print only what the command asks for
  --tls MODE               TLS (MODE below; ftps:// URLs mean implicit on port 990)
  --insecure               accept any server certificate (no name, date, root or signature check)
  --ca-file FILE           trust the certificates in FILE (PEM) instead of the system's
  --cert FILE              client certificate (PEM) for servers that ask for one
  --key FILE               its private key (PEM; default: in the --cert file)
  --version                the version
  -h, --help               this text

TLS modes:
)";
  for (const TlsMode& mode : kTlsModes) {
    std::string name = mode.name;
    text += "  " + name + std::string(name.size() < 19 ? 19 - name.size() : 1, ' ') + mode.meaning +
            "\n";
  }
  text += R"(
exit status:
)";
  for (const ExitCodeDoc& doc : exitCodeDocs()) {
    const std::string code = std::to_string(doc.code);
    text +=
        "  " + std::string(3 - code.size(), ' ') + code + "  " + std::string(doc.meaning) + "\n";
  }
  return text;
}

std::vector<std::string> optionNames() {
  std::vector<std::string> names;
  for (const auto& option : valueOptions())
    names.push_back(option.first);
  for (const auto& flag : flagOptions())
    names.push_back(flag.first);
  return names;
}

std::string versionText() {
  return std::string("kivoftp ") + KIVO_VERSION + "\n";
}

} // namespace kivoftp
