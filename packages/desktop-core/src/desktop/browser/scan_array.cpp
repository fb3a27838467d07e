#include "desktop/browser/scan_array.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

namespace brisvale::desktop {
namespace {

size_t page_size() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

ScanPages::ScanPages(ScanPages&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), mapped_(std::exchange(other.mapped_, 0)) {}

ScanPages& ScanPages::operator=(ScanPages&& other) noexcept {
  if (this != &other) {
    if (base_ != nullptr) ::munmap(base_, mapped_);
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

ScanPages::~ScanPages() {
  if (base_ != nullptr) ::munmap(base_, mapped_);
}

void ScanPages::reserve(size_t bytes) {
  if (bytes <= mapped_) return;
  const size_t page = page_size();
  // Pages that are mapped but never written cost nothing resident, so a first mapping of 64 KiB
  // spares small arrays most of their growth steps.
  const size_t wanted = std::max({bytes, mapped_ * 2, size_t{65536}});
  const size_t rounded = (wanted + page - 1) / page * page;
  // A fresh mapping is zero-filled and its untouched pages cost nothing resident (nor, with
  // MAP_NORESERVE, commit charge); mremap moves the written pages instead of copying them.
  void* grown = base_ == nullptr ? ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                    : ::mremap(base_, mapped_, rounded, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) throw std::bad_alloc();
  base_ = grown;
  mapped_ = rounded;
}

}  // namespace brisvale::desktop
