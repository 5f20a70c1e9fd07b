// Strings: an ordered collection of texts, such as the per-file results of Ftp::MGet and MPut.
#pragma once

#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kivo {

/// Texts in the order they were added. Pass one (as an object Variant) to Ftp::MGet or MPut to
/// collect their results. Add is virtual so that a subclass can act on each text as it arrives.
class Strings : public Object {
public:
  /// Walks the texts in order.
  using const_iterator = std::vector<std::string>::const_iterator;

  /// An empty collection.
  Strings();
  ~Strings() override;

  /// Index 0 (or Count + 1) appends item; 1 to Count inserts it before that position;
  /// kInvalidArgument for any other index.
  virtual Status Add(const std::string& item, int32_t index = 0);
  /// The text at position index (from 1); kInvalidArgument outside 1 to Count.
  Status Item(int32_t index, std::string* out) const;
  /// Number of texts.
  Status get_Count(int32_t* out) const;
  /// Removes the text at position index (from 1); kInvalidArgument outside 1 to Count.
  Status Remove(int32_t index);
  /// Removes every text.
  void Clear();

  /// The first text.
  const_iterator begin() const;
  /// Past the last text.
  const_iterator end() const;

private:
  std::vector<std::string> items_;
};

} // namespace kivo
