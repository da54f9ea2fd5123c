// AllocationCounter.h - counts the heap allocations made through operator new in the program
// that links AllocationCounter.cpp (which replaces the global allocation functions), so that a
// benchmark can show how many allocations one call of the code under test makes.
//
// Threads: the count is atomic; any thread may allocate and read it.
#pragma once

#include <cstdint>

namespace BenchSupport {

// Allocations made through any form of operator new since the program started.
std::uint64_t AllocationCount();

} // namespace BenchSupport
