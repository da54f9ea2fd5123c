// BroadcastParser.cpp - the broadcast answer grammar: a 148-byte dhcppacket with op 12 whose
// options field carries "id=", "host=", "vendor=" and "product=" values joined by "&".
#include "BroadcastParser.h"

#include "SearchProtocol.h"

#include <cstring>
#include <string>

namespace DiscoveryParser {

namespace {

// Length of the text in buf[0, limit): it ends at the first zero byte or at the limit.
std::size_t BoundedLength(const char* buf, std::size_t limit) {
    const void* nul = std::memchr(buf, 0, limit);
    return nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - buf) : limit;
}

constexpr int KeyLength(const char* key) {
    return static_cast<int>(std::char_traits<char>::length(key));
}

constexpr int kSlotMax = static_cast<int>(SearchProtocol::kSlotTextMax);

} // namespace

int FindStringValue(const char* text, std::size_t textLength, char* dest, int maxCount,
                    const char* key, int keyLength) {
    if (text == nullptr || dest == nullptr || key == nullptr || keyLength < 0)
        return 0;

    const std::size_t size = BoundedLength(text, textLength);
    const std::size_t need = static_cast<std::size_t>(keyLength);
    if (need > size)
        return 0;

    // First occurrence anywhere in the text: a match need not begin a pair. The scan jumps with
    // memchr between the places where the key's last byte stands (for the four keys "=", which
    // occurs about once per pair) and compares the rest only there. Matches are tried in the
    // order of their ends, which is also the order of their starts.
    std::size_t pos = 0;
    if (need > 0) {
        const char last = key[need - 1];
        std::size_t end = need - 1; // index of the match's last byte
        for (;;) {
            const void* hit = std::memchr(text + end, last, size - end);
            if (hit == nullptr)
                return 0;
            end = static_cast<std::size_t>(static_cast<const char*>(hit) - text);
            pos = end - (need - 1);
            if (std::memcmp(text + pos, key, need - 1) == 0)
                break;
            if (++end == size)
                return 0;
        }
    }

    const char* value = text + pos + need;
    const std::size_t rest = size - pos - need;
    const std::size_t limit = maxCount > 0 ? static_cast<std::size_t>(maxCount) : 0;
    const void* amp = std::memchr(value, '&', rest);
    if (amp != nullptr) {
        // A value closed by "&": exactly its characters (cut to the limit), nothing after them.
        const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(amp) - value);
        std::memcpy(dest, value, n < limit ? n : limit);
        return 1;
    }

    // The last value runs to the end of the text: copied as strncpy copies, the characters
    // (cut to the limit) and then zeros up to the limit.
    const std::size_t count = rest < limit ? rest : limit;
    std::memcpy(dest, value, count);
    std::memset(dest + count, 0, limit - count);
    return 1;
}

void FillBroadcastRecord(const dhcppacket& packet, deviceinfo& record) {
    record.type = packet.type; // an unsigned byte: 0 to 255

    const std::size_t length = BoundedLength(packet.options, sizeof packet.options);
    FindStringValue(packet.options, length, record.id, kSlotMax, SearchProtocol::kKeyId,
                    KeyLength(SearchProtocol::kKeyId));
    FindStringValue(packet.options, length, record.host, kSlotMax, SearchProtocol::kKeyHost,
                    KeyLength(SearchProtocol::kKeyHost));
    FindStringValue(packet.options, length, record.factory, kSlotMax, SearchProtocol::kKeyVendor,
                    KeyLength(SearchProtocol::kKeyVendor));
    FindStringValue(packet.options, length, record.product, kSlotMax, SearchProtocol::kKeyProduct,
                    KeyLength(SearchProtocol::kKeyProduct));
}

BroadcastResult ParseBroadcastAnswer(const char* data, std::size_t length, const char* sender,
                                     deviceinfo& record) {
    if (data == nullptr || length != SearchProtocol::kDhcpPacketSize)
        return BroadcastResult::WrongLength;

    dhcppacket packet;
    std::memcpy(&packet, data, sizeof packet);
    if (packet.op != SearchProtocol::kOpAnswer)
        return BroadcastResult::NotDevice;

    // Parse into a local record, so that the caller's is written only for an answer.
    deviceinfo fresh;
    std::memset(static_cast<void*>(&fresh), 0, sizeof fresh);
    fresh.lifetime = SearchProtocol::kInitialLifetime;
    if (sender != nullptr)
        std::memcpy(fresh.ip, sender, ::strnlen(sender, SearchProtocol::kSlotTextMax));
    FillBroadcastRecord(packet, fresh);

    std::memcpy(static_cast<void*>(&record), &fresh, sizeof record);
    return BroadcastResult::Record;
}

} // namespace DiscoveryParser
