#include "multi/OrderedResults.h"

#include <algorithm>

namespace kivo::multi {

OrderedResults::Slot OrderedResults::open() {
  slots_.push_back(Entry{next_, {}, false, false});
  return next_++;
}

OrderedResults::Entry* OrderedResults::find(Slot slot) {
  auto found =
      std::find_if(slots_.begin(), slots_.end(), [slot](const Entry& e) { return e.slot == slot; });
  return found == slots_.end() ? nullptr : &*found;
}

void OrderedResults::add(Slot slot, Action action, bool coalescing) {
  Entry* entry = find(slot);
  if (entry == nullptr) return;
  if (entry == &slots_.front() && entry->kept.empty() && !flushing_) {
    action();
    return;
  }
  if (coalescing && entry->lastCoalesces && !entry->kept.empty())
    entry->kept.back() = std::move(action);
  else
    entry->kept.push_back(std::move(action));
  entry->lastCoalesces = coalescing;
  flush();
}

void OrderedResults::close(Slot slot) {
  if (Entry* entry = find(slot)) entry->closed = true;
  flush();
}

void OrderedResults::drop(Slot slot) {
  auto found =
      std::find_if(slots_.begin(), slots_.end(), [slot](const Entry& e) { return e.slot == slot; });
  if (found != slots_.end()) slots_.erase(found);
  flush();
}

void OrderedResults::addNow(Action action) {
  const Slot slot = open();
  add(slot, std::move(action));
  close(slot);
}

void OrderedResults::flush() {
  // An action may add more (its own slot's or a later one's): one flush at a time, which
  // then goes on until nothing at the front can run.
  if (flushing_) return;
  flushing_ = true;
  while (!slots_.empty()) {
    Entry& front = slots_.front();
    if (!front.kept.empty()) {
      Action action = std::move(front.kept.front());
      front.kept.erase(front.kept.begin());
      if (front.kept.empty()) front.lastCoalesces = false;
      action();
      continue;
    }
    if (!front.closed) break;
    slots_.pop_front();
  }
  flushing_ = false;
}

} // namespace kivo::multi
