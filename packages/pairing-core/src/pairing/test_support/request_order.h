// Test support: orders what a test sets before it starts a request through another program (curl,
// openssl) before the host calls of that request. Header only; never part of the library.
#pragma once

#include <atomic>
#include <cstdint>

namespace brisvale::pairing::test_support {

// The request reaches the service over that program's socket, an order ThreadSanitizer cannot
// follow. The test releases this counter before it starts the program; the host acquires it at
// every call. Only tests release it, so the service's threads gain no order among themselves.
inline std::atomic<uint64_t> requests_started{0};

inline void note_request_start() { requests_started.fetch_add(1, std::memory_order_release); }
inline void see_request_starts() { static_cast<void>(requests_started.load(std::memory_order_acquire)); }

}  // namespace brisvale::pairing::test_support
