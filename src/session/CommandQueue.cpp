#include "session/CommandQueue.h"

namespace kivo::session {

void CommandQueue::push(QueuedCommand command) {
  list_.addTail(new QueuedCommand(std::move(command)));
}

QueuedCommand CommandQueue::pop() {
  std::unique_ptr<QueuedCommand> head(static_cast<QueuedCommand*>(list_.removeHead()));
  return std::move(*head);
}

void CommandQueue::clear() {
  while (!list_.isEmpty())
    delete static_cast<QueuedCommand*>(list_.removeHead());
  list_.removeAll();
}

} // namespace kivo::session
