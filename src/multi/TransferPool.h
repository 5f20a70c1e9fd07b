// TransferPool: the extra sessions that move the files of one MGet or MPut call at once. They
// log in when the first file is handed over; each file goes to the next session that is free,
// while the caller's own session goes on listing and making directories. A session that the
// server refuses or drops leaves the pool smaller; with none left, the caller's session moves
// the files itself. What each file reports goes into the call's results in the order the
// files were handed over. A file whose job tries it again later is, once the pool is done,
// tried again on the caller's session.
#pragma once

#include "host/MultiFileAccess.h"
#include "multi/MultiFileCall.h"
#include "multi/PoolJob.h"
#include "multi/PoolSession.h"

#include <kivoftp/EventLoop.h>
#include <kivoftp/Ftp.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kivo::multi {

class TransferPool {
public:
  /// size extra sessions for the call of caller, transferring in Type type, in the caller's
  /// remote directory ("" when it could not be read). None connects before the first file.
  TransferPool(Ftp& caller, MultiFileCall& call, int32_t size, int32_t type, std::string directory);
  /// Finishes (see finish()).
  ~TransferPool();
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;

  /// Hands over a file met now. While as many files wait for a session as the pool has
  /// sessions, waits (running the thread's loop) for one to be taken. After an abort, or once
  /// a failure has ended the call, the file is not moved and reports nothing; the files handed
  /// over before a failure are moved all the same, those before an abort are not.
  void submit(PoolJob job);
  /// Waits until every file handed over has ended and reported, then logs the sessions out.
  void finish();

private:
  struct Waiting {
    PoolJob job;
    OrderedResults::Slot slot = 0;
  };
  /// A file to be tried again on the caller's session, after its failure.
  struct Retried {
    PoolJob job;
    OrderedResults::Slot slot = 0;
    Status status = 0;
    std::string reason;
  };

  void startSessions();
  /// Moves every session on, stops them after an abort, and hands waiting files to free ones.
  void service();
  /// service() at a later turn of the loop (a session had news).
  void schedule();
  /// With no session left, the caller's own session moves the waiting files one by one.
  void moveHere();
  void stopAll();
  /// The files whose jobs try them again later: on the caller's session now, in their order.
  void retryHere();
  /// A file's outcome in its place.
  void conclude(PoolJob& job, OrderedResults::Slot slot, Status status, const std::string& reason);
  size_t usable() const;
  size_t busy() const;
  /// Runs the loop until done() holds, serving the sessions at every turn.
  void waitUntil(const std::function<bool()>& done);

  Ftp& caller_;
  MultiFileCall& call_;
  EventLoop& loop_;
  int32_t size_;
  int32_t type_;
  std::string directory_;
  host::MultiFileAccess::Credentials credentials_;
  std::vector<std::unique_ptr<PoolSession>> sessions_;
  std::deque<Waiting> waiting_;
  std::vector<Retried> retried_;
  bool started_ = false;
  bool stopped_ = false;
  bool finished_ = false;
  bool serving_ = false;
  bool scheduled_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kivo::multi
