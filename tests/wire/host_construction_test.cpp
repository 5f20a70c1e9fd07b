// An Ftp object whose companions cannot be made is refused, not half-built: with the heap running
// out at each allocation of the construction in turn, the constructor throws std::bad_alloc,
// and what it had made is gone again (AddressSanitizer sees no leak, the loop keeps nothing of
// it). This test binary counts the allocations of its own thread through operator new.
#include "support/ScriptedServer.h"

#include <kivoftp/EventLoop.h>
#include <kivoftp/Ftp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

/// Allocations the calling thread may still make; -1: no limit.
thread_local long allocationsLeft = -1;

/// The heap behind the operators below; out of line, so that the compiler sees no free() of
/// memory that came from new.
[[gnu::noinline]] void releaseMemory(void* memory) {
  std::free(memory);
}

} // namespace

void* operator new(std::size_t size) {
  if (allocationsLeft == 0) throw std::bad_alloc();
  if (allocationsLeft > 0) --allocationsLeft;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  releaseMemory(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  releaseMemory(memory);
}
// The nothrow forms (std::stable_partition's buffer, say) share the same heap, so that every
// delete above frees what malloc gave.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (allocationsLeft == 0) return nullptr;
  if (allocationsLeft > 0) --allocationsLeft;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  releaseMemory(memory);
}

namespace kivo::test {
namespace {

TEST(Construction, RunningOutOfMemoryRefusesTheObjectAndLeavesNothingBehind) {
  EventLoop::current();
  int refusals = 0;
  bool built = false;
  for (long limit = 0; limit < 100000 && !built; ++limit) {
    allocationsLeft = limit;
    try {
      Ftp ftp;
      allocationsLeft = -1;
      built = true;
    } catch (const std::bad_alloc&) {
      allocationsLeft = -1;
      ++refusals;
    }
  }
  ASSERT_TRUE(built);
  EXPECT_GT(refusals, 0);
  EventLoop::current().runOnce(0);

  ScriptedServer server;
  server.reply("220 ready").expect("USER u").reply("331 pw").expect("PASS p").reply("230 in");
  server.expect("NOOP").reply("200 ok");
  server.start();
  Ftp ftp;
  ASSERT_EQ(ftp.Login("127.0.0.1", "u", "p", "", server.port()), 0u);
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
}

} // namespace
} // namespace kivo::test
