// RegistryLine.h - the registry's own line on standard output ("\nNewDeviceInfo.factory = %s\n"
// for every answer or alive record it examines), printed away from the receive threads.
//
// The registry examines records inside the library's hand-off, under its lock: a line printed
// there would stall every receive thread while standard output is not read. So Print only
// hands the formed line on: to the sink the front end set, which must not block, or else to
// a bounded queue that a printer thread of its own writes to standard output. A full queue
// drops the line and counts it.
//
// Threads: every function may be called from any thread at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace RegistryLine {

// Takes a formed line (with its line ends); must not block, may drop.
using Sink = void (*)(const char* text, std::size_t length);

// Where the lines go from now on; nullptr: to the printer thread (the default).
void SetSink(Sink sink);
// Hands on the line for this (upper-cased) vendor text.
void Print(const char* strFactory);
// Waits until the printer thread has printed every line queued before the call, at most for
// the deadline; false when it has not.
bool Flush(std::chrono::milliseconds deadline);
// Lines the printer thread's queue had no room for.
std::uint64_t Dropped();
// The line's text, as it is printed.
std::size_t Format(const char* strFactory, char* out, std::size_t size);

} // namespace RegistryLine
