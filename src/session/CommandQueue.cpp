#include "session/CommandQueue.h"

#include <memory>
#include <vector>

namespace kivo::session {
namespace {

QueuedCommand* commandAt(const PooledList::Node* node) {
  return static_cast<QueuedCommand*>(PooledList::valueOf(node));
}

} // namespace

void CommandQueue::push(QueuedCommand command) {
  list_.addTail(new QueuedCommand(std::move(command)));
}

void CommandQueue::pushFront(QueuedCommand command) {
  std::vector<QueuedCommand*> kept;
  while (!list_.isEmpty())
    kept.push_back(static_cast<QueuedCommand*>(list_.removeHead()));
  list_.addTail(new QueuedCommand(std::move(command)));
  for (QueuedCommand* queued : kept)
    list_.addTail(queued);
}

QueuedCommand CommandQueue::pop() {
  std::unique_ptr<QueuedCommand> head(static_cast<QueuedCommand*>(list_.removeHead()));
  return std::move(*head);
}

bool CommandQueue::holds(const Operation* owner) const {
  for (const PooledList::Node* node = list_.head(); node != nullptr; node = PooledList::next(node))
    if (commandAt(node)->owner == owner) return true;
  return false;
}

void CommandQueue::removeOwnedBy(const Operation* owner) {
  if (!holds(owner)) return;
  std::vector<QueuedCommand*> kept;
  while (!list_.isEmpty()) {
    auto* command = static_cast<QueuedCommand*>(list_.removeHead());
    if (command->owner == owner)
      delete command;
    else
      kept.push_back(command);
  }
  for (QueuedCommand* command : kept)
    list_.addTail(command);
}

void CommandQueue::clear() {
  while (!list_.isEmpty())
    delete static_cast<QueuedCommand*>(list_.removeHead());
  list_.removeAll();
}

} // namespace kivo::session
