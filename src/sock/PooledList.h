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

  explicit PooledList(size_t nBlockSize = 10);
  ~PooledList();
  PooledList(const PooledList&) = delete;
  PooledList& operator=(const PooledList&) = delete;

  void addTail(Value value);
  /// Removes and returns the head; never call on an empty list.
  Value removeHead();
  bool isEmpty() const { return m_nCount == 0; }
  size_t count() const { return m_nCount; }
  /// Value at a 0-based index; nullptr when out of range.
  Value findIndex(size_t index) const;
  /// Removes every node and frees the blocks.
  void removeAll();

  /// Forward iteration without index walks.
  struct Node;
  const Node* head() const { return m_pNodeHead; }
  static const Node* next(const Node* node);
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
