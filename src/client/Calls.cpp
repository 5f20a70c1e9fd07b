/*
 * Carries out the client calls as coroutines over one Session. Apart from connect and close, the
 * calls here refuse to run until connect has set loggedIn; they then drive the Ftp object through
 * Step and turn its Status into a Result. Plain commands such as SIZE go through exchange, which
 * gives back the server's reply, refusals included, for the caller to judge. The session keeps
 * what is settled for this login (binarySent, factsChosen), and TransferScope marks in it the
 * transfer that is running.
 */
#include "client/Calls.h"

#include "client/Entries.h"
#include "client/Replies.h"
#include "common/Secret.h"

#include <kivoftp/ListEntries.h>
#include <kivoftp/Strings.h>
#include <kivoftp/Variant.h>

#include <algorithm>
#include <system_error>

namespace kivo::client {

namespace {

using Impl = Session;

// A restart offset in the two halves the Ftp object takes.
int32_t lowHalf(int64_t offset) {
  // Keeps the low 31 bits, so this half is never negative: an offset of 3000000000 gives 852516352
  // here and 1 in highHalf, and 1 * 2^31 + 852516352 is the offset again.
  return static_cast<int32_t>(offset & 0x7FFFFFFF);
}
int32_t highHalf(int64_t offset) {
  return static_cast<int32_t>(offset >> 31);
}

// A port set in the options wins; 0 counts as unset and picks the standard port for the TLS mode.
uint16_t portOf(const ClientOptions& options) {
  if (options.port != 0) return options.port;
  return options.tls == Tls::Implicit ? 990 : 21;
}

// Failures a later attempt may not meet: the connection, not the server's answer.
bool transient(const Error& e) {
  // 421 is the server closing the control connection, so it is retried whatever status code came
  // with it.
  if (e.replyCode == 421) return true;
  switch (e.code()) {
  case mrConnectionRefused:
  case mrTimeout:
  case mrConnectionReset:
  case mrConnectionAborted:
  case mrNetworkDown:
  case mrNetworkUnreachable:
  case mrNetworkReset:
  case mrHostUnreachable:
  case mrTryAgain:
  case mrNotConnected:
    return true;
  default:
    return false;
  }
}

Error notConnected(const Impl& s, std::string_view path) {
  return s.refusal(mrNotConnected, "not connected: call connect first", path);
}

// What a call reports of the running transfer while it lives.
class TransferScope {
public:
  // Stores the address of options, so they must outlive the scope; get and put pass their own
  // parameter, which lives in the coroutine frame.
  TransferScope(Impl& s, const TransferOptions& options) : s_(s) {
    s_.transfer = &options;
    s_.transferring = true;
    s_.transferred = 0;
    s_.transferStart = std::chrono::steady_clock::now();
  }
  // Runs however the call ends, so no pointer to dead options stays behind. The count in
  // transferred is left as it is.
  ~TransferScope() {
    s_.transfer = nullptr;
    s_.transferring = false;
  }
  TransferScope(const TransferScope&) = delete;
  TransferScope& operator=(const TransferScope&) = delete;

private:
  Impl& s_;
};

// The reply a Command step received: its result, else the last reply the events showed.
std::optional<Reply> replyOf(const Impl& s, const Variant& result) {
  // A result that does not parse as a reply counts as none, and the session's last reply is tried
  // instead.
  if (const std::string* text = result.stringTarget())
    if (std::optional<Reply> reply = parseReply(*text)) return reply;
  return parseReply(s.lastReply);
}

// A reply that is not the one a call wanted, as a failure.
Error refusedBy(const Impl& s, const Reply& reply, std::string_view path) {
  Error e = s.refusal(mrProtocol, reply.text, path);
  e.replyCode = reply.code;
  e.replyText = reply.text;
  return e;
}

// Sends one command; the reply (a refusal too), or the failure of the step.
Task<Result<Reply>> exchange(Impl& s, bool blocking, std::string line, std::string path) {
  // The step's lambda refers to line and result, so both must live in this frame while the
  // coroutine is suspended; that is why line is taken by value.
  Variant result{std::string()};
  const Status status = co_await Step(s, blocking, [&] { return s.ftp.Command(line, &result); });
  const std::optional<Reply> reply = replyOf(s, result);
  // mrProtocol together with a parsed reply means the server did answer, if only to refuse. Such a
  // 550 comes back as a successful Result, so callers must look at the code.
  if (failed(status) && !(errorCode(status) == mrProtocol && reply))
    co_return s.error(status, path);
  if (reply) co_return *reply;
  // Names the verb alone: for "SIZE a.txt" the text is "no reply to SIZE".
  co_return s.refusal(mrProtocol, "no reply to " + line.substr(0, line.find(' ')), path);
}

// SIZE answers in binary mode only on some servers (vsftpd): "TYPE I" once per login.
Task<Result<void>> binaryMode(Impl& s, bool blocking) {
  if (s.binarySent) co_return Result<void>{};
  Result<Reply> reply = co_await exchange(s, blocking, "TYPE I", "");
  if (!reply) co_return reply.error();
  // Any other answer is no error here; the flag stays unset, so the next size call sends the
  // command again.
  s.binarySent = reply->code == 200;
  co_return Result<void>{};
}

// A pattern as one item of MGet's or MPut's source list.
std::optional<std::string> sourceItem(std::string_view pattern) {
  // A space would split the pattern into two items, so my file*.txt is wrapped in double quotes. A
  // quote inside the pattern would end such an item early, hence nullopt for it.
  if (pattern.find('"') != std::string_view::npos) return std::nullopt;
  if (pattern.find(' ') == std::string_view::npos) return std::string(pattern);
  return "\"" + std::string(pattern) + "\"";
}

Batch batchOf(const Strings& moved, const Strings& failures) {
  Batch batch;
  batch.moved.assign(moved.begin(), moved.end());
  batch.failed.assign(failures.begin(), failures.end());
  return batch;
}

} // namespace

Task<Result<void>> connect(Impl& s, bool blocking) {
  // The settings are applied once, before the first attempt, and a failure here is not retried.
  if (const Status status = s.configure(); failed(status)) co_return s.error(status, "");
  const int attempts = std::max(1, s.options.retry.attempts);
  const uint16_t port = portOf(s.options);
  for (int attempt = 1;; ++attempt) {
    const Status status = co_await Step(s, blocking, [&] {
      // This copy of the password lasts for the Login call alone and is made anew for each
      // attempt.
      const SecretText password(s.options.password.view());
      return s.ftp.Login(s.options.host, s.options.user, password.str(), "", port);
    });
    if (!failed(status)) break;
    Error failure = s.error(status, "");
    // With attempts at 3, transient failures of the first and second try pause and go round again,
    // and the third is returned. A failure that is not transient ends the loop at once.
    if (attempt >= attempts || !transient(failure)) co_return failure;
    co_await Pause(*s.loop, blocking, s.options.retry.delay);
  }
  s.loggedIn = true;
  // Both flags record what this login has told the server. Kept from an earlier login, they would
  // make size and list skip commands that the new one still needs.
  s.binarySent = false;
  s.factsChosen = false;
  co_return Result<void>{};
}

Task<Result<void>> close(Impl& s, bool blocking) {
  if (!s.loggedIn) co_return Result<void>{};
  const Status status = co_await Step(s, blocking, [&] { return s.ftp.Logout(); });
  // Cleared before the status is looked at: even after a failed logout the session counts as
  // logged out, and a second close succeeds without sending anything.
  s.loggedIn = false;
  if (failed(status)) co_return s.error(status, "");
  co_return Result<void>{};
}

Task<Result<std::vector<Entry>>> list(Impl& s, bool blocking, std::string path) {
  if (!s.loggedIn) co_return notConnected(s, path);
  bool machine = false;
  s.ftp.HasFeature("MLSD", &machine);
  if (machine && !s.factsChosen) {
    // The mode and owner are facts a server may leave out unless asked (pyftpdlib does).
    Result<Reply> chosen = co_await exchange(
        s, blocking, "OPTS MLST type;size;modify;UNIX.mode;UNIX.owner;UNIX.uid;", path);
    if (!chosen) co_return chosen.error();
    // Set whatever code the server answered: a refused OPTS does not stop the listing, which then
    // carries the facts the server sends by itself.
    s.factsChosen = true;
  }
  const Status status = co_await Step(
      s, blocking, [&] { return machine ? s.ftp.MachineList(path) : s.ftp.List(path); });
  if (failed(status)) co_return s.error(status, path);
  std::shared_ptr<ListEntries> listing;
  s.ftp.get_Listing(&listing);
  // No listing object means an empty result for the caller, not a failure.
  if (!listing) co_return std::vector<Entry>{};
  co_return entriesOf(*listing,
                      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

Task<Result<int64_t>> get(Impl& s, bool blocking, std::string remote, Target target,
                          TransferOptions options, bool resume) {
  if (!s.loggedIn) co_return notConnected(s, remote);
  if (options.stop.stop_requested())
    co_return s.refusal(mrAbort, "stopped before the transfer started", remote);
  int64_t offset = 0;
  const std::string local = target.path.string();
  Variant result;
  std::shared_ptr<SinkStream> stream;
  // A sink wins over a path. Resuming applies to files alone, so with a sink the offset stays 0.
  if (!target.sink) {
    if (local.empty()) co_return s.refusal(mrInvalidParam2, "no local file named", remote);
    if (resume) {
      const Status checked =
          co_await Step(s, blocking, [&] { return s.ftp.CheckResume(remote, local, &offset); });
      if (failed(checked)) co_return s.error(checked, remote);
    }
    result = Variant(local);
  } else {
    // Held here as well as in result, so that refused() can be asked after the transfer.
    stream = std::make_shared<SinkStream>(std::move(target.sink));
    result = Variant(ObjectPtr(stream));
  }
  // Set up after CheckResume, so that step is not part of the transfer's state. scope is declared
  // before abort, so abort is destroyed first, while the session still points at the options.
  TransferScope scope(s, options);
  AbortOnStop abort(s, options.stop);
  const Status status = co_await Step(s, blocking, [&] {
    return s.ftp.Retrieve(remote, &result, lowHalf(offset), highHalf(offset));
  });
  // Asked before the status: a throwing sink makes Write return mrFile, and the general branch
  // below would then name a local path that is empty for a sink.
  if (stream && stream->refused())
    co_return s.refusal(mrFile, "the sink refused the downloaded bytes", remote);
  if (failed(status)) co_return s.error(status, errorCode(status) == mrFile ? local : remote);
  co_return s.transferred;
}

Task<Result<int64_t>> put(Impl& s, bool blocking, std::filesystem::path local, std::string remote,
                          TransferOptions options, bool resume, std::shared_ptr<Spool> spool) {
  if (!s.loggedIn) co_return notConnected(s, remote);
  const std::string source = local.string();
  std::error_code ec;
  // The Ftp object takes a short text that names no file as the bytes to upload: only an
  // existing regular file goes there by name.
  if (!std::filesystem::is_regular_file(local, ec))
    co_return s.refusal(mrFile, "no such local file", source);
  if (source.size() > 256) co_return s.refusal(mrFile, "local path longer than 256 bytes", source);
  if (options.stop.stop_requested())
    co_return s.refusal(mrAbort, "stopped before the transfer started", remote);
  int64_t offset = 0;
  if (resume) {
    const Status checked = co_await Step(
        s, blocking, [&] { return s.ftp.CheckResume(remote, source, &offset, true); });
    if (failed(checked)) co_return s.error(checked, remote);
  }
  const Variant data{source};
  TransferScope scope(s, options);
  AbortOnStop abort(s, options.stop);
  const Status status = co_await Step(
      s, blocking, [&] { return s.ftp.Store(remote, data, lowHalf(offset), highHalf(offset)); });
  // Gives up this frame's share of the temporary file once the upload is over; if it was the last,
  // the file is deleted before the caller has the result.
  spool.reset();
  if (failed(status)) co_return s.error(status, errorCode(status) == mrFile ? source : remote);
  co_return s.transferred;
}

Task<Result<void>> mkdirs(Impl& s, bool blocking, std::string path) {
  if (!s.loggedIn) co_return notConnected(s, path);
  // Creates level by level: "/a//b" asks for /a and then /a/b, skipping the empty part. Only the
  // last status counts, because a parent that exists already may be refused too. An empty path or
  // "/" sends nothing and succeeds.
  std::string prefix = path.starts_with('/') ? "/" : "";
  Status last = 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      if (!prefix.empty() && prefix.back() != '/') prefix += '/';
      prefix += path.substr(start, end - start);
      last = co_await Step(s, blocking, [&] { return s.ftp.MakeDirectory(prefix); });
    }
    start = end + 1;
  }
  if (!failed(last)) co_return Result<void>{};
  // Refused: fine when the directory is there already, which a change into it shows.
  const Error failure = s.error(last, path);
  // The failure is built before these commands, so it tells of the refused creation and not of
  // their replies. Without a directory to return to, the change is not tried.
  Result<Reply> here = co_await exchange(s, blocking, "PWD", path);
  const std::optional<std::string> back = here ? directoryOfReply(*here) : std::nullopt;
  if (!back) co_return failure;
  Result<Reply> into = co_await exchange(s, blocking, "CWD " + path, path);
  if (!into || into->code != 250) co_return failure;
  // The test moved the session's working directory, so it has to be put back. If that fails the
  // call fails, although the directory exists, since relative paths would now start elsewhere.
  Result<Reply> returned = co_await exchange(s, blocking, "CWD " + *back, *back);
  if (!returned) co_return returned.error();
  if (returned->code != 250) co_return refusedBy(s, *returned, *back);
  co_return Result<void>{};
}

Task<Result<void>> remove(Impl& s, bool blocking, std::string path, bool directory) {
  if (!s.loggedIn) co_return notConnected(s, path);
  const Status status = co_await Step(
      s, blocking, [&] { return directory ? s.ftp.RemoveDirectory(path) : s.ftp.Delete(path); });
  if (failed(status)) co_return s.error(status, path);
  co_return Result<void>{};
}

Task<Result<void>> rename(Impl& s, bool blocking, std::string from, std::string to) {
  if (!s.loggedIn) co_return notConnected(s, from);
  const Status status = co_await Step(s, blocking, [&] { return s.ftp.Rename(from, to); });
  if (failed(status)) co_return s.error(status, from);
  co_return Result<void>{};
}

Task<Result<int64_t>> size(Impl& s, bool blocking, std::string path) {
  if (!s.loggedIn) co_return notConnected(s, path);
  if (Result<void> binary = co_await binaryMode(s, blocking); !binary) co_return binary.error();
  Result<Reply> reply = co_await exchange(s, blocking, "SIZE " + path, path);
  if (!reply) co_return reply.error();
  if (const std::optional<int64_t> bytes = sizeOfReply(*reply)) co_return *bytes;
  // A reply that yields no size, such as a 550, becomes an error carrying its code and text.
  co_return refusedBy(s, *reply, path);
}

Task<Result<std::chrono::sys_seconds>> modified(Impl& s, bool blocking, std::string path) {
  if (!s.loggedIn) co_return notConnected(s, path);
  Result<Reply> reply = co_await exchange(s, blocking, "MDTM " + path, path);
  if (!reply) co_return reply.error();
  if (const std::optional<std::chrono::sys_seconds> time = timeOfReply(*reply)) co_return *time;
  co_return refusedBy(s, *reply, path);
}

// A refusal is a result here, not an error: the caller has to read the reply's code.
Task<Result<Reply>> command(Impl& s, bool blocking, std::string line) {
  if (!s.loggedIn) co_return notConnected(s, "");
  co_return co_await exchange(s, blocking, std::move(line), "");
}

// The multi-file calls do their work within the call only in blocking operation: both forms
// run them so, the loop turning underneath (other coroutines go on meanwhile).
Task<Result<Batch>> mget(Impl& s, bool, std::string pattern, std::filesystem::path localDirectory) {
  if (!s.loggedIn) co_return notConnected(s, pattern);
  const std::optional<std::string> source = sourceItem(pattern);
  if (!source)
    co_return s.refusal(mrInvalidParam1, "a pattern may not hold a double quote", pattern);
  // The Variants share these lists with the Ftp object, so batchOf reads afterwards what MGet put
  // into them.
  const auto moved = std::make_shared<Strings>();
  const auto failures = std::make_shared<Strings>();
  const Variant movedList{ObjectPtr(moved)};
  const Variant failedList{ObjectPtr(failures)};
  const std::string destination = localDirectory.string();
  const Status status = co_await Step(
      s, true, [&] { return s.ftp.MGet(*source, destination, movedList, failedList); });
  if (failed(status)) co_return s.error(status, pattern);
  co_return batchOf(*moved, *failures);
}

Task<Result<Batch>> mput(Impl& s, bool, std::string pattern, std::string remoteDirectory) {
  if (!s.loggedIn) co_return notConnected(s, pattern);
  const std::optional<std::string> source = sourceItem(pattern);
  if (!source)
    co_return s.refusal(mrInvalidParam1, "a pattern may not hold a double quote", pattern);
  const auto moved = std::make_shared<Strings>();
  const auto failures = std::make_shared<Strings>();
  const Variant movedList{ObjectPtr(moved)};
  const Variant failedList{ObjectPtr(failures)};
  const Status status = co_await Step(
      s, true, [&] { return s.ftp.MPut(*source, remoteDirectory, movedList, failedList); });
  if (failed(status)) co_return s.error(status, pattern);
  co_return batchOf(*moved, *failures);
}

} // namespace kivo::client
