// ssdp_fuzz.cpp - fuzz target for the SSDP-style grammar of the multicast workers.
//
// The input is one datagram of any length, in a buffer of exactly its size, so that a read past
// its end is caught by the address sanitizer. An accepted message must give a record that keeps
// the record's invariants: every slot terminated within its 32 bytes and zero after its text,
// a known kind, lifetime 60. Both readings run: the specified grammar and the HTTP reading of
// the header lines that the workers use; the latter never gives an ip that is not a dotted
// IPv4 address.
#include "SsdpParser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void CheckSlot(const char (&slot)[32]) {
    const std::size_t n = strnlen(slot, sizeof slot);
    if (n > 31 || !std::all_of(slot + n, slot + sizeof slot, [](char c) { return c == '\0'; }))
        std::abort();
}

using Parser = bool (*)(const char*, std::size_t, const char*, deviceinfo&);

// true when the message was accepted.
bool CheckParse(Parser parse, const char* text, std::size_t size, deviceinfo& record) {
    const deviceinfo before = record;
    if (!parse(text, size, "192.0.2.1", record)) {
        // A dropped message leaves the record as it was.
        if (std::memcmp(&before, &record, sizeof record) != 0)
            std::abort();
        return false;
    }
    for (const char(*slot)[32] : {&record.id, &record.ip, &record.host, &record.product,
                                  &record.firmware, &record.os_version, &record.factory})
        CheckSlot(*slot);
    if (record.type != 0 && record.type != 1 && record.type != 2 && record.type != 4)
        std::abort();
    if (record.lifetime != 60)
        std::abort();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
    if (size != 0)
        std::memcpy(text.get(), data, size);

    deviceinfo record;
    CheckParse(&DiscoveryParser::ParseSsdpMessage, text.get(), size, record);
    deviceinfo http;
    if (CheckParse(&DiscoveryParser::ParseSsdpHttpMessage, text.get(), size, http) &&
        !DiscoveryParser::IsDottedIPv4(http.ip, strnlen(http.ip, sizeof http.ip)))
        std::abort();
    return 0;
}
