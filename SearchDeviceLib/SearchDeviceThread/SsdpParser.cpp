// SsdpParser.cpp - the SSDP-style grammar: marker, LOCATION, SERVER, USN and the message kind,
// in two readings: the specified one (searches over the whole text) and the HTTP reading of the
// header lines that the workers use (the same grammar over each header's value).
//
// In the specified reading every search is a case-sensitive forward search for the first
// occurrence, bounded by the end of the text (its first zero byte or the received length), and runs
// to the end of the text, not only to the end of the line. Values are cut to their slot and always
// followed by zeros.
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

// --- Header lines read as HTTP reads them. ---

// The text ends at its first zero byte, or at length.
std::size_t TextLength(const char* data, std::size_t length) {
    const void* nul = std::memchr(data, '\0', length);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : length;
}

// A record with every byte set: seven empty slots, type 0, lifetime 60.
deviceinfo EmptyRecord() {
    deviceinfo out;
    std::memset(static_cast<void*>(&out), 0, sizeof out);
    out.clear();
    return out;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// One line of the text: [begin, end) without its line end (LF, or CR LF), next the offset after
// the LF (the end of the text when there is none).
struct Line {
    std::size_t begin;
    std::size_t end;
    std::size_t next;
};

Line LineAt(const char* text, std::size_t length, std::size_t from) {
    std::size_t lf = from;
    while (lf < length && text[lf] != '\n')
        ++lf;
    std::size_t end = lf;
    if (end > from && text[end - 1] == '\r')
        --end;
    return Line{from, end, lf < length ? lf + 1 : length};
}

// A header value gathered into a caller's buffer: always NUL-terminated, cut at its size - 1.
struct Value {
    char* text;
    std::size_t size;
    std::size_t length;

    // Appends text[begin, end) without its surrounding blanks, one blank before it when the value
    // already holds something (the joint of a folded line).
    void Append(const char* from, std::size_t begin, std::size_t end) {
        while (begin < end && IsBlank(from[begin]))
            ++begin;
        while (end > begin && IsBlank(from[end - 1]))
            --end;
        if (begin == end)
            return;
        if (length != 0 && length + 1 < size)
            text[length++] = ' ';
        while (begin < end && length + 1 < size)
            text[length++] = from[begin++];
        text[length] = '\0';
    }
};

// Finds the header whose name equals name (lower case, compared without regard to case) among
// the lines after the start line, up to the first empty line, and gathers its value. The first
// such header counts. False when there is none.
bool FindHeader(const char* text, std::size_t length, const char* name, Value& value) {
    const std::size_t nameLength = std::strlen(name);
    std::size_t pos = LineAt(text, length, 0).next;
    while (pos < length) {
        const Line line = LineAt(text, length, pos);
        if (line.begin == line.end)
            return false; // the end of the header section
        pos = line.next;
        // A folded line continues the header before it; a line without the name is another's.
        if (IsBlank(text[line.begin]) || line.end - line.begin <= nameLength ||
            text[line.begin + nameLength] != ':')
            continue;
        bool same = true;
        for (std::size_t i = 0; i < nameLength && same; ++i)
            same = LowerAscii(text[line.begin + i]) == name[i];
        if (!same)
            continue;
        value.length = 0;
        value.text[0] = '\0';
        value.Append(text, line.begin + nameLength + 1, line.end);
        while (pos < length) {
            const Line more = LineAt(text, length, pos);
            if (more.begin == more.end || !IsBlank(text[more.begin]))
                break;
            value.Append(text, more.begin, more.end);
            pos = more.next;
        }
        return true;
    }
    return false;
}

// The port of a URL's authority ("http://10.0.0.5:5000/d.xml" gives 5000): the digits after
// its last colon (an IPv6 host in brackets has colons of its own); 0 when there is none or it is
// no port number.
int UrlPort(const char* text, std::size_t length) {
    const std::size_t slashes = Find(text, length, 0, "//");
    if (slashes == npos)
        return 0;
    std::size_t authorityEnd = slashes + 2;
    while (authorityEnd < length && text[authorityEnd] != '/')
        ++authorityEnd;
    std::size_t colon = authorityEnd;
    while (colon > slashes + 2 && text[colon - 1] != ':' && text[colon - 1] != ']')
        --colon;
    if (colon == slashes + 2 || text[colon - 1] != ':')
        return 0;
    int port = 0;
    std::size_t i = colon;
    for (; i < authorityEnd && IsDigit(text[i]); ++i) {
        port = port * 10 + (text[i] - '0');
        if (port > 65535)
            return 0;
    }
    if (i == colon || i != authorityEnd)
        return 0;
    return port;
}

enum class StartLine { Other, Answer, Announcement };

// "HTTP/1.x 200" followed by a blank or the line's end is an answer, "NOTIFY * HTTP/1.x" an
// announcement; trailing blanks aside, nothing else is either.
StartLine ReadStartLine(const char* text, std::size_t length) {
    const Line line = LineAt(text, length, 0);
    std::size_t end = line.end;
    while (end > line.begin && IsBlank(text[end - 1]))
        --end;
    const char* s = text + line.begin;
    const std::size_t n = end - line.begin;
    if (n >= 12 && std::memcmp(s, "HTTP/1.", 7) == 0 && IsDigit(s[7]) && s[8] == ' ' &&
        std::memcmp(s + 9, "200", 3) == 0 && (n == 12 || s[12] == ' '))
        return StartLine::Answer;
    if (n == 17 && std::memcmp(s, "NOTIFY * HTTP/1.", 16) == 0 && IsDigit(s[16]))
        return StartLine::Announcement;
    return StartLine::Other;
}

template <std::size_t N> bool ValueStartsWith(const Value& value, const char (&prefix)[N]) {
    return StartsWith(value.text, value.length, 0, prefix);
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
    const std::size_t n = TextLength(data, length);

    // Everything is parsed into a local record and committed only at the end.
    deviceinfo out = EmptyRecord();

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
    const std::size_t n = TextLength(data, length);
    // The LOCATION header as HTTP reads it (any case, trimmed, folded), within a URL's room.
    char buffer[256];
    Value value{buffer, sizeof buffer, 0};
    buffer[0] = '\0';
    if (!FindHeader(data, n, "location", value))
        return 0;
    return UrlPort(value.text, value.length);
}

bool ParseSsdpMessage(const char* data, std::size_t length, const char* sender,
                      deviceinfo& record) {
    return ClassifySsdpMessage(data, length, sender, record) == SsdpResult::Record;
}

bool IsDottedIPv4(const char* text, std::size_t length) {
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part != 0) {
            if (pos >= length || text[pos] != '.')
                return false;
            ++pos;
        }
        const std::size_t begin = pos;
        unsigned number = 0;
        while (pos < length && IsDigit(text[pos]) && pos - begin < 3)
            number = number * 10 + static_cast<unsigned>(text[pos++] - '0');
        const std::size_t digits = pos - begin;
        if (digits == 0 || number > 255 || (digits > 1 && text[begin] == '0'))
            return false;
    }
    return pos == length;
}

SsdpResult ClassifySsdpHttpMessage(const char* data, std::size_t length, const char* sender,
                                   deviceinfo& record, int* locationPort) {
    constexpr std::size_t kSlotMax = SearchProtocol::kSlotTextMax;
    constexpr std::size_t kValueSize = SearchProtocol::kReceiveBufferSize;

    if (data == nullptr)
        return SsdpResult::NotDevice;
    const std::size_t n = TextLength(data, length);

    deviceinfo out = EmptyRecord();

    char buffer[kValueSize];
    Value value{buffer, sizeof buffer, 0};
    buffer[0] = '\0';

    const StartLine start = ReadStartLine(data, n);
    const bool hasMarker = Find(data, n, 0, "ZEPH") != npos;
    if (!hasMarker && start != StartLine::Announcement)
        return SsdpResult::NotDevice;
    // The SERVER value, read once, goes behind its own header name so that the ZEPH grammar
    // reads it as it reads the header, ended by CR.
    char server[kValueSize + 9];
    std::memcpy(server, "SERVER: ", 8);
    Value serverValue{server + 8, kValueSize, 0};
    const bool hasServer = FindHeader(data, n, "server", serverValue);
    // Without the marker only the standard byebye of a root device is heard: it names the
    // device by its USN alone and carries no SERVER.
    bool standardBye = false;
    if (!hasMarker) {
        standardBye = !hasServer && FindHeader(data, n, "nts", value) &&
                      ValueStartsWith(value, "ssdp:byebye");
        if (!standardBye)
            return SsdpResult::NotDevice;
    }
    const SsdpResult dropped = standardBye ? SsdpResult::NotDevice : SsdpResult::Malformed;
    if (start == StartLine::Other)
        return dropped;

    // ip: the LOCATION URL's host when it is a dotted IPv4 address, otherwise the sender.
    const char* ip = nullptr;
    std::size_t ipLength = 0;
    int port = 0;
    if (FindHeader(data, n, "location", value)) {
        port = UrlPort(value.text, value.length);
        const std::size_t slashes = Find(value.text, value.length, 0, "//");
        if (slashes != npos) {
            const std::size_t hostBegin = slashes + 2;
            std::size_t hostEnd = hostBegin;
            while (hostEnd < value.length && value.text[hostEnd] != ':' &&
                   value.text[hostEnd] != '/' && value.text[hostEnd] != '?' &&
                   value.text[hostEnd] != '#')
                ++hostEnd;
            if (IsDottedIPv4(value.text + hostBegin, hostEnd - hostBegin)) {
                ip = value.text + hostBegin;
                ipLength = hostEnd - hostBegin;
            }
        }
    }
    if (ip == nullptr) {
        ip = sender ? sender : "";
        ipLength = strnlen(ip, kSlotMax + 1);
        if (!IsDottedIPv4(ip, ipLength))
            return dropped;
    }
    CopyCut(out.ip, kSlotMax, ip, 0, ipLength);

    if (hasServer) {
        server[8 + serverValue.length] = '\r';
        ParseServer(server, 9 + serverValue.length, out);
    }

    if (!FindHeader(data, n, "usn", value))
        return dropped;
    const std::size_t uuid = Find(value.text, value.length, 0, "uuid:");
    if (uuid == npos)
        return dropped;
    const std::size_t idEnd = Find(value.text, value.length, uuid + 5, "::");
    if (idEnd == npos)
        return dropped;
    CopyCut(out.id, kSlotMax, value.text, uuid + 5, idEnd);

    int kind = SearchProtocol::kTypeAnswer;
    if (start == StartLine::Announcement) {
        if (Find(data, n, 0, "rootdevice") == npos || !FindHeader(data, n, "nts", value))
            return dropped;
        kind = SearchProtocol::kTypeOther;
        if (ValueStartsWith(value, "ssdp:alive"))
            kind = SearchProtocol::kTypeAlive;
        else if (ValueStartsWith(value, "ssdp:byebye"))
            kind = SearchProtocol::kTypeBye;
    }

    out.type = kind;
    out.lifetime = SearchProtocol::kInitialLifetime;
    record = out;
    if (locationPort != nullptr)
        *locationPort = port;
    return SsdpResult::Record;
}

bool ParseSsdpHttpMessage(const char* data, std::size_t length, const char* sender,
                          deviceinfo& record) {
    return ClassifySsdpHttpMessage(data, length, sender, record) == SsdpResult::Record;
}

} // namespace DiscoveryParser
