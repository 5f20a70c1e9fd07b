// A handle for posting tasks to an EventLoop from other threads, safe after the loop is gone.
#pragma once

#include <kivoftp/EventLoop.h>

#include <functional>

namespace kivo::transport {

/// Posts a task to the loop it was made for; a task posted after that loop was destroyed is
/// dropped (and destroyed on the posting thread).
using LoopPoster = std::function<void(EventLoop::Task)>;

/// A poster for loop that may outlive it (for helper threads such as name resolution).
LoopPoster threadSafePoster(EventLoop& loop);

} // namespace kivo::transport
