// MqttUrl.cpp - the broker URL of --publish and --from.
#include "MqttUrl.h"

#include <cstdlib>

namespace {

// Turns a broker URL into host, port, user, TLS flag and topic prefix, and back into text for
// display. ParseMqttUrl works from left to right: scheme, then everything up to the first slash as
// user, host and port, then the rest as prefix. Each part is checked as it is split off, and the
// first failure sets strError and returns false. The result is gathered in a local MqttUrl and
// copied to the caller's only at the end, so a failed parse leaves url untouched.
constexpr std::uint16_t kMqttPort = 1883;
constexpr std::uint16_t kMqttsPort = 8883;
// MQTT caps a topic at 65,535 bytes; a prefix this long leaves room for the rest.
constexpr std::size_t kMaxPrefixBytes = 512;

// Only a character check: it does not look at label lengths or at where dots and hyphens stand.
bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// Characters a prefix may not have: the wildcards, and controls (MQTT topics are UTF-8 text
// without control characters).
bool IsBadPrefixByte(unsigned char c) {
    // Bytes from 0x80 up pass, so a prefix may hold non-ASCII text.
    return c == '+' || c == '#' || c < 0x20 || c == 0x7F;
}

} // namespace

std::string MqttUrl::Display() const {
    std::string out = bTls ? "mqtts://" : "mqtt://";
    if (!strUser.empty())
        out += strUser + "@";
    // The host is stored without brackets, so a colon in it means an IPv6 address, which needs
    // them back to keep its colons apart from the port's.
    if (strHost.find(':') != std::string::npos)
        out += "[" + strHost + "]";
    else
        out += strHost;
    return out + ":" + std::to_string(nPort) + "/" + strPrefix;
}

bool ParseMqttUrl(const std::string& strText, MqttUrl& url, std::string& strError) {
    MqttUrl parsed;
    std::string strRest;
    if (strText.rfind("mqtt://", 0) == 0) {
        strRest = strText.substr(7);
    } else if (strText.rfind("mqtts://", 0) == 0) {
        parsed.bTls = true;
        strRest = strText.substr(8);
    } else {
        strError = "the broker URL must start with mqtt:// or mqtts://";
        return false;
    }

    // Without a slash nSlash is npos: strAuthority takes the whole rest and the path is empty,
    // which later selects the default prefix.
    const std::size_t nSlash = strRest.find('/');
    std::string strAuthority = strRest.substr(0, nSlash);
    std::string strPath = nSlash == std::string::npos ? "" : strRest.substr(nSlash + 1);

    // The last '@' separates user and host, so a user name may itself hold one: "a@b@host" gives
    // user "a@b" and host "host".
    const std::size_t nAt = strAuthority.rfind('@');
    if (nAt != std::string::npos) {
        parsed.strUser = strAuthority.substr(0, nAt);
        strAuthority = strAuthority.substr(nAt + 1);
        // This test precedes the one for an empty name, so ":secret@host" gets the message about
        // passwords. The message does not repeat the URL's text.
        if (parsed.strUser.find(':') != std::string::npos) {
            strError = "the broker URL holds a password: give it in a file (--password-file) "
                       "or in NASSCOUT_MQTT_PASSWORD, never on the command line";
            return false;
        }
        if (parsed.strUser.empty()) {
            strError = "the broker URL has an empty user name before '@'";
            return false;
        }
        for (unsigned char c : parsed.strUser) {
            if (c < 0x20 || c == 0x7F) {
                strError = "the user name in the broker URL has a control character";
                return false;
            }
        }
    }

    std::string strPort;
    bool bPortGiven = false;
    if (!strAuthority.empty() && strAuthority.front() == '[') {
        const std::size_t nClose = strAuthority.find(']');
        if (nClose == std::string::npos) {
            strError = "the broker URL has an IPv6 address without its closing ']'";
            return false;
        }
        // For "[::1]:1884" nClose is 4, so the host is the 3 characters "::1" and strAfter is
        // ":1884". Empty brackets give an empty host, which the common check below refuses.
        parsed.strHost = strAuthority.substr(1, nClose - 1);
        const std::string strAfter = strAuthority.substr(nClose + 1);
        if (!strAfter.empty() && strAfter.front() != ':') {
            strError = "the broker URL has text after the IPv6 address";
            return false;
        }
        if (!strAfter.empty()) {
            strPort = strAfter.substr(1);
            bPortGiven = true;
        }
        // Only the characters are checked, not the form of the address. A zone such as "%eth0" is
        // refused.
        for (char c : parsed.strHost) {
            const bool bHex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                              (c >= 'A' && c <= 'F') || c == ':' || c == '.';
            if (!bHex) {
                strError = "the broker URL's IPv6 address is not valid";
                return false;
            }
        }
    } else {
        // The first colon ends the host, so an IPv6 address needs its brackets: "fe80::1" without
        // them splits into host "fe80" and port ":1", which fails the port check.
        const std::size_t nColon = strAuthority.find(':');
        parsed.strHost = strAuthority.substr(0, nColon);
        if (nColon != std::string::npos) {
            strPort = strAuthority.substr(nColon + 1);
            bPortGiven = true;
        }
        for (char c : parsed.strHost) {
            if (!IsHostChar(c)) {
                strError = "the broker URL's host name has a character that no host name has";
                return false;
            }
        }
    }
    if (parsed.strHost.empty()) {
        strError = "the broker URL names no host (mqtt://HOST[:PORT]/PREFIX)";
        return false;
    }

    parsed.nPort = parsed.bTls ? kMqttsPort : kMqttPort;
    // bPortGiven tells "host:" from "host": the first has an empty port and is an error, the
    // second keeps the scheme's default.
    if (bPortGiven) {
        unsigned long nPort = 0;
        // At most five digits reach strtoul, so its result cannot overflow; 99999 still gets that
        // far and is refused by the range test. Signs and spaces, which strtoul would accept, fail
        // the digit test.
        bool bDigits = !strPort.empty() && strPort.size() <= 5;
        for (char c : strPort)
            bDigits = bDigits && c >= '0' && c <= '9';
        if (bDigits)
            nPort = std::strtoul(strPort.c_str(), nullptr, 10);
        if (!bDigits || nPort == 0 || nPort > 65535) {
            strError = "the broker URL's port must be a number from 1 to 65535";
            return false;
        }
        parsed.nPort = static_cast<std::uint16_t>(nPort);
    }

    // Trailing slashes go first, so that "home/nas/" and "home/nas" name the same prefix and a
    // path of slashes alone falls back to the default.
    while (!strPath.empty() && strPath.back() == '/')
        strPath.pop_back();
    if (strPath.empty())
        strPath = kDefaultMqttPrefix;
    if (strPath.size() > kMaxPrefixBytes) {
        strError = "the broker URL's topic prefix is longer than 512 bytes";
        return false;
    }
    for (unsigned char c : strPath) {
        if (IsBadPrefixByte(c)) {
            strError = "the topic prefix may not hold '+', '#' or control characters";
            return false;
        }
    }
    if (strPath.front() == '/' || strPath.find("//") != std::string::npos) {
        strError = "the topic prefix has an empty level ('//')";
        return false;
    }
    if (strPath.front() == '$') {
        strError = "the topic prefix may not start with '$' (the broker's own topics)";
        return false;
    }
    // A '?' is legal in an MQTT topic, but in a URL it would look like options, which would
    // silently become part of the prefix.
    if (strPath.find('?') != std::string::npos) {
        strError = "the broker URL takes no query ('?')";
        return false;
    }
    parsed.strPrefix = strPath;
    url = parsed;
    return true;
}
