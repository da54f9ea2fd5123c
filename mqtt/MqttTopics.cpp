// MqttTopics.cpp - topic names and their levels.
#include "MqttTopics.h"

namespace {

// Turns site and device names into single MQTT topic levels and back, and builds and splits the
// topics made of them. The builders join the prefix, encoded levels and fixed words. ParseTopic
// cuts a topic apart again but leaves its levels encoded, so a caller passes them to DecodeLevel
// for the raw bytes. EncodeLevel and DecodeLevel have to agree on the upper-case digits and on the
// set of plain characters, so a change to one needs the same change in the other.
const char kHex[] = "0123456789ABCDEF";

// Tests ASCII ranges, so the answer does not depend on the locale as that of std::isalnum does;
// bytes from 0x80 up are never alphanumeric here and so get escaped.
bool IsAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower case is never produced, so it is not accepted either
}

// Letters and digits kept, every other byte as cEscape and two hex digits.
std::string EncodeAlnum(const std::string& strRaw, char cEscape) {
    std::string out;
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up; a negative char would
    // index in front of kHex.
    for (unsigned char c : strRaw) {
        // With '_' as the escape, '_' itself is escaped too: "a_b" becomes "a_5Fb", so two
        // different texts never give the same result.
        if (IsAlnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += cEscape;
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

} // namespace

namespace MqttTopics {

std::string EncodeLevel(const std::string& strRaw) {
    // An empty level would make "PREFIX//status", which ParseTopic does not take as a site's
    // topic.
    if (strRaw.empty())
        return "%";
    std::string out;
    for (unsigned char c : strRaw) {
        if (IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

bool DecodeLevel(const std::string& strLevel, std::string& strRaw) {
    // Has to come before the loop, which would refuse a lone "%" for its missing digits.
    if (strLevel == "%") {
        strRaw.clear();
        return true;
    }
    if (strLevel.empty())
        return false;
    std::string out;
    for (std::size_t i = 0; i < strLevel.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(strLevel[i]);
        if (c != '%') {
            if (!IsAlnum(c) && c != '-' && c != '.' && c != '_' && c != '~')
                return false;
            out += static_cast<char>(c);
            continue;
        }
        // The '%' and two digits must still be there: in "a%4" at i = 1 only 3 - 1 = 2 characters
        // are left, so it is refused before strLevel[i + 2] is read.
        if (strLevel.size() - i < 3)
            return false;
        const int nHigh = HexValue(strLevel[i + 1]);
        const int nLow = HexValue(strLevel[i + 2]);
        if (nHigh < 0 || nLow < 0)
            return false;
        // For "%2F" this is 2 * 16 + 15 = 47, the slash.
        const unsigned char byte = static_cast<unsigned char>(nHigh * 16 + nLow);
        // Only bytes that the encoding escapes may come escaped: one text, one level.
        if (IsAlnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~')
            return false;
        out += static_cast<char>(byte);
        // Skips the two digits; the loop's own ++i skips the '%'.
        i += 2;
    }
    // Set only once the whole level has passed, so a failure leaves the caller's strRaw as it was.
    strRaw = out;
    return true;
}

std::string StatusTopic(const std::string& strPrefix, const std::string& strSite) {
    return strPrefix + "/" + EncodeLevel(strSite) + "/status";
}

std::string DeviceTopic(const std::string& strPrefix, const std::string& strSite,
                        const std::string& strId) {
    return strPrefix + "/" + EncodeLevel(strSite) + "/devices/" + EncodeLevel(strId);
}

std::string SiteDevicesFilter(const std::string& strPrefix, const std::string& strSite) {
    return strPrefix + "/" + EncodeLevel(strSite) + "/devices/+";
}

std::string SummaryTopic(const std::string& strPrefix, const std::string& strSite) {
    return SiteLevelSummaryTopic(strPrefix, EncodeLevel(strSite));
}

// strLevel goes in as it is; encoding it again would turn "%2F" into "%252F" and name another
// topic.
std::string SiteLevelDevicesFilter(const std::string& strPrefix, const std::string& strLevel) {
    return strPrefix + "/" + strLevel + "/devices/+";
}

std::string SiteLevelSummaryTopic(const std::string& strPrefix, const std::string& strLevel) {
    return strPrefix + "/" + strLevel + "/summary";
}

std::string AllSummaryFilter(const std::string& strPrefix) {
    return strPrefix + "/+/summary";
}

std::string AllDevicesFilter(const std::string& strPrefix) {
    return strPrefix + "/+/devices/+";
}

std::string AllStatusFilter(const std::string& strPrefix) {
    return strPrefix + "/+/status";
}

// For example "lab", "nas-1" and "a_b" give "nasscout-lab-nas_2D1-a_5Fb". An empty part stays
// empty here, unlike in EncodeLevel.
std::string HaObjectId(const std::string& strPrefix, const std::string& strSite,
                       const std::string& strId) {
    return "nasscout-" + EncodeAlnum(strPrefix, '_') + "-" + EncodeAlnum(strSite, '_') + "-" +
           EncodeAlnum(strId, '_');
}

std::string HaConfigTopic(const std::string& strObjectId) {
    return std::string(kHaDiscoveryPrefix) + "/binary_sensor/" + strObjectId + "/config";
}

std::string HaStateTopic(const std::string& strPrefix, const std::string& strSite,
                         const std::string& strId) {
    return strPrefix + "/" + EncodeLevel(strSite) + "/ha/" + EncodeLevel(strId);
}

ParsedTopic ParseTopic(const std::string& strPrefix, const std::string& strTopic) {
    ParsedTopic parsed;
    // The size test comes first, so that the character after the prefix exists and at least one
    // more follows it. The test for '/' keeps the prefix "nas" from matching "nasscout/...".
    if (strTopic.size() <= strPrefix.size() + 1 ||
        strTopic.compare(0, strPrefix.size(), strPrefix) != 0 || strTopic[strPrefix.size()] != '/')
        return parsed;
    const std::string strRest = strTopic.substr(strPrefix.size() + 1);
    const std::size_t nSlash = strRest.find('/');
    if (nSlash == std::string::npos || nSlash == 0)
        return parsed;
    const std::string strSite = strRest.substr(0, nSlash);
    const std::string strTail = strRest.substr(nSlash + 1);
    if (strTail == "status" || strTail == "summary") {
        parsed.kind = strTail == "status" ? ParsedTopic::Kind::Status : ParsedTopic::Kind::Summary;
        parsed.strSiteLevel = strSite;
        return parsed;
    }
    const std::string strDevices = "devices/";
    // Topics such as PREFIX/SITE/ha/ID end here as Other.
    if (strTail.compare(0, strDevices.size(), strDevices) != 0)
        return parsed;
    const std::string strDevice = strTail.substr(strDevices.size());
    // Exactly one level may follow: "devices/" and "devices/a/b" both stay Other.
    if (strDevice.empty() || strDevice.find('/') != std::string::npos)
        return parsed;
    parsed.kind = ParsedTopic::Kind::Device;
    parsed.strSiteLevel = strSite;
    parsed.strDeviceLevel = strDevice;
    return parsed;
}

} // namespace MqttTopics
