// PooledList: a doubly linked list of pointer-sized values whose nodes come from blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivo {

/// Nodes are allocated nBlockSize at a time and taken from a free chain in address order;
/// removed nodes return to the chain. Blocks are freed only by removeAll() or destruction.
/// The list never owns what its values point to.
class PooledList {
public:
  using Value = void*;

  /// An empty list whose nodes come in blocks of nBlockSize (at least 1).
  explicit PooledList(size_t nBlockSize = 10);
  /// Frees the blocks; the values are not touched.
  ~PooledList();
  PooledList(const PooledList&) = delete;
  PooledList& operator=(const PooledList&) = delete;

  /// Appends a value at the tail.
  void addTail(Value value);
  /// Removes and returns the head (nullptr for an empty list). Emptying the list frees
  /// its blocks.
  Value removeHead();
  /// True when the list holds no value.
  bool isEmpty() const { return m_nCount == 0; }
  /// Number of values.
  size_t count() const { return m_nCount; }
  /// Value at a 0-based index; nullptr when out of range.
  Value findIndex(size_t index) const;
  /// Removes every node and frees the blocks.
  void removeAll();

  struct Node;
  /// First node for forward iteration without index walks; nullptr when empty.
  const Node* head() const { return m_pNodeHead; }
  /// The node after node; nullptr at the tail.
  static const Node* next(const Node* node);
  /// The value a node holds.
  static Value valueOf(const Node* node);

private:
  Node* newNode();

  Node* m_pNodeHead = nullptr;
  Node* m_pNodeTail = nullptr;
  size_t m_nCount = 0;
  Node* m_pNodeFree = nullptr;
  struct Block;
  Block* m_pBlocks = nullptr;
  size_t m_nBlockSize;
};

} // namespace kivo
