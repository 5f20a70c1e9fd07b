// Many event-driven downloads spread over a few loop threads: each session is created, driven
// and destroyed on the thread it was given, and the main thread only waits for the count of
// finished sessions.
//
//   loop_pool HOST USER PASSWORD PATH [SESSIONS] [THREADS] [PORT]
//       SESSIONS sessions (default 100) over THREADS loop threads (default 4) each download
//       PATH and discard it; prints how many succeeded and the bytes they moved.
#include <kivoftp/kivoftp.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Target {
  std::string host, user, password, path;
  int32_t port = 21;
};

// What every thread's sessions report to the main thread; the only state they share.
struct Tally {
  std::mutex mutex;
  std::condition_variable changed;
  int ended = 0;
  int succeeded = 0;
  int64_t bytes = 0;

  void end(bool ok, int64_t moved) {
    std::lock_guard lock(mutex);
    ++ended;
    succeeded += ok ? 1 : 0;
    bytes += moved;
    changed.notify_all();
  }
};

// One session: logs in, downloads the file into nothing, logs out. It lives on one loop thread
// and is called only there (by its events and by the tasks of that thread).
class Download : public kivo::FtpEvents {
public:
  Download(const Target& target, Tally& tally) : target_(target), tally_(tally) {
    ftp_.Advise(this, &cookie_);
    ftp_.put_TimeOut(0);
    ftp_.put_Type(kivo::ftpImage);
    // The limit counts per loop: four loops may each open this many to the server at once.
    ftp_.put_ConnectLimit(8);
  }
  ~Download() override { ftp_.Unadvise(cookie_); }

  void start() {
    if (kivo::failed(ftp_.Login(target_.host, target_.user, target_.password, "", target_.port)))
      end(false);
  }

  void Progress(int32_t command, int32_t status, const std::string& reply, int32_t,
                int32_t) override {
    if (ended_ || status == kivo::ftpInProgress) return;
    if (status == kivo::ftpError) return end(false);
    if ((command == kivo::ftpUser || command == kivo::ftpPassword) && reply.rfind("230", 0) == 0)
      ftp_.Retrieve(target_.path, &discard_);
    else if (command == kivo::ftpRetrieve)
      end(true);
  }
  void Progress64(int32_t command, int32_t, const std::string&, int32_t countLow, int32_t countHigh,
                  int32_t, int32_t) override {
    if (command == kivo::ftpRetrieve)
      bytes_ = std::max(bytes_, static_cast<int64_t>(countHigh) << 31 | countLow);
  }
  void Error(int32_t, const std::string&) override { end(false); }

private:
  void end(bool ok) {
    if (ended_) return;
    ended_ = true;
    // QUIT goes out after this event, at the end of the loop's turn.
    kivo::EventLoop::current().post([this] { ftp_.Logout(); });
    tally_.end(ok, bytes_);
  }

  const Target& target_;
  Tally& tally_;
  kivo::Ftp ftp_;
  uint32_t cookie_ = 0;
  kivo::Variant discard_ = kivo::Variant::refNull();
  int64_t bytes_ = 0;
  bool ended_ = false;
};

} // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: loop_pool HOST USER PASSWORD PATH [SESSIONS] [THREADS] [PORT]\n";
    return 2;
  }
  const Target target{argv[1], argv[2], argv[3], argv[4], argc > 7 ? std::atoi(argv[7]) : 21};
  const int sessions = argc > 5 ? std::atoi(argv[5]) : 100;
  kivo::LoopPool pool(argc > 6 ? std::atoi(argv[6]) : 4);

  Tally tally;
  // Each thread's sessions, touched only by tasks of that thread.
  std::vector<std::vector<std::unique_ptr<Download>>> sessionsOf(static_cast<size_t>(pool.size()));
  for (int i = 0; i < sessions; ++i) {
    const int thread = i % pool.size();
    pool.post(thread, [&, thread] {
      auto& mine = sessionsOf[static_cast<size_t>(thread)];
      mine.push_back(std::make_unique<Download>(target, tally));
      mine.back()->start();
    });
  }
  {
    std::unique_lock lock(tally.mutex);
    tally.changed.wait(lock, [&] { return tally.ended == sessions; });
  }
  // The sessions go on the threads they live on, before the pool stops.
  for (int thread = 0; thread < pool.size(); ++thread)
    pool.call(thread, [&, thread] { sessionsOf[static_cast<size_t>(thread)].clear(); });
  pool.stop();
  std::cout << tally.succeeded << " of " << sessions << " sessions downloaded " << target.path
            << ", " << tally.bytes << " bytes in all\n";
  return tally.succeeded == sessions ? 0 : 1;
}
