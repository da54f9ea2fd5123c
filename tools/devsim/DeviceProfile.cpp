// DeviceProfile.cpp - reading device lines.
#include "DeviceProfile.h"

#include <boost/asio/ip/address_v4.hpp>

#include <cctype>
#include <sstream>

namespace devsim {

namespace {

// Reads the text form of devices into DeviceProfile values. A list is cut into lines, a line into
// blank-separated pairs, and a pair at its first equals sign; the value is then percent-decoded
// and stored under its key. Bad input is reported by throwing ProfileError, which the list reader
// rethrows with the line number in front. Fields a line does not name keep the struct's defaults,
// apart from the id, which comes from the address.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A device without id= still needs a distinct one: made from its address, "devsim-10-77-1-10".
std::string IdFromAddress(const std::string& ip) {
    std::string id = "devsim-" + ip;
    for (char& c : id)
        if (c == '.')
            c = '-';
    return id;
}

} // namespace

std::string PercentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // i is below the size, so the subtraction cannot wrap. In a%2 only 3 - 1 = 2 characters
        // remain from the percent sign, so it is refused before the digits are read.
        if (text.size() - i < 3 || HexDigit(text[i + 1]) < 0 || HexDigit(text[i + 2]) < 0)
            throw ProfileError("bad %-escape in \"" + text + "\" (use %XX, e.g. %20 for a blank)");
        // %4b gives 4 * 16 + 11 = 75, the letter K. Output is not scanned again, so %2520 becomes
        // %20.
        out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
        i += 2;
    }
    return out;
}

// The flags are cleared first, so the list replaces the defaults: ssdp alone turns broadcast off.
// An error can leave them changed; ParseDeviceProfile drops its device then.
void ParseProtocols(const std::string& text, bool& broadcast, bool& ssdp) {
    broadcast = false;
    ssdp = false;
    std::stringstream words(text);
    std::string word;
    while (std::getline(words, word, ',')) {
        if (word == "broadcast")
            broadcast = true;
        else if (word == "ssdp")
            ssdp = true;
        else
            throw ProfileError("unknown protocol \"" + word + "\" (known: broadcast, ssdp)");
    }
    if (!broadcast && !ssdp)
        throw ProfileError("no protocol given (known: broadcast, ssdp)");
}

// A repeated key keeps its last value. The checks on ip and id wait until after the loop, so pairs
// may come in any order.
DeviceProfile ParseDeviceProfile(const std::string& line) {
    DeviceProfile device;
    bool haveId = false;
    std::istringstream pairs(line);
    std::string pair;
    while (pairs >> pair) {
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos || eq == 0)
            throw ProfileError("\"" + pair + "\" is not key=value");
        const std::string key = pair.substr(0, eq);
        const std::string value = PercentDecode(pair.substr(eq + 1));
        if (key == "ip") {
            // With an error_code a bad address does not throw the library's own exception, so
            // callers get ProfileError.
            boost::system::error_code ec;
            boost::asio::ip::make_address_v4(value, ec);
            if (ec)
                throw ProfileError("ip=" + value + " is not an IPv4 address");
            device.ip = value;
        } else if (key == "id") {
            device.id = value;
            haveId = true;
        } else if (key == "host") {
            device.host = value;
        } else if (key == "vendor") {
            device.vendor = value;
        } else if (key == "product") {
            device.product = value;
        } else if (key == "firmware") {
            device.firmware = value;
        } else if (key == "os") {
            device.os = value;
        } else if (key == "location") {
            device.location = value;
        } else if (key == "answer") {
            if (value != "yes" && value != "no")
                throw ProfileError("answer=" + value + " is not yes or no");
            device.answer = value == "yes";
        } else if (key == "protocols") {
            ParseProtocols(value, device.broadcast, device.ssdp);
        } else if (key == "type") {
            std::size_t used = 0;
            int type = -1;
            try {
                type = std::stoi(value, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            // used tells how far std::stoi got: 1 of 2 characters for 1x. When it throws, on
            // letters, overflow or an empty value, type stays -1.
            if (used != value.size() || value.empty() || type < 0 || type > 255)
                throw ProfileError("type=" + value + " is not a number 0..255");
            device.type = type;
        } else {
            throw ProfileError("unknown key \"" + key +
                               "\" (known: ip id host vendor product firmware os type protocols "
                               "answer location)");
        }
    }
    if (device.ip.empty())
        throw ProfileError("device \"" + line + "\" has no ip=");
    // The struct has a default id, so the field itself cannot show whether id= was given.
    if (!haveId)
        device.id = IdFromAddress(device.ip);
    return device;
}

std::vector<DeviceProfile> ParseDeviceList(const std::string& text) {
    std::vector<DeviceProfile> devices;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Skipped lines count too, so the number matches the file.
        ++number;
        // Otherwise an empty CRLF line would hold a carriage return, not count as blank and fail
        // for lack of ip=.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        try {
            devices.push_back(ParseDeviceProfile(line));
        } catch (const ProfileError& e) {
            throw ProfileError("line " + std::to_string(number) + ": " + e.what());
        }
    }
    return devices;
}

std::string LocationOf(const DeviceProfile& device) {
    if (!device.location.empty())
        return device.location;
    return "http://" + device.ip + ":5000/description.xml";
}

} // namespace devsim
