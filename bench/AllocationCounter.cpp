// AllocationCounter.cpp - the global operator new and delete of a benchmark program, replaced by
// ones that count every allocation and then use malloc and free.
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialized, so it is already zero before any static constructor runs and allocations
// made that early are counted as well.
std::atomic<std::uint64_t> g_nAllocations{0};

// A request of 0 bytes becomes 1, because malloc(0) may return null, which would look like
// exhaustion here, while operator new must return a non-null pointer.
void* Allocate(std::size_t size) {
    // Relaxed order is enough: the number publishes no other data. It is raised before malloc
    // runs, so a failed attempt counts too.
    g_nAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    g_nAllocations.fetch_add(1, std::memory_order_relaxed);
    // Example: 20 bytes at alignment 32 give (20 + 31) / 32 * 32 = 32. A size of 0 rounds to 0,
    // and one full alignment is requested instead.
    const std::size_t align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded != 0 ? rounded : align))
        return p;
    throw std::bad_alloc();
}

} // namespace

namespace BenchSupport {

std::uint64_t AllocationCount() {
    return g_nAllocations.load(std::memory_order_relaxed);
}

} // namespace BenchSupport

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The exception must end here: leaving a noexcept function would terminate the program.
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
// Every form of delete ends in free, which takes memory from both malloc and aligned_alloc, so
// size and alignment can be ignored.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
