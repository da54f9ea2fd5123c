// SsdpParser.cpp - the SSDP-style grammar: marker, LOCATION, SERVER, USN and the message kind.
//
// Every search is a case-sensitive forward search for the first occurrence, bounded by the end
// of the text (its first zero byte or the received length), and runs to the end of the text, not
// only to the end of the line. Values are cut to their slot and always followed by zeros.
#include "SsdpParser.h"

#include "SearchProtocol.h"

#include <cstring>

namespace DiscoveryParser {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Offset of the first occurrence of needle in text[from, length), or npos.
std::size_t Find(const char* text, std::size_t length, std::size_t from, const char* needle,
                 std::size_t needleLength) {
    if (from > length)
        return npos;
    for (std::size_t pos = from; needleLength <= length - pos; ++pos) {
        if (std::memcmp(text + pos, needle, needleLength) == 0)
            return pos;
    }
    return npos;
}

template <std::size_t N>
std::size_t Find(const char* text, std::size_t length, std::size_t from, const char (&needle)[N]) {
    return Find(text, length, from, needle, N - 1);
}

// True when text[at, length) begins with prefix.
template <std::size_t N>
bool StartsWith(const char* text, std::size_t length, std::size_t at, const char (&prefix)[N]) {
    return at <= length && N - 1 <= length - at && std::memcmp(text + at, prefix, N - 1) == 0;
}

// Copies text[begin, end) into dest, cut to maxCount characters. dest is zero-filled beforehand
// and holds more than maxCount bytes, so the value is always terminated.
void CopyCut(char* dest, std::size_t maxCount, const char* text, std::size_t begin,
             std::size_t end) {
    std::size_t count = end - begin;
    if (count > maxCount)
        count = maxCount;
    std::memcpy(dest, text + begin, count);
}

// The SERVER header: "SERVER: ZEPH/<os>, <item>, <factory>/<host>/<product>/<firmware>\r".
// Fills what it can and stops at the first search that fails; never drops the message.
void ParseServer(const char* text, std::size_t length, deviceinfo& out) {
    constexpr std::size_t kTokenMax = SearchProtocol::kProductTokenMax;
    constexpr std::size_t kSlotMax = SearchProtocol::kSlotTextMax;

    const std::size_t header = Find(text, length, 0, "SERVER:");
    if (header == npos)
        return;
    const std::size_t marker = Find(text, length, header, "ZEPH/");
    if (marker == npos)
        return;
    const std::size_t osBegin = marker + 5;
    const std::size_t firstComma = Find(text, length, osBegin, ",");
    if (firstComma == npos)
        return;
    CopyCut(out.os_version, kSlotMax, text, osBegin, firstComma);

    const std::size_t secondComma = Find(text, length, firstComma + 1, ",");
    if (secondComma == npos || secondComma + 1 >= length)
        return;
    // The comma and the blank after it.
    const std::size_t tokenBegin = secondComma + 2;
    const std::size_t tokenEnd = Find(text, length, tokenBegin, "\r");
    if (tokenEnd == npos)
        return;

    char token[kTokenMax + 1] = {};
    CopyCut(token, kTokenMax, text, tokenBegin, tokenEnd);
    const std::size_t tokenLength = std::strlen(token);

    // The parts are taken from the cut token.
    const std::size_t slash1 = Find(token, tokenLength, 0, "/");
    if (slash1 == npos)
        return;
    CopyCut(out.factory, kSlotMax, token, 0, slash1);
    const std::size_t slash2 = Find(token, tokenLength, slash1 + 1, "/");
    if (slash2 == npos)
        return;
    CopyCut(out.host, kSlotMax, token, slash1 + 1, slash2);
    const std::size_t slash3 = Find(token, tokenLength, slash2 + 1, "/");
    if (slash3 == npos) {
        CopyCut(out.product, kSlotMax, token, slash2 + 1, tokenLength);
        return;
    }
    CopyCut(out.product, kSlotMax, token, slash2 + 1, slash3);
    CopyCut(out.firmware, kSlotMax, token, slash3 + 1, tokenLength);
}

} // namespace

std::size_t SkipBlanksAndTabs(const char* text, std::size_t length, std::size_t from) {
    while (from < length && (text[from] == ' ' || text[from] == '\t'))
        ++from;
    return from < length ? from : length;
}

SsdpResult ClassifySsdpMessage(const char* data, std::size_t length, const char* sender,
                               deviceinfo& record) {
    constexpr std::size_t kSlotMax = SearchProtocol::kSlotTextMax;

    if (data == nullptr)
        return SsdpResult::NotDevice;
    // The text ends at its first zero byte.
    const void* nul = std::memchr(data, '\0', length);
    const std::size_t n =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : length;

    // Everything is parsed into a local record and committed only at the end.
    deviceinfo out;
    std::memset(static_cast<void*>(&out), 0, sizeof out);
    out.clear();

    if (Find(data, n, 0, "ZEPH") == npos)
        return SsdpResult::NotDevice;

    const std::size_t location = Find(data, n, 0, "LOCATION:");
    if (location == npos) {
        const std::size_t senderLength = sender ? strnlen(sender, kSlotMax) : 0;
        CopyCut(out.ip, kSlotMax, sender ? sender : "", 0, senderLength);
    } else {
        const std::size_t slashes = Find(data, n, location, "//");
        if (slashes == npos)
            return SsdpResult::Malformed;
        const std::size_t hostBegin = slashes + 2;
        const std::size_t colon = Find(data, n, hostBegin, ":");
        if (colon == npos)
            return SsdpResult::Malformed;
        CopyCut(out.ip, kSlotMax, data, hostBegin, colon);
    }

    ParseServer(data, n, out);

    const std::size_t usn = Find(data, n, 0, "USN:");
    if (usn == npos)
        return SsdpResult::Malformed;
    const std::size_t uuid = Find(data, n, usn, "uuid:");
    if (uuid == npos)
        return SsdpResult::Malformed;
    const std::size_t idBegin = uuid + 5;
    const std::size_t idEnd = Find(data, n, idBegin, "::");
    if (idEnd == npos)
        return SsdpResult::Malformed;
    CopyCut(out.id, kSlotMax, data, idBegin, idEnd);

    int kind = SearchProtocol::kTypeOther;
    if (StartsWith(data, n, 0, "HTTP")) {
        kind = SearchProtocol::kTypeAnswer;
    } else {
        if (!StartsWith(data, n, 0, "NOTIFY"))
            return SsdpResult::Malformed;
        if (Find(data, n, 0, "rootdevice") == npos)
            return SsdpResult::Malformed;
        const std::size_t nts = Find(data, n, 0, "NTS:");
        if (nts == npos)
            return SsdpResult::Malformed;
        const std::size_t value = SkipBlanksAndTabs(data, n, nts + 4);
        if (StartsWith(data, n, value, "ssdp:alive"))
            kind = SearchProtocol::kTypeAlive;
        else if (StartsWith(data, n, value, "ssdp:byebye"))
            kind = SearchProtocol::kTypeBye;
    }

    out.type = kind;
    out.lifetime = SearchProtocol::kInitialLifetime;
    record = out;
    return SsdpResult::Record;
}

int LocationPort(const char* data, std::size_t length) {
    if (data == nullptr)
        return 0;
    const void* nul = std::memchr(data, '\0', length);
    const std::size_t n =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : length;
    const std::size_t location = Find(data, n, 0, "LOCATION:");
    if (location == npos)
        return 0;
    const std::size_t slashes = Find(data, n, location, "//");
    if (slashes == npos)
        return 0;
    const std::size_t colon = Find(data, n, slashes + 2, ":");
    if (colon == npos)
        return 0;
    int port = 0;
    std::size_t i = colon + 1;
    for (; i < n && data[i] >= '0' && data[i] <= '9'; ++i) {
        port = port * 10 + (data[i] - '0');
        if (port > 65535)
            return 0;
    }
    // The port ends the authority: a path, the end of the line or of the text.
    if (i == colon + 1 || (i < n && data[i] != '/' && data[i] != '\r' && data[i] != '\n'))
        return 0;
    return port;
}

bool ParseSsdpMessage(const char* data, std::size_t length, const char* sender,
                      deviceinfo& record) {
    return ClassifySsdpMessage(data, length, sender, record) == SsdpResult::Record;
}

} // namespace DiscoveryParser
