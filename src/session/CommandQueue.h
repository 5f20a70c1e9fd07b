// CommandQueue: the FIFO of command lines waiting to be sent, on a PooledList.
#pragma once

#include "common/Secret.h"
#include "sock/PooledList.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::session {

class Operation;

/// One command line: its bytes (with CR LF), its CommandConstants code, the operation whose
/// command it is. A line that carries a secret (a password) is held as a Secret.
struct QueuedCommand {
  QueuedCommand() = default;
  QueuedCommand(std::string line, int32_t commandCode, Operation* by)
      : plainLine(std::move(line)), code(commandCode), owner(by) {}
  QueuedCommand(Secret line, int32_t commandCode, Operation* by)
      : secretLine(std::move(line)), code(commandCode), owner(by), secret(true) {}

  std::string_view bytes() const { return secret ? secretLine.view() : plainLine; }

  std::string plainLine;
  Secret secretLine;
  int32_t code = 0;
  Operation* owner = nullptr;
  bool secret = false;
};

class CommandQueue {
public:
  CommandQueue() : list_(10) {}
  ~CommandQueue() { clear(); }
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  void push(QueuedCommand command);
  /// Puts command ahead of every queued one.
  void pushFront(QueuedCommand command);
  /// Takes the head; never call on an empty queue.
  QueuedCommand pop();
  bool empty() const { return list_.isEmpty(); }
  size_t size() const { return list_.count(); }
  /// True when a command of owner waits.
  bool holds(const Operation* owner) const;
  /// Frees the commands of owner, keeping the order of the others.
  void removeOwnedBy(const Operation* owner);
  /// Frees every queued command.
  void clear();

private:
  PooledList list_;
};

} // namespace kivo::session
