// LanSupport.cpp - clock, drop counter, address set and result line of the LAN benchmark.
#include "LanSupport.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

namespace LanSupport {

std::int64_t NowNanos() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widening tv_sec first makes the multiplication 64-bit even where time_t is narrower.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepUntil(std::int64_t nanos) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(nanos / 1000000000);
    ts.tv_nsec = static_cast<long>(nanos % 1000000000);
    // The deadline is absolute, so a sleep cut short by a signal restarts with the same ts and
    // does not drift. The call returns its error number directly instead of setting errno.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

long long ReadRcvbufErrors() {
    // Two "Udp:" lines: the names, then the values in the same order.
    std::ifstream snmp("/proc/net/snmp");
    std::string line;
    std::vector<std::string> names;
    while (std::getline(snmp, line)) {
        // The colon and space in the prefix keep "UdpLite:" lines out.
        if (line.compare(0, 5, "Udp: ") != 0)
            continue;
        std::istringstream fields(line.substr(5));
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        if (names.empty()) {
            names = words;
            continue;
        }
        // Values are matched to names by position, so the column may move between kernels; if it
        // is absent, the result is -1.
        for (std::size_t i = 0; i < names.size() && i < words.size(); ++i)
            if (names[i] == "RcvbufErrors")
                return std::stoll(words[i]);
        return -1;
    }
    return -1;
}

bool AddressSet::Insert(std::uint32_t address) {
    // Stopping at kCapacity leaves half of the slots free, so the probe loop below always reaches
    // a zero slot and ends.
    if (address == 0 || m_nSize >= kCapacity)
        return false;
    constexpr std::size_t kSlots = sizeof m_Slots / sizeof m_Slots[0];
    // The product wraps at 32 bits and the remainder by 8192 keeps its low 13 bits: address 1
    // starts at slot 6577, address 2 at 4962.
    std::size_t i = static_cast<std::size_t>(address * 2654435761u) % kSlots; // Knuth's hash
    while (m_Slots[i] != 0) {
        if (m_Slots[i] == address)
            return false;
        i = (i + 1) % kSlots;
    }
    m_Slots[i] = address;
    ++m_nSize;
    return true;
}

std::uint32_t ParseAddress(const char* text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text, &address) != 1)
        return 0;
    return ntohl(address.s_addr);
}

bool ParseCount(const char* text, long long& value) {
    // Twelve digits at most, 999999999999, fit in long long, so the loop needs no overflow check.
    if (text == nullptr || *text == '\0' || std::strlen(text) > 12)
        return false;
    // On failure value may hold a partial number: "12x" leaves 12.
    value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
    }
    return true;
}

ResultLine& ResultLine::Add(const char* key, long long value) {
    return Add(key, std::to_string(value));
}

ResultLine& ResultLine::Add(const char* key, const std::string& value) {
    if (!m_strText.empty())
        m_strText += ' ';
    m_strText += key;
    m_strText += '=';
    m_strText += value;
    return *this;
}

ResultLine& ResultLine::AddMicros(const char* key, std::int64_t nanos) {
    // Zero is a real measurement and prints as "0.0"; 1260 ns prints as "1.3".
    if (nanos < 0)
        return Add(key, std::string("-"));
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(nanos) / 1000.0);
    return Add(key, std::string(text));
}

} // namespace LanSupport
