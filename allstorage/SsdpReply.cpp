/*
 * Reads one SSDP datagram into an SsdpReply. ParseSsdpReply judges the start line first, since it
 * decides both whether the message counts and which header names the target, then takes the header
 * lines one by one. The helpers work on views into the caller's bytes; text is copied only when a
 * header value is kept.
 */
#include "SsdpReply.h"

#include "StorageBox.h"

#include <cctype>
#include <string_view>

namespace AllStorage {
namespace {

// The casts matter: std::tolower is undefined for a negative char, and bytes from the network can
// be above 127.
bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool IStartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && IEquals(text.substr(0, prefix.size()), prefix);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The next line of text, without its line end; text moves past it.
std::string_view NextLine(std::string_view& text) {
    const std::size_t nEnd = text.find('\n');
    std::string_view line = text.substr(0, nEnd);
    // The last line may lack a line end; then all of the text is consumed, since npos + 1 would
    // wrap to 0 and the caller's loop would never end.
    text.remove_prefix(nEnd == std::string_view::npos ? text.size() : nEnd + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace

bool ParseSsdpReply(const char* pData, std::size_t nSize, SsdpReply& reply) {
    if (pData == nullptr)
        return false;
    std::string_view text(pData, nSize);
    const std::string_view start = Trim(NextLine(text));
    SsdpReply parsed;
    if (IStartsWith(start, "HTTP/1.")) {
        // "HTTP/1.1 200 OK": only a success is an answer.
        const std::size_t nBlank = start.find(' ');
        // "HTTP/1.1 200 OK" gives " 200 OK" from the first blank on, "200 OK" trimmed, and "200"
        // to compare.
        if (nBlank == std::string_view::npos || Trim(start.substr(nBlank)).substr(0, 3) != "200")
            return false;
    } else if (IStartsWith(start, "NOTIFY ")) {
        parsed.bNotify = true;
    } else {
        return false;
    }
    while (!text.empty()) {
        const std::string_view line = NextLine(text);
        if (Trim(line).empty())
            break;
        // Only the first colon separates, so "USN: uuid:x" gives the name "USN" and the value
        // "uuid:x".
        const std::size_t nColon = line.find(':');
        if (nColon == std::string_view::npos)
            continue;
        const std::string_view name = Trim(line.substr(0, nColon));
        const std::string value = Bounded(std::string(Trim(line.substr(nColon + 1))));
        // When a header is repeated, the last one wins.
        if (IEquals(name, "LOCATION"))
            parsed.strLocation = value;
        else if (IEquals(name, "USN"))
            parsed.strUsn = value;
        else if (IEquals(name, "SERVER"))
            parsed.strServer = value;
        else if (IEquals(name, parsed.bNotify ? "NT" : "ST"))
            parsed.strTarget = value;
        else if (parsed.bNotify && IEquals(name, "NTS"))
            parsed.bByebye = IEquals(value, "ssdp:byebye");
    }
    // Filled in only here, so a rejected message leaves the caller's reply untouched.
    reply = std::move(parsed);
    return true;
}

std::string UsnDevice(const std::string& strUsn) {
    const std::size_t nEnd = strUsn.find("::");
    return nEnd == std::string::npos ? strUsn : strUsn.substr(0, nEnd);
}

} // namespace AllStorage
