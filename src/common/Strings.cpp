#include <kivoftp/Strings.h>

namespace kivo {
namespace {

// A 1-based position inside count items.
bool isPosition(int32_t index, size_t count) {
  return index >= 1 && static_cast<size_t>(index) <= count;
}

} // namespace

Strings::Strings() = default;
Strings::~Strings() = default;

Status Strings::Add(const std::string& item, int32_t index) {
  if (index == 0 || static_cast<size_t>(index) == items_.size() + 1) {
    items_.push_back(item);
    return kOk;
  }
  if (!isPosition(index, items_.size())) return kInvalidArgument;
  items_.insert(items_.begin() + (index - 1), item);
  return kOk;
}

Status Strings::Item(int32_t index, std::string* out) const {
  if (!isPosition(index, items_.size())) return kInvalidArgument;
  *out = items_[static_cast<size_t>(index - 1)];
  return kOk;
}

Status Strings::get_Count(int32_t* out) const {
  *out = static_cast<int32_t>(items_.size());
  return kOk;
}

Status Strings::Remove(int32_t index) {
  if (!isPosition(index, items_.size())) return kInvalidArgument;
  items_.erase(items_.begin() + (index - 1));
  return kOk;
}

void Strings::Clear() {
  items_.clear();
}

Strings::const_iterator Strings::begin() const {
  return items_.begin();
}

Strings::const_iterator Strings::end() const {
  return items_.end();
}

} // namespace kivo
