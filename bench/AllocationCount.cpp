// Counts this process's heap allocations, so the bench can say how many one step makes: a
// figure that doesn't move with the machine's load. Every allocation still goes to glibc.
#include "Measure.h"

#include <atomic>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define QUORVANTA_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANTA_SANITIZED_HEAP 1
#endif
#endif

#ifdef QUORVANTA_SANITIZED_HEAP

qint64 allocationCount() {
    return -1;
}

#else

namespace {
std::atomic<qint64> allocations{0};
}

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);

void* malloc(std::size_t size) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

// Growing a block in place or moving it is one more allocation too: the caller asked for one.
void* realloc(void* block, std::size_t size) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
}

qint64 allocationCount() {
    return allocations.load(std::memory_order_relaxed);
}

#endif
