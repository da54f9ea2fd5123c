// MqttTopics.h - the topics a finder publishes and a subscriber reads:
//
//   PREFIX/SITE/status               "online" or "offline" (retained; "offline" is the will)
//   PREFIX/SITE/devices/ID           one device as JSON (retained; empty when it is gone)
//   PREFIX/SITE/summary              the site's device count and generation, as JSON (retained)
//   PREFIX/SITE/ha/ID                "ON" or "OFF": the device's Home Assistant state (retained)
//   homeassistant/binary_sensor/OBJECT/config   Home Assistant discovery (--ha-discovery)
//
// SITE and ID are topic levels made from raw bytes (a host name, a device's id slot) by
// percent-encoding: the letters, digits and "-", ".", "_", "~" stay, every other byte becomes
// "%" and two upper-case hex digits. So no level holds "+", "#", "/", NUL, a control character or
// anything that is not ASCII; "%" itself becomes "%25", so the encoding can be undone and two
// ids never share a level. An empty id becomes the level "%" (which no other id gives).
//
// OBJECT is the Home Assistant object id "nasscout-PREFIX-SITE-ID", each part encoded for the
// characters Home Assistant allows there (letters, digits, "_", "-"): letters and digits stay,
// every other byte becomes "_" and two hex digits, and the parts are joined with "-", which
// none of them holds. It is also the entity's unique_id.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include <string>

namespace MqttTopics {

// The Home Assistant discovery prefix (its default).
inline constexpr const char* kHaDiscoveryPrefix = "homeassistant";

std::string EncodeLevel(const std::string& strRaw);
// The raw bytes of a level made by EncodeLevel; false when strLevel is not one.
bool DecodeLevel(const std::string& strLevel, std::string& strRaw);

std::string StatusTopic(const std::string& strPrefix, const std::string& strSite);
std::string DeviceTopic(const std::string& strPrefix, const std::string& strSite,
                        const std::string& strId);
// The filter of one site's device topics: PREFIX/SITE/devices/+.
std::string SiteDevicesFilter(const std::string& strPrefix, const std::string& strSite);
std::string SummaryTopic(const std::string& strPrefix, const std::string& strSite);
// The same two by a site's topic level (already encoded), for a subscriber re-reading a site.
std::string SiteLevelDevicesFilter(const std::string& strPrefix, const std::string& strLevel);
std::string SiteLevelSummaryTopic(const std::string& strPrefix, const std::string& strLevel);
// The filters a subscriber takes: PREFIX/+/devices/+ and PREFIX/+/status.
std::string AllDevicesFilter(const std::string& strPrefix);
std::string AllStatusFilter(const std::string& strPrefix);
std::string AllSummaryFilter(const std::string& strPrefix); // PREFIX/+/summary

std::string HaObjectId(const std::string& strPrefix, const std::string& strSite,
                       const std::string& strId);
std::string HaConfigTopic(const std::string& strObjectId);
std::string HaStateTopic(const std::string& strPrefix, const std::string& strSite,
                         const std::string& strId);

// What a topic under PREFIX is: a site's status, a site's device, or neither.
struct ParsedTopic {
    enum class Kind { Other, Status, Device, Summary };
    Kind kind = Kind::Other;
    std::string strSiteLevel;   // as in the topic (encoded)
    std::string strDeviceLevel; // for Device, as in the topic (encoded)
};
ParsedTopic ParseTopic(const std::string& strPrefix, const std::string& strTopic);

} // namespace MqttTopics
