// DeviceMessages.cpp - building and recognising the devices' datagrams.
#include "DeviceMessages.h"

#include "SearchProtocol.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

namespace devsim {

namespace {

using namespace SearchProtocol;

// Turns device profiles into the bytes they send and recognises probes and searches among received
// datagrams. The 148-byte packet is filled at fixed offsets, while SSDP messages are joined from
// header lines, with the SERVER line and the location built the same way for answers and
// announcements. A search is read by finding a header line and then cutting out its value. Nothing
// is kept between calls.
constexpr std::size_t kOptionsOffset = 20; // text field of the 148-byte packet
constexpr int kDefaultMx = 3;              // MX of our own request
constexpr int kMaxMx = 120;                // SSDP's upper bound on MX

// Ends with its own CRLF; a second one from the caller would make an empty line and end the
// headers early.
std::string ServerHeader(const DeviceProfile& d) {
    return "SERVER: ZEPH/" + d.os + ", UPnP/1.0, " + d.vendor + "/" + d.host + "/" + d.product +
           "/" + d.firmware + "\r\n";
}

// Case-insensitive search for a header name at the start of a line; returns the position of
// its value (blanks skipped) or npos.
std::size_t HeaderValue(const std::string& text, const std::string& name) {
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find("\r\n", lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        // The length test must come first, as this form of std::equal reads name.size() characters
        // without knowing where the text ends. Names come with their colon, so ST: does not match
        // a longer name.
        if (lineEnd - lineStart >= name.size() &&
            std::equal(name.begin(), name.end(),
                       text.begin() + static_cast<std::ptrdiff_t>(lineStart), [](char a, char b) {
                           return std::tolower(static_cast<unsigned char>(a)) ==
                                  std::tolower(static_cast<unsigned char>(b));
                       })) {
            std::size_t pos = lineStart + name.size();
            while (pos < lineEnd && (text[pos] == ' ' || text[pos] == '\t'))
                ++pos;
            return pos;
        }
        lineStart = lineEnd + 2;
    }
    return std::string::npos;
}

// pos must come from a successful HeaderValue, as substr throws on npos. Trailing blanks are
// dropped so that callers can compare the value exactly.
std::string LineFrom(const std::string& text, std::size_t pos) {
    std::size_t end = text.find("\r\n", pos);
    std::string value = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    return value;
}

} // namespace

// The length is tested first, so data[0] is read only for a full packet.
bool IsProbe(const char* data, std::size_t length) {
    return length == kDhcpPacketSize && static_cast<unsigned char>(data[0]) == kOpProbe;
}

std::string ProbeAnswer(const DeviceProfile& device, const char* probe, std::size_t length) {
    std::string packet(kDhcpPacketSize, '\0');
    packet[0] = static_cast<char>(kOpAnswer);
    packet[1] = static_cast<char>(device.type);
    if (length >= 8)
        std::memcpy(&packet[4], probe + 4, 4); // xid, as a DHCP server echoes it
    const std::string text = std::string(kKeyId) + device.id + "&" + kKeyHost + device.host + "&" +
                             kKeyVendor + device.vendor + "&" + kKeyProduct + device.product;
    // The copy is cut to the field; what a shorter text leaves stays NUL from the construction
    // above.
    std::memcpy(&packet[kOptionsOffset], text.data(), std::min(text.size(), kDhcpOptionsSize));
    return packet;
}

// Leaves mx untouched when it returns false. Header names match in either case, the method and the
// target only exactly.
bool IsSearch(const char* data, std::size_t length, int& mx) {
    const std::string text(data, length);
    if (text.compare(0, 9, "M-SEARCH ") != 0)
        return false;
    const std::size_t st = HeaderValue(text, "ST:");
    if (st == std::string::npos)
        return false;
    const std::string target = LineFrom(text, st);
    if (target != kSearchTarget && target != "ssdp:all")
        return false;
    mx = kDefaultMx;
    const std::size_t mxPos = HeaderValue(text, "MX:");
    if (mxPos != std::string::npos) {
        const std::string value = LineFrom(text, mxPos);
        // Four digits at most reach std::stoi, so it cannot overflow: 9999 is capped to 120, while
        // 10000 or soon leaves the default 3.
        if (!value.empty() && value.size() <= 4 &&
            value.find_first_not_of("0123456789") == std::string::npos)
            mx = std::min(std::stoi(value), kMaxMx);
    }
    return true;
}

std::string SearchAnswer(const DeviceProfile& device) {
    return "HTTP/1.1 200 OK\r\n"
           "CACHE-CONTROL: max-age=1800\r\n"
           "EXT:\r\n"
           "LOCATION: " +
           LocationOf(device) + "\r\n" + ServerHeader(device) + "ST: " + kSearchTarget +
           "\r\n"
           "USN: uuid:" +
           device.id + "::" + kSearchTarget + "\r\n\r\n";
}

std::string Notify(const DeviceProfile& device, bool alive) {
    std::string text = std::string("NOTIFY * HTTP/1.1\r\n"
                                   "HOST: ") +
                       kMulticastGroup + ":" + std::to_string(kMulticastPort) + "\r\n";
    if (alive)
        text += "CACHE-CONTROL: max-age=1800\r\nLOCATION: " + LocationOf(device) + "\r\n";
    text += "NT: upnp:rootdevice\r\n";
    text += alive ? "NTS: ssdp:alive\r\n" : "NTS: ssdp:byebye\r\n";
    text += ServerHeader(device);
    text += "USN: uuid:" + device.id + "::upnp:rootdevice\r\n\r\n";
    return text;
}

std::string Hex(const char* data, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // As a signed char 0xff would be negative and index outside digits; as unsigned it splits
        // into 15 and 15, giving ff.
        const auto byte = static_cast<unsigned char>(data[i]);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

} // namespace devsim
