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

// The text field fills the packet's tail: 148 - 128 = 20, so the capped copy in ProbeAnswer ends
// exactly at the last byte.
constexpr std::size_t kOptionsOffset = 20; // text field of the 148-byte packet
constexpr int kDefaultMx = 3;              // MX of our own request
constexpr int kMaxMx = 120;                // SSDP's upper bound on MX

// The blank after each comma matters: ApplyHeaderStyle looks for the last ", " to decide where the
// folded style breaks this line.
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
        // The length test comes first, so std::equal does not read past the text when the last
        // line is shorter than the name. Names are passed with their colon, so "ST:" does not
        // match a line such as "STX: 1".
        if (lineEnd - lineStart >= name.size() &&
            std::equal(name.begin(), name.end(),
                       text.begin() + static_cast<std::ptrdiff_t>(lineStart), [](char a, char b) {
                           return std::tolower(static_cast<unsigned char>(a)) ==
                                  std::tolower(static_cast<unsigned char>(b));
                       })) {
            std::size_t pos = lineStart + name.size();
            // Stopping at lineEnd keeps a header with an empty value from running on into the next
            // line. The position returned is then the line end itself, from which LineFrom gives
            // an empty string.
            while (pos < lineEnd && (text[pos] == ' ' || text[pos] == '\t'))
                ++pos;
            return pos;
        }
        lineStart = lineEnd + 2;
    }
    return std::string::npos;
}

// Takes a position from HeaderValue, which has already skipped the leading blanks, and trims the
// trailing ones. pos may equal text.size(), where substr gives an empty string; beyond that it
// would throw.
std::string LineFrom(const std::string& text, std::size_t pos) {
    std::size_t end = text.find("\r\n", pos);
    std::string value = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    return value;
}

} // namespace

bool IsProbe(const char* data, std::size_t length) {
    return length == kDhcpPacketSize && static_cast<unsigned char>(data[0]) == kOpProbe;
}

std::string ProbeAnswer(const DeviceProfile& device, const char* probe, std::size_t length) {
    std::string packet(kDhcpPacketSize, '\0');
    packet[0] = static_cast<char>(kOpAnswer);
    packet[1] = static_cast<char>(device.type);
    // The xid sits in bytes 4 to 7, hence the need for 8 bytes of probe; with fewer it stays zero.
    // Simulator::OnDatagram passes only probes that IsProbe has accepted, which are longer.
    if (length >= 8)
        std::memcpy(&packet[4], probe + 4, 4); // xid, as a DHCP server echoes it
    const std::string text = std::string(kKeyId) + device.id + "&" + kKeyHost + device.host + "&" +
                             kKeyVendor + device.vendor + "&" + kKeyProduct + device.product;
    std::memcpy(&packet[kOptionsOffset], text.data(), std::min(text.size(), kDhcpOptionsSize));
    return packet;
}

// Checks the method, then needs an ST header; MX is optional. target and mx keep their old values
// on a false return, since both are assigned after the last check.
bool ReadSearch(const char* data, std::size_t length, std::string& target, int& mx) {
    const std::string text(data, length);
    if (text.compare(0, 9, "M-SEARCH ") != 0)
        return false;
    const std::size_t st = HeaderValue(text, "ST:");
    if (st == std::string::npos)
        return false;
    target = LineFrom(text, st);
    mx = kDefaultMx;
    const std::size_t mxPos = HeaderValue(text, "MX:");
    if (mxPos != std::string::npos) {
        const std::string value = LineFrom(text, mxPos);
        // At most four digits reach std::stoi, so it can neither throw nor overflow: "5" gives 5
        // and "9999" becomes 120, while "-1", "2.5" and "10000" leave the default 3. "0" is
        // accepted and stays 0.
        if (!value.empty() && value.size() <= 4 &&
            value.find_first_not_of("0123456789") == std::string::npos)
            mx = std::min(std::stoi(value), kMaxMx);
    }
    return true;
}

bool IsSearch(const char* data, std::size_t length, int& mx) {
    std::string target;
    int value = 0;
    if (!ReadSearch(data, length, target, value) ||
        (target != kSearchTarget && target != "ssdp:all"))
        return false;
    mx = value;
    return true;
}

std::vector<std::string> AnsweredTargets(const DeviceProfile& device, const std::string& target) {
    const std::vector<std::string> all = {"upnp:rootdevice", "uuid:" + device.id, kSearchTarget};
    if (target == "ssdp:all")
        return all;
    if (std::find(all.begin(), all.end(), target) != all.end())
        return {target};
    return {};
}

std::string SearchAnswer(const DeviceProfile& device) {
    return SearchAnswer(device, kSearchTarget);
}

std::string SearchAnswer(const DeviceProfile& device, const std::string& target) {
    const std::string uuid = "uuid:" + device.id;
    // With id A1, a search for uuid:A1 gets USN uuid:A1, and one for upnp:rootdevice gets
    // uuid:A1::upnp:rootdevice.
    const std::string usn = target == uuid ? uuid : uuid + "::" + target;
    return "HTTP/1.1 200 OK\r\n"
           "CACHE-CONTROL: max-age=1800\r\n"
           "EXT:\r\n"
           "LOCATION: " +
           LocationOf(device) + "\r\n" + ServerHeader(device) + "ST: " + target + "\r\n" +
           "USN: " + usn + "\r\n\r\n";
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

HeaderStyle ParseHeaderStyle(const std::string& text) {
    if (text == "upper")
        return HeaderStyle::Upper;
    if (text == "mixed")
        return HeaderStyle::Mixed;
    if (text == "lower")
        return HeaderStyle::Lower;
    if (text == "lf")
        return HeaderStyle::Lf;
    if (text == "folded")
        return HeaderStyle::Folded;
    throw ProfileError("unknown header style '" + text +
                       "' (one of upper, mixed, lower, lf, folded)");
}

// Rebuilds the message line by line. Upper returns it untouched because SearchAnswer and Notify
// already write that form. In the other styles a last line lacking CR LF gains a line end.
std::string ApplyHeaderStyle(const std::string& message, HeaderStyle style) {
    if (style == HeaderStyle::Upper)
        return message;
    std::string out;
    std::size_t pos = 0;
    bool first = true;
    while (pos < message.size()) {
        std::size_t end = message.find("\r\n", pos);
        if (end == std::string::npos)
            end = message.size();
        std::string line = message.substr(pos, end - pos);
        pos = end + 2;
        const std::size_t colon = line.find(':');
        // The first flag shields the start line. The empty line that ends the head has no colon,
        // so it passes through with just its line end.
        if (!first && colon != std::string::npos) {
            bool wordStart = true;
            // Only the name before the first colon is changed; values such as URLs and uuids keep
            // their case. Mixed turns CACHE-CONTROL into Cache-Control: the first letter and the
            // one after '-' are kept, the rest lowered. Lf and Folded match neither condition and
            // leave names as they are.
            for (std::size_t i = 0; i < colon; ++i) {
                const auto c = static_cast<unsigned char>(line[i]);
                if (style == HeaderStyle::Lower || (style == HeaderStyle::Mixed && !wordStart))
                    line[i] = static_cast<char>(std::tolower(c));
                wordStart = line[i] == '-';
            }
            // Obsolete line folding: the product token goes onto a continuation line.
            const std::size_t lastItem = line.rfind(", ");
            // For example "SERVER: ZEPH/2.1, UPnP/1.0, QEV/nas1/NS100/1.2" is cut after its second
            // comma, and "QEV/nas1/NS100/1.2" follows on a line whose leading blank marks it as a
            // continuation. lastItem + 1 keeps the comma, lastItem + 2 drops the old blank.
            if (style == HeaderStyle::Folded && line.compare(0, 7, "SERVER:") == 0 &&
                lastItem != std::string::npos)
                line = line.substr(0, lastItem + 1) + "\r\n " + line.substr(lastItem + 2);
        }
        first = false;
        out += line;
        out += style == HeaderStyle::Lf ? "\n" : "\r\n";
    }
    return out;
}

namespace {

// Reads the source and writes to a separate string, so the & of an inserted entity is not escaped
// again.
std::string EscapeXml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::string DeviceDescription(const DeviceProfile& device) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
           "  <specVersion><major>1</major><minor>1</minor></specVersion>\n"
           "  <device>\n"
           "    <deviceType>" +
           std::string(kSearchTarget) +
           "</deviceType>\n"
           "    <friendlyName>" +
           EscapeXml(device.host) +
           "</friendlyName>\n"
           "    <manufacturer>" +
           EscapeXml(device.vendor) +
           "</manufacturer>\n"
           "    <modelName>" +
           EscapeXml(device.product) +
           "</modelName>\n"
           "    <modelNumber>" +
           EscapeXml(device.firmware) +
           "</modelNumber>\n"
           "    <UDN>uuid:" +
           EscapeXml(device.id) +
           "</UDN>\n"
           "    <presentationURL>http://" +
           device.ip +
           "/</presentationURL>\n"
           "  </device>\n"
           "</root>\n";
}

bool DescriptionAddress(const DeviceProfile& device, unsigned short& port, std::string& path) {
    const std::string url = LocationOf(device);
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    const std::size_t hostEnd = url.find_first_of(":/", scheme.size());
    // The host is compared as text, so a host name counts as elsewhere even if it resolves to the
    // device. Without ':' or '/' hostEnd is npos and substr simply takes the rest.
    if (url.substr(scheme.size(), hostEnd - scheme.size()) != device.ip)
        return false;
    std::size_t pathBegin = hostEnd;
    port = 80;
    if (hostEnd != std::string::npos && url[hostEnd] == ':') {
        pathBegin = url.find('/', hostEnd);
        const std::string digits = url.substr(hostEnd + 1, pathBegin - hostEnd - 1);
        // Five digits at most keep std::stoi within int range; 65536 to 99999 then fail the range
        // test below.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const int value = std::stoi(digits);
        if (value < 1 || value > 65535)
            return false;
        port = static_cast<unsigned short>(value);
    }
    path = pathBegin == std::string::npos ? "/" : url.substr(pathBegin);
    return true;
}

// Looks at the request line alone. Simulator::ReadRequest passes an empty string for an oversized
// head, which has no blanks and so ends in the 400 branch.
std::string DescriptionResponse(const DeviceProfile& device, const std::string& path,
                                const std::string& request) {
    const std::size_t lineEnd = request.find_first_of("\r\n");
    const std::string line = request.substr(0, lineEnd);
    const std::size_t blank1 = line.find(' ');
    const std::size_t blank2 =
        blank1 == std::string::npos ? std::string::npos : line.find(' ', blank1 + 1);
    auto respond = [](const std::string& status, const std::string& type, const std::string& body,
                      bool withBody) {
        // Content-Length is the size of the body even when withBody is false, because a HEAD
        // answer gives the headers a GET would have had.
        return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + (withBody ? body : std::string());
    };
    if (blank2 == std::string::npos || line.compare(blank2 + 1, 5, "HTTP/") != 0)
        return respond("400 Bad Request", "text/plain", "bad request\n", true);
    const std::string method = line.substr(0, blank1);
    const std::string target = line.substr(blank1 + 1, blank2 - blank1 - 1);
    if (method != "GET" && method != "HEAD")
        return respond("405 Method Not Allowed", "text/plain", "only GET and HEAD\n", true);
    if (target != path)
        return respond("404 Not Found", "text/plain", "not found\n", method == "GET");
    return respond("200 OK", "text/xml; charset=\"utf-8\"", DeviceDescription(device),
                   method == "GET");
}

std::string Hex(const char* data, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // Without the cast a byte of 0x80 or more could be negative and index before the table.
        // 0x0b gives "0b", so the hex of a probe begins with 0b.
        const auto byte = static_cast<unsigned char>(data[i]);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

} // namespace devsim
