// LoopPool: each thread runs its own EventLoop; tasks reach it through a poster that stays safe
// after the loop is gone, and a posted stop ends its run() once what came before has run.
#include <kivoftp/LoopPool.h>

#include "transport/LoopPoster.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace kivo {

struct LoopPool::Impl {
  struct Worker {
    std::thread thread;
    std::thread::id id;
    transport::LoopPoster poster;
  };

  bool onPoolThread() const {
    const std::thread::id self = std::this_thread::get_id();
    return std::any_of(workers.begin(), workers.end(),
                       [&](const Worker& worker) { return worker.id == self; });
  }

  std::vector<Worker> workers;
  std::atomic<bool> stopped{false};
};

LoopPool::LoopPool(int threads) : impl_(std::make_unique<Impl>()) {
  impl_->workers.resize(static_cast<size_t>(std::max(threads, 1)));
  for (Impl::Worker& worker : impl_->workers) {
    std::promise<transport::LoopPoster> ready;
    std::future<transport::LoopPoster> poster = ready.get_future();
    worker.thread = std::thread([&ready] {
      EventLoop& loop = EventLoop::current();
      ready.set_value(transport::threadSafePoster(loop));
      loop.run();
    });
    worker.id = worker.thread.get_id();
    worker.poster = poster.get();
  }
}

LoopPool::~LoopPool() {
  stop();
}

int LoopPool::size() const {
  return static_cast<int>(impl_->workers.size());
}

void LoopPool::post(int thread, EventLoop::Task task) {
  if (impl_->stopped || thread < 0 || thread >= size()) return;
  impl_->workers[static_cast<size_t>(thread)].poster(std::move(task));
}

void LoopPool::call(int thread, const EventLoop::Task& task) {
  if (impl_->stopped || thread < 0 || thread >= size()) return;
  Impl::Worker& worker = impl_->workers[static_cast<size_t>(thread)];
  if (worker.id == std::this_thread::get_id()) return task();
  std::promise<void> done;
  std::future<void> ran = done.get_future();
  worker.poster([&task, &done] {
    task();
    done.set_value();
  });
  ran.wait();
}

void LoopPool::stop() {
  if (impl_->onPoolThread() || impl_->stopped.exchange(true)) return;
  for (Impl::Worker& worker : impl_->workers)
    worker.poster([] { EventLoop::current().stop(); });
  for (Impl::Worker& worker : impl_->workers)
    if (worker.thread.joinable()) worker.thread.join();
}

} // namespace kivo
