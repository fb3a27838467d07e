#include "desktop/busy/busy_registry.h"

#include <set>
#include <utility>

#include "desktop/safety/relative_path.h"
#include "platform/poisonable.h"

namespace brisvale::desktop {
namespace {

struct BusyKey {
  std::filesystem::path root;
  std::string operation_id;
};

struct BusyKeyLess {
  bool operator()(const BusyKey& a, const BusyKey& b) const {
    const auto by_root = compare_path_components(a.root, b.root);
    if (by_root != 0) return by_root < 0;
    return a.operation_id < b.operation_id;
  }
};

using BusySet = std::set<BusyKey, BusyKeyLess>;

// Created on first use.
platform::Poisonable<BusySet>& busy_registry() {
  static platform::Poisonable<BusySet> registry;
  return registry;
}

}  // namespace

BusyGuard::BusyGuard(BusyGuard&& other) noexcept
    : root_(std::move(other.root_)),
      operation_id_(std::move(other.operation_id_)),
      holds_key_(std::exchange(other.holds_key_, false)) {}

BusyGuard& BusyGuard::operator=(BusyGuard&& other) noexcept {
  if (this != &other) {
    release_busy(*this);
    root_ = std::move(other.root_);
    operation_id_ = std::move(other.operation_id_);
    holds_key_ = std::exchange(other.holds_key_, false);
  }
  return *this;
}

BusyGuard::~BusyGuard() { release_busy(*this); }

std::optional<BusyGuard> try_begin_operation(const std::filesystem::path& root,
                                             std::string_view operation_id) {
  // Every copy is made before the key goes in, so nothing that can throw runs between taking the
  // key and handing out the guard that gives it back; the guard's parts only move.
  BusyKey key{root, std::string(operation_id)};
  std::filesystem::path guard_root = root;
  std::string guard_id(operation_id);
  {
    auto set = busy_registry().lock_ignoring_poison();
    if (set->contains(key)) return std::nullopt;
    set->insert(std::move(key));
  }
  return BusyGuard(std::move(guard_root), std::move(guard_id));
}

void release_busy(BusyGuard& guard) {
  if (!std::exchange(guard.holds_key_, false)) return;
  auto set = busy_registry().lock_ignoring_poison();
  set->erase(BusyKey{std::move(guard.root_), std::move(guard.operation_id_)});
}

void poison_busy_registry_for_test() { busy_registry().poison_for_test(); }

}  // namespace brisvale::desktop
