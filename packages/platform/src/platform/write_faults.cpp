/*
 * Decides for the whole process which writes fail, from four atomics that threads read without a
 * lock.
 */
#include "platform/write_faults.h"

#include <atomic>

namespace brisvale::platform {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<uint64_t> g_fail_from{0};
std::atomic<int> g_error{0};
std::atomic<uint64_t> g_counted{0};

}  // namespace

void arm_write_faults(uint64_t fail_from, int error) {
  g_counted.store(0, std::memory_order_relaxed);
  g_fail_from.store(fail_from, std::memory_order_relaxed);
  g_error.store(error, std::memory_order_relaxed);
  // Stored last with release, so a thread whose acquire load sees it also sees the new threshold
  // and error.
  g_armed.store(true, std::memory_order_release);
}

void disarm_write_faults() { g_armed.store(false, std::memory_order_release); }

uint64_t counted_writes() { return g_counted.load(std::memory_order_relaxed); }

int injected_write_fault(WriteKind) {
  if (!g_armed.load(std::memory_order_acquire)) return 0;
  // fetch_add returns the old count: with fail_from 3 the asks get 1, 2, 3, and the third fails.
  const uint64_t nth = g_counted.fetch_add(1, std::memory_order_relaxed) + 1;
  if (nth < g_fail_from.load(std::memory_order_relaxed)) return 0;
  return g_error.load(std::memory_order_relaxed);
}

}  // namespace brisvale::platform
