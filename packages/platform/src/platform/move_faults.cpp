/*
 * Keeps the injected faults in process-wide atomics that a test sets and the move reads back. Each
 * is stored and loaded on its own with relaxed order, so a thread that reads during a set may see
 * a mix of old and new values; set them before the move starts.
 */
#include "platform/move_faults.h"

#include <atomic>

namespace brisvale::platform {
namespace {

std::atomic<bool> g_refuse_no_replace{false};
std::atomic<int> g_refuse_link{0};
std::atomic<int> g_refuse_exclusive_create{0};
std::atomic<UnlinkOldName> g_unlink_old_name{nullptr};

}  // namespace

void set_move_faults(const MoveFaults& faults) {
  g_refuse_no_replace.store(faults.refuse_no_replace, std::memory_order_relaxed);
  g_refuse_link.store(faults.refuse_link, std::memory_order_relaxed);
  g_refuse_exclusive_create.store(faults.refuse_exclusive_create, std::memory_order_relaxed);
  g_unlink_old_name.store(faults.unlink_old_name, std::memory_order_relaxed);
}

// A default MoveFaults holds the unset value of each field.
void clear_move_faults() { set_move_faults(MoveFaults{}); }

bool injected_no_replace_refusal() { return g_refuse_no_replace.load(std::memory_order_relaxed); }

int injected_link_refusal() { return g_refuse_link.load(std::memory_order_relaxed); }

int injected_exclusive_create_refusal() { return g_refuse_exclusive_create.load(std::memory_order_relaxed); }

UnlinkOldName injected_unlink_old_name() { return g_unlink_old_name.load(std::memory_order_relaxed); }

}  // namespace brisvale::platform
