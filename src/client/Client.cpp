/*
 * Hands the Client calls to the matching coroutines in kivo::client. The plain methods go through
 * now, which runs the coroutine to its end on the session's loop; the Async ones go through later,
 * which gives the caller the coroutine itself. Both turn a moved-from Client, whose impl_ is null,
 * into an mrNotConnected failure. The session behind impl_ keeps its address when the Client is
 * moved, so a running coroutine's reference to it holds until the owning Client is destroyed.
 */
#include "client/Calls.h"
#include "client/Session.h"

#include <kivoftp/Client.h>

#include <istream>
#include <ostream>
#include <utility>

namespace kivo {

namespace {

// A blocking call: its coroutine never suspends, so it has ended when run first returns.
template <class T>
Result<T> now(Client::Impl* s, std::string_view path,
              const std::function<Task<Result<T>>(Client::Impl&)>& call) {
  // impl_ is null once the Client was moved from. The error is filled in by hand because refusal
  // needs a session to be called on.
  if (s == nullptr) {
    Error e;
    e.status = makeError(mrNotConnected);
    e.text = "this Client was moved from";
    e.path = std::string(path);
    return e;
  }
  return run(*s->loop, call(*s));
}

// A coroutine call that fails before it starts.
template <class T> Task<Result<T>> failing(Error e) {
  // Being a coroutine, this wraps an Error in a Task, so the caller of an Async method meets the
  // failure at co_await like any other.
  co_return e;
}

// A coroutine call: the call's own coroutine, or a failure when the Client was moved from (no
// frame of its own, so that a session's coroutines cost no more than the call's).
template <class T, class F>
Task<Result<T>> later(Client::Impl* s, std::string_view path, F&& call) {
  if (s == nullptr) {
    Error e;
    e.status = makeError(mrNotConnected);
    e.text = "this Client was moved from";
    e.path = std::string(path);
    return failing<T>(std::move(e));
  }
  // The call is made before later returns. The lambdas capture the Async method's parameters by
  // reference, which works because they are no coroutines themselves and the coroutine they start
  // takes its arguments by value. A lambda that awaited something itself would refer to parameters
  // already gone.
  return std::forward<F>(call)(*s);
}

constexpr int32_t kLogoutWaitMs = 3000;

} // namespace

ClientOptions ClientOptions::copy() const {
  // Written out field by field, the password through its own copy(). A field added to
  // ClientOptions must be added here too, or the copy silently gets that field's default.
  return {.host = host,
          .port = port,
          .user = user,
          .password = password.copy(),
          .tls = tls,
          .checks = checks,
          .caFile = caFile,
          .certificateFile = certificateFile,
          .keyFile = keyFile,
          .certificateCheck = certificateCheck,
          .data = data,
          .timeout = timeout,
          .greetingTimeout = greetingTimeout,
          .codePage = codePage,
          .features = features,
          .parallel = parallel,
          .retry = retry};
}

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Client::~Client() {
  // Nothing is left to end after a move, a close or a connect that failed.
  if (!impl_ || !impl_->loggedIn) return;
  if (impl_->waiting) {
    // A coroutine still waits on this session: nothing more may be sent on it.
    impl_->waiting = {};
    // waiting is emptied before this, so that nothing Abort sets off finds a coroutine there to
    // resume in a session about to go.
    impl_->ftp.Abort();
    return;
  }
  // Logout gets a timeout of its own, 3000 ms whatever the options chose, to limit how long a
  // silent server holds up the destructor. Its status is dropped, since a destructor cannot report
  // it; a caller who wants to know calls close first.
  impl_->ftp.put_TimeOut(kLogoutWaitMs);
  impl_->ftp.Logout();
}

// Leaves other with a null impl_, the state that now, later and the accessors test for.
Client::Client(Client&& other) noexcept = default;

Client& Client::operator=(Client&& other) noexcept {
  // Without this test a self-move would put the session into gone, leave impl_ null and log the
  // session out at the end of the block.
  if (this != &other) {
    // Takes over the old session, so its logout happens at the end of the block, after the new one
    // is in place.
    Client gone(std::move(*this));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Result<void> Client::connect() {
  return now<void>(impl_.get(), "", [](Impl& s) { return client::connect(s, true); });
}
Result<void> Client::close() {
  return now<void>(impl_.get(), "", [](Impl& s) { return client::close(s, true); });
}
Result<std::vector<Entry>> Client::list(std::string_view path) {
  return now<std::vector<Entry>>(impl_.get(), path,
                                 [&](Impl& s) { return client::list(s, true, std::string(path)); });
}
Result<int64_t> Client::get(std::string_view remote, const std::filesystem::path& local,
                            const TransferOptions& options) {
  return now<int64_t>(impl_.get(), remote, [&](Impl& s) {
    // The empty sink in the Target makes client::get write to the local path.
    return client::get(s, true, std::string(remote), {local, {}}, options, false);
  });
}
Result<int64_t> Client::get(std::string_view remote, std::ostream& out,
                            const TransferOptions& options) {
  return get(remote, client::streamSink(out), options);
}
Result<int64_t> Client::get(std::string_view remote, ByteSink sink,
                            const TransferOptions& options) {
  return now<int64_t>(impl_.get(), remote, [&](Impl& s) {
    // now calls the lambda once, so the sink may be moved out of the parameter. The path stays
    // empty, so an empty sink ends in a refusal and creates no file.
    return client::get(s, true, std::string(remote), {{}, std::move(sink)}, options, false);
  });
}
Result<int64_t> Client::resumeGet(std::string_view remote, const std::filesystem::path& local,
                                  const TransferOptions& options) {
  return now<int64_t>(impl_.get(), remote, [&](Impl& s) {
    return client::get(s, true, std::string(remote), {local, {}}, options, true);
  });
}
Result<int64_t> Client::put(const std::filesystem::path& local, std::string_view remote,
                            const TransferOptions& options) {
  return now<int64_t>(impl_.get(), remote, [&](Impl& s) {
    return client::put(s, true, local, std::string(remote), options, false, nullptr);
  });
}
Result<int64_t> Client::put(std::istream& in, std::string_view remote,
                            const TransferOptions& options) {
  auto spool = std::make_shared<client::Spool>();
  // The stream is copied to a file first because client::put uploads existing regular files only.
  // A moved-from Client skips the copy, leaving the stream unread, and now reports the failure.
  if (impl_)
    if (std::string failure = spool->fill(in); !failure.empty())
      return impl_->refusal(mrFile, failure, remote);
  return now<int64_t>(impl_.get(), remote, [&](Impl& s) {
    return client::put(s, true, spool->path(), std::string(remote), options, false, spool);
  });
}
Result<int64_t> Client::resumePut(const std::filesystem::path& local, std::string_view remote,
                                  const TransferOptions& options) {
  return now<int64_t>(impl_.get(), remote, [&](Impl& s) {
    return client::put(s, true, local, std::string(remote), options, true, nullptr);
  });
}
Result<void> Client::mkdirs(std::string_view path) {
  return now<void>(impl_.get(), path,
                   [&](Impl& s) { return client::mkdirs(s, true, std::string(path)); });
}
Result<void> Client::remove(std::string_view path) {
  return now<void>(impl_.get(), path,
                   [&](Impl& s) { return client::remove(s, true, std::string(path), false); });
}
Result<void> Client::removeDirectory(std::string_view path) {
  return now<void>(impl_.get(), path,
                   [&](Impl& s) { return client::remove(s, true, std::string(path), true); });
}
Result<void> Client::rename(std::string_view from, std::string_view to) {
  return now<void>(impl_.get(), from, [&](Impl& s) {
    return client::rename(s, true, std::string(from), std::string(to));
  });
}
Result<int64_t> Client::size(std::string_view path) {
  return now<int64_t>(impl_.get(), path,
                      [&](Impl& s) { return client::size(s, true, std::string(path)); });
}
Result<std::chrono::sys_seconds> Client::modified(std::string_view path) {
  return now<std::chrono::sys_seconds>(
      impl_.get(), path, [&](Impl& s) { return client::modified(s, true, std::string(path)); });
}
Result<Reply> Client::command(std::string_view line) {
  // A refusal by the server arrives as a successful Result, so the reply's code has to be checked.
  return now<Reply>(impl_.get(), "",
                    [&](Impl& s) { return client::command(s, true, std::string(line)); });
}
Result<Batch> Client::mget(std::string_view pattern, const std::filesystem::path& localDirectory) {
  return now<Batch>(impl_.get(), pattern, [&](Impl& s) {
    return client::mget(s, true, std::string(pattern), localDirectory);
  });
}
Result<Batch> Client::mput(std::string_view pattern, std::string_view remoteDirectory) {
  return now<Batch>(impl_.get(), pattern, [&](Impl& s) {
    return client::mput(s, true, std::string(pattern), std::string(remoteDirectory));
  });
}
Result<SyncReport> Client::sync(const SyncRequest& request, const TransferOptions& options) {
  return now<SyncReport>(impl_.get(), request.remoteDirectory,
                         [&](Impl& s) { return client::sync(s, true, request, options); });
}

Task<Result<void>> Client::connectAsync() {
  return later<void>(impl_.get(), "", [](Impl& s) { return client::connect(s, false); });
}
Task<Result<void>> Client::closeAsync() {
  return later<void>(impl_.get(), "", [](Impl& s) { return client::close(s, false); });
}
Task<Result<std::vector<Entry>>> Client::listAsync(std::string path) {
  return later<std::vector<Entry>>(impl_.get(), path,
                                   [&](Impl& s) { return client::list(s, false, path); });
}
Task<Result<int64_t>> Client::getAsync(std::string remote, std::filesystem::path local,
                                       TransferOptions options) {
  return later<int64_t>(impl_.get(), remote, [&](Impl& s) {
    return client::get(s, false, remote, {local, {}}, options, false);
  });
}
Task<Result<int64_t>> Client::getAsync(std::string remote, std::ostream& out,
                                       TransferOptions options) {
  // The sink holds a reference to out and writes as bytes arrive, so the stream must outlive the
  // Task.
  return getAsync(std::move(remote), client::streamSink(out), std::move(options));
}
Task<Result<int64_t>> Client::getAsync(std::string remote, ByteSink sink, TransferOptions options) {
  return later<int64_t>(impl_.get(), remote, [&](Impl& s) {
    return client::get(s, false, remote, {{}, sink}, options, false);
  });
}
Task<Result<int64_t>> Client::resumeGetAsync(std::string remote, std::filesystem::path local,
                                             TransferOptions options) {
  return later<int64_t>(impl_.get(), remote, [&](Impl& s) {
    return client::get(s, false, remote, {local, {}}, options, true);
  });
}
Task<Result<int64_t>> Client::putAsync(std::filesystem::path local, std::string remote,
                                       TransferOptions options) {
  return later<int64_t>(impl_.get(), remote, [&](Impl& s) {
    return client::put(s, false, local, remote, options, false, nullptr);
  });
}
Task<Result<int64_t>> Client::putAsync(std::istream& in, std::string remote,
                                       TransferOptions options) {
  auto spool = std::make_shared<client::Spool>();
  // Reads the stream to its end before returning, so in need not outlive this call, but the
  // caller's thread waits for the copying.
  std::string failure = spool->fill(in);
  return later<int64_t>(impl_.get(), remote, [&](Impl& s) -> Task<Result<int64_t>> {
    // A failed copy is reported through the Task, where the caller looks for the other failures
    // too.
    if (!failure.empty()) return failing<int64_t>(s.refusal(mrFile, failure, remote));
    // The coroutine's own share of spool keeps the file in place after this function has returned
    // and its local share is gone.
    return client::put(s, false, spool->path(), remote, options, false, spool);
  });
}
Task<Result<int64_t>> Client::resumePutAsync(std::filesystem::path local, std::string remote,
                                             TransferOptions options) {
  return later<int64_t>(impl_.get(), remote, [&](Impl& s) {
    return client::put(s, false, local, remote, options, true, nullptr);
  });
}
Task<Result<void>> Client::mkdirsAsync(std::string path) {
  return later<void>(impl_.get(), path, [&](Impl& s) { return client::mkdirs(s, false, path); });
}
Task<Result<void>> Client::removeAsync(std::string path) {
  return later<void>(impl_.get(), path,
                     [&](Impl& s) { return client::remove(s, false, path, false); });
}
Task<Result<void>> Client::removeDirectoryAsync(std::string path) {
  return later<void>(impl_.get(), path,
                     [&](Impl& s) { return client::remove(s, false, path, true); });
}
Task<Result<void>> Client::renameAsync(std::string from, std::string to) {
  return later<void>(impl_.get(), from,
                     [&](Impl& s) { return client::rename(s, false, from, to); });
}
Task<Result<int64_t>> Client::sizeAsync(std::string path) {
  return later<int64_t>(impl_.get(), path, [&](Impl& s) { return client::size(s, false, path); });
}
Task<Result<std::chrono::sys_seconds>> Client::modifiedAsync(std::string path) {
  return later<std::chrono::sys_seconds>(impl_.get(), path,
                                         [&](Impl& s) { return client::modified(s, false, path); });
}
Task<Result<Reply>> Client::commandAsync(std::string line) {
  return later<Reply>(impl_.get(), "", [&](Impl& s) { return client::command(s, false, line); });
}
Task<Result<Batch>> Client::mgetAsync(std::string pattern, std::filesystem::path localDirectory) {
  // false makes no difference here: client::mget ignores the flag and runs its step as a blocking
  // one.
  return later<Batch>(impl_.get(), pattern,
                      [&](Impl& s) { return client::mget(s, false, pattern, localDirectory); });
}
Task<Result<Batch>> Client::mputAsync(std::string pattern, std::string remoteDirectory) {
  return later<Batch>(impl_.get(), pattern,
                      [&](Impl& s) { return client::mput(s, false, pattern, remoteDirectory); });
}
Task<Result<SyncReport>> Client::syncAsync(SyncRequest request, TransferOptions options) {
  // client::sync takes both by value, so neither parameter has to last beyond this call.
  return later<SyncReport>(impl_.get(), request.remoteDirectory,
                           [&](Impl& s) { return client::sync(s, false, request, options); });
}

bool Client::connected() const {
  if (!impl_ || !impl_->loggedIn) return false;
  // Starts as closed, so a query that sets nothing counts as not connected. loggedIn alone would
  // not show a connection that dropped after the login.
  int32_t state = tcpClosed;
  impl_->ftp.get_State(&state);
  return state == tcpConnected;
}

const ClientOptions& Client::options() const {
  // Static, so the reference returned for a moved-from Client stays valid; it holds the default
  // options.
  static const ClientOptions none;
  return impl_ ? impl_->options : none;
}

// Needs a Client that still owns its session: there is no fallback as in options.
Ftp& Client::ftp() {
  return impl_->ftp;
}

Result<Client> connect(ClientOptions options) {
  Client client(std::move(options));
  // client::connect sets loggedIn on success alone, so after a failure the local Client goes away
  // without a logout.
  if (Result<void> connected = client.connect(); !connected) return connected.error();
  return Result<Client>(std::move(client));
}

Task<Result<Client>> connectAsync(ClientOptions options) {
  Client client(std::move(options));
  // client lives in this coroutine's frame, so the session exists for the whole wait and is moved
  // out once the login has succeeded.
  if (Result<void> connected = co_await client.connectAsync(); !connected)
    co_return connected.error();
  co_return Result<Client>(std::move(client));
}

} // namespace kivo
