// OrderedResults: what the files of a multi-file call report (their texts, their transfer
// events), kept in the order the files were met while their transfers end in any order.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace kivo::multi {

class OrderedResults {
public:
  using Action = std::function<void()>;
  using Slot = uint64_t;

  /// A place for the next file met.
  Slot open();
  /// Runs action at once when slot is the oldest one still open (all before it are done),
  /// else keeps it for then. A coalescing action replaces one kept just before it that
  /// coalesces too (the byte counts of a transfer: only the latest matters).
  void add(Slot slot, Action action, bool coalescing = false);
  /// The slot has all it reports; the ones after it may run.
  void close(Slot slot);
  /// Forgets the slot and what it kept (a file whose transfer never started).
  void drop(Slot slot);
  /// An action in the place of a file met now: at once when nothing waits before it.
  void addNow(Action action);
  /// No slot is open.
  bool empty() const { return slots_.empty(); }

private:
  struct Entry {
    Slot slot = 0;
    std::vector<Action> kept;
    bool lastCoalesces = false;
    bool closed = false;
  };
  Entry* find(Slot slot);
  /// Runs what the oldest slots kept and lets the closed ones go.
  void flush();

  std::deque<Entry> slots_;
  Slot next_ = 1;
  bool flushing_ = false;
};

} // namespace kivo::multi
