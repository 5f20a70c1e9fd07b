// Every Client call, once, as a coroutine over the steps of the Ftp object: blocking, no step
// suspends and the coroutine has ended when it returns; event-driven, it runs on the loop.
#pragma once

#include "client/Endpoints.h"
#include "client/Session.h"

#include <kivoftp/Client.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kivo::client {

/// Where a download goes: a local file (path) or a sink.
struct Target {
  std::filesystem::path path;
  ByteSink sink;
};

Task<Result<void>> connect(Session& s, bool blocking);
Task<Result<void>> close(Session& s, bool blocking);
Task<Result<std::vector<Entry>>> list(Session& s, bool blocking, std::string path);
Task<Result<int64_t>> get(Session& s, bool blocking, std::string remote, Target target,
                          TransferOptions options, bool resume);
/// Uploads a local file; spool, when given, made it from a stream and is kept until the end.
Task<Result<int64_t>> put(Session& s, bool blocking, std::filesystem::path local,
                          std::string remote, TransferOptions options, bool resume,
                          std::shared_ptr<Spool> spool);
Task<Result<void>> mkdirs(Session& s, bool blocking, std::string path);
Task<Result<void>> remove(Session& s, bool blocking, std::string path, bool directory);
Task<Result<void>> rename(Session& s, bool blocking, std::string from, std::string to);
Task<Result<int64_t>> size(Session& s, bool blocking, std::string path);
Task<Result<std::chrono::sys_seconds>> modified(Session& s, bool blocking, std::string path);
Task<Result<Reply>> command(Session& s, bool blocking, std::string line);
Task<Result<Batch>> mget(Session& s, bool blocking, std::string pattern,
                         std::filesystem::path localDirectory);
Task<Result<Batch>> mput(Session& s, bool blocking, std::string pattern,
                         std::string remoteDirectory);
Task<Result<SyncReport>> sync(Session& s, bool blocking, SyncRequest request,
                              TransferOptions options);

} // namespace kivo::client
