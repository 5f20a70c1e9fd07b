// Nodes come from blocks so that a busy queue does not allocate per element.
#include "sock/PooledList.h"

#include <new>

namespace kivo {

struct PooledList::Node {
  Node* pNext;
  Node* pPrev;
  Value data;
};

/// A block header followed by its nodes in one allocation.
struct PooledList::Block {
  Block* pNext;
  Node* nodes() { return reinterpret_cast<Node*>(this + 1); }
};

PooledList::PooledList(size_t nBlockSize) : m_nBlockSize(nBlockSize > 0 ? nBlockSize : 1) {}

PooledList::~PooledList() {
  removeAll();
}

PooledList::Node* PooledList::newNode() {
  if (m_pNodeFree == nullptr) {
    void* memory = ::operator new(sizeof(Block) + m_nBlockSize * sizeof(Node));
    auto* block = new (memory) Block{m_pBlocks};
    m_pBlocks = block;
    // Chain from the last node down, so the free chain yields the lowest address first.
    Node* nodes = block->nodes();
    for (size_t i = m_nBlockSize; i-- > 0;) {
      nodes[i].pNext = m_pNodeFree;
      m_pNodeFree = &nodes[i];
    }
  }
  Node* node = m_pNodeFree;
  m_pNodeFree = node->pNext;
  return node;
}

void PooledList::addTail(Value value) {
  Node* node = newNode();
  node->data = value;
  node->pNext = nullptr;
  node->pPrev = m_pNodeTail;
  if (m_pNodeTail != nullptr)
    m_pNodeTail->pNext = node;
  else
    m_pNodeHead = node;
  m_pNodeTail = node;
  ++m_nCount;
}

PooledList::Value PooledList::removeHead() {
  Node* node = m_pNodeHead;
  if (node == nullptr) return nullptr;
  Value value = node->data;
  m_pNodeHead = node->pNext;
  if (m_pNodeHead != nullptr)
    m_pNodeHead->pPrev = nullptr;
  else
    m_pNodeTail = nullptr;
  node->pNext = m_pNodeFree;
  m_pNodeFree = node;
  if (--m_nCount == 0) removeAll();
  return value;
}

PooledList::Value PooledList::findIndex(size_t index) const {
  if (index >= m_nCount) return nullptr;
  const Node* node = m_pNodeHead;
  while (index-- > 0)
    node = node->pNext;
  return node->data;
}

void PooledList::removeAll() {
  while (m_pBlocks != nullptr) {
    Block* next = m_pBlocks->pNext;
    ::operator delete(m_pBlocks);
    m_pBlocks = next;
  }
  m_pNodeHead = m_pNodeTail = m_pNodeFree = nullptr;
  m_nCount = 0;
}

const PooledList::Node* PooledList::next(const Node* node) {
  return node->pNext;
}

PooledList::Value PooledList::valueOf(const Node* node) {
  return node->data;
}

} // namespace kivo
