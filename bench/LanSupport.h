// LanSupport.h - shared by the LAN benchmark's host programs (bench_lan_scout, bench_lan_floor):
// the clock, the kernel's UDP receive-buffer drop counter, a small set of IPv4 addresses, and
// the one result line each program prints.
//
// These programs send discovery traffic: run them only inside the network namespaces that
// bench/lan-bench builds.
//
// Threads: AddressSet and ResultLine are not thread-safe; the rest may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace LanSupport {

// Monotonic time in nanoseconds.
std::int64_t NowNanos();

// Sleeps until the monotonic time reaches the given nanoseconds (returns at once if past).
void SleepUntil(std::int64_t nanos);

// The UDP RcvbufErrors counter of this process's network namespace (/proc/net/snmp): datagrams
// the kernel dropped because a socket's receive buffer was full. -1 when it cannot be read.
long long ReadRcvbufErrors();

// A set of IPv4 addresses (host byte order) of at most kCapacity entries, with no allocation
// after construction: open addressing in a fixed table.
class AddressSet {
public:
    static constexpr std::size_t kCapacity = 4096; // four times the largest LAN benchmarked
    // True when the address was not in the set and is now; false when it was, or when full.
    bool Insert(std::uint32_t address);
    std::size_t Size() const { return m_nSize; }

private:
    std::uint32_t m_Slots[kCapacity * 2] = {}; // 0 is the free mark; 0.0.0.0 never answers
    std::size_t m_nSize = 0;
};

// Parses a dotted IPv4 text into host byte order; 0 when it is not one.
std::uint32_t ParseAddress(const char* text);

// Parses a whole non-negative decimal number; false when the text is not one.
bool ParseCount(const char* text, long long& value);

// Builds "key=value key=value ..." for the result line.
class ResultLine {
public:
    ResultLine& Add(const char* key, long long value);
    ResultLine& Add(const char* key, const std::string& value);
    // Microseconds with one decimal from nanoseconds; "-" when negative (never happened).
    ResultLine& AddMicros(const char* key, std::int64_t nanos);
    const std::string& Text() const { return m_strText; }

private:
    std::string m_strText;
};

} // namespace LanSupport
