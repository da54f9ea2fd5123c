// broadcast_fuzz.cpp - fuzzes the broadcast answer grammar: the input is one datagram as it
// arrives on port 67, and, split after its first byte, a key and a text for the key search.
// Checks the record's slot invariant and that no copy runs past its limit.
#include "BroadcastParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Every slot: at most 31 characters, a NUL, and only NULs after it.
bool SlotIsClean(const char (&slot)[32]) {
    const std::size_t n = ::strnlen(slot, sizeof slot);
    if (n > 31)
        return false;
    for (std::size_t i = n; i < sizeof slot; ++i)
        if (slot[i] != 0)
            return false;
    return true;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);

    deviceinfo record;
    std::memset(static_cast<void*>(&record), 0x5a, sizeof record);
    const DiscoveryParser::BroadcastResult result =
        DiscoveryParser::ParseBroadcastAnswer(bytes, size, "192.0.2.1", record);
    if (result == DiscoveryParser::BroadcastResult::Record) {
        Check(SlotIsClean(record.id) && SlotIsClean(record.ip) && SlotIsClean(record.host) &&
              SlotIsClean(record.product) && SlotIsClean(record.firmware) &&
              SlotIsClean(record.os_version) && SlotIsClean(record.factory));
        Check(record.type >= 0 && record.type <= 255 && record.lifetime == 60);
        Check(std::strcmp(record.ip, "192.0.2.1") == 0);
    } else {
        Check(size != 148 || result == DiscoveryParser::BroadcastResult::NotDevice);
    }

    // The key search alone: the first byte gives the key length (0 to 15), the next bytes the
    // key, the rest the text. Guard bytes show any write past maxCount.
    if (size >= 1) {
        const std::size_t keyLength = std::min<std::size_t>(data[0] % 16, size - 1);
        const char* key = bytes + 1;
        const char* text = bytes + 1 + keyLength;
        const std::size_t textLength = size - 1 - keyLength;
        char dest[40];
        std::memset(dest, '#', sizeof dest);
        const int maxCount = static_cast<int>(data[0] / 16) + 16; // 16 to 31
        const int found = DiscoveryParser::FindStringValue(text, textLength, dest, maxCount, key,
                                                           static_cast<int>(keyLength));
        for (std::size_t i = static_cast<std::size_t>(maxCount); i < sizeof dest; ++i)
            Check(dest[i] == '#');
        if (!found)
            for (char c : dest)
                Check(c == '#');
    }
    return 0;
}
