// DevicePublication.cpp - payloads of the device topics and their Home Assistant companions.
#include "DevicePublication.h"

#include "DeviceView.h"
#include "MqttTopics.h"
#include "TextEscape.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kSlot = 32;

// strnlen stops at the slot's 32 bytes, so a slot without a NUL gives all 32 characters and
// nothing beyond them is read.
std::string RawSlot(const char (&slot)[kSlot]) {
    return std::string(slot, strnlen(slot, kSlot));
}

// A dotted IPv4 address as inet_pton takes it (four decimal parts, no leading zeros).
bool IsIpv4(const std::string& strText) {
    in_addr addr{};
    return inet_pton(AF_INET, strText.c_str(), &addr) == 1;
}

} // namespace

DevicePublication::DevicePublication(std::string strPrefix, std::string strSite, bool bHaDiscovery)
    : m_strPrefix(std::move(strPrefix)), m_strSite(std::move(strSite)),
      m_bHaDiscovery(bHaDiscovery) {}

// Builds everything published for one device from its arguments and the three settings, and
// changes no state. Build stores the result and copies it whole while the device stays the same.
DevicePublication::Published DevicePublication::Describe(const deviceinfo& record,
                                                         const std::string& strRawId,
                                                         const std::string& strFrom,
                                                         std::int64_t nSeen,
                                                         const std::string& strMac) const {
    Published out;
    // These inputs are kept beside the finished texts because the next Build compares against them
    // to decide whether the texts can be reused.
    out.strMac = strMac;
    out.record = record;
    out.strFrom = strFrom;
    out.nSeen = nSeen;
    out.strTopic = MqttTopics::DeviceTopic(m_strPrefix, m_strSite, strRawId);

    // The keys of --json ("from" among them, null when not known), then the site and when
    // the device was last heard.
    nlohmann::ordered_json payload = DeviceToJson(record, strFrom);
    // ordered_json keeps insertion order, so these two keys come last in the payload.
    payload["site"] = m_strSite;
    payload["seen"] = nSeen;
    out.strPayload = JsonLine(payload);

    // Without discovery the companion strings stay empty; Build takes an empty strHaTopic to mean
    // that there are no companions to add.
    if (m_bHaDiscovery) {
        const std::string strObject = MqttTopics::HaObjectId(m_strPrefix, m_strSite, strRawId);
        out.strHaTopic = MqttTopics::HaConfigTopic(strObject);
        out.strHaStateTopic = MqttTopics::HaStateTopic(m_strPrefix, m_strSite, strRawId);
        const TextTarget t = TextTarget::Json;
        std::string strName = SlotText(record.host, t);
        if (strName.empty())
            strName = SlotText(record.id, t);
        nlohmann::ordered_json device = {{"identifiers", {strObject}},
                                         {"name", strName},
                                         {"manufacturer", SlotText(record.factory, t)},
                                         {"model", SlotText(record.product, t)},
                                         {"sw_version", SlotText(record.firmware, t)}};
        // Only an address that is one becomes a link.
        const std::string strIp = RawSlot(record.ip);
        if (IsIpv4(strIp))
            device["configuration_url"] = "http://" + strIp + "/";
        if (!strMac.empty())
            device["connections"] = nlohmann::ordered_json::array({{"mac", strMac}});
        // The entity id Home Assistant suggests: binary_sensor. and the object id in its
        // letters (lower case, "_" for "-").
        std::string strEntity = strObject;
        // The cast to unsigned char is needed because tolower is undefined for negative values. An
        // object id "Nas-01" would become "nas_01".
        for (char& c : strEntity)
            c = c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Two topics decide what is shown: the state topic is this device's own ON or OFF, while
        // the availability topic is shared by the whole site. The attributes are read from the
        // device topic, so its JSON is not repeated here.
        nlohmann::ordered_json config = {
            {"name", "NAS reachable"},
            {"unique_id", strObject},
            {"default_entity_id", "binary_sensor." + strEntity},
            {"device_class", "connectivity"},
            {"state_topic", out.strHaStateTopic},
            {"payload_on", "ON"},
            {"payload_off", "OFF"},
            {"json_attributes_topic", out.strTopic},
            {"availability_topic", MqttTopics::StatusTopic(m_strPrefix, m_strSite)},
            {"payload_available", "online"},
            {"payload_not_available", "offline"},
            {"device", device},
            {"origin", {{"name", "NAS Scout"}, {"sw_version", NASSCOUT_MQTT_VERSION}}}};
        out.strHaPayload = JsonLine(config);
    }
    return out;
}

// Turns the current device list into the complete map of topics and payloads. It works against
// m_Devices, the result of the previous call, so the order of calls matters. The returned
// reference is to m_Topics, which the next call rewrites.
const std::map<std::string, std::string>&
DevicePublication::Build(const std::vector<DeviceEntry>& vEntries) {
    // Filled aside, so that m_Devices still holds the previous state for every comparison until
    // the swap.
    std::map<std::string, Published> next;
    for (const DeviceEntry& entry : vEntries) {
        const std::string strRawId = RawSlot(entry.record.id);
        if (next.count(strRawId) != 0)
            continue; // the first entry with this id stands for the device
        deviceinfo record = entry.record;
        const auto previous = m_Devices.find(strRawId);
        if (previous != m_Devices.end()) {
            const Published& last = previous->second;
            // An empty firmware or OS version takes the last known one. As the filled record is
            // what gets stored, the value survives any number of such answers, until the device
            // drops out of the list.
            if (record.firmware[0] == '\0')
                std::memcpy(record.firmware, last.record.firmware, sizeof record.firmware);
            if (record.os_version[0] == '\0')
                std::memcpy(record.os_version, last.record.os_version, sizeof record.os_version);
        }
        // Looked up before the reuse test, since a newly learnt MAC must cause a rebuild; an empty
        // result means not known.
        const std::string strMac = m_bHaDiscovery && m_MacLookup ? m_MacLookup(entry) : "";
        if (previous != m_Devices.end()) {
            const Published& last = previous->second;
            // Reuse needs the same fields and sender, a recent enough time and no new MAC. With
            // last.nSeen at 1000, an entry seen at 1000 + kSeenRefreshSeconds - 1 is reused, and
            // one a second later is rebuilt.
            if (SameShownFields(last.record, record) && last.strFrom == entry.origin.strSender &&
                entry.origin.nLastSeen - last.nSeen < kSeenRefreshSeconds &&
                (strMac.empty() || strMac == last.strMac)) {
                // The copy keeps the old nSeen, so the age is counted from the last payload built
                // and not from the last call; otherwise "seen" might never be refreshed.
                next.emplace(strRawId, last);
                continue;
            }
        }
        // An unknown MAC falls back to the previous one, so a failed lookup does not remove the
        // connection from the device.
        next.emplace(strRawId,
                     Describe(record, strRawId, entry.origin.strSender, entry.origin.nLastSeen,
                              strMac.empty() && previous != m_Devices.end()
                                  ? previous->second.strMac
                                  : strMac));
    }
    if (m_bHaDiscovery) {
        // Those that left keep their entities, OFF; those back are no longer gone.
        for (auto& device : m_Devices) {
            if (next.count(device.first) != 0 || m_Gone.count(device.first) != 0)
                continue;
            // Moving out is fine here because m_Devices is replaced by the swap below; only its
            // keys are still used.
            m_Gone.emplace(device.first, std::move(device.second));
            m_GoneOrder.push_back(device.first);
        }
        // m_GoneOrder runs from the longest gone to the latest and holds the same ids as m_Gone.
        // If none are back and there are kMaxGone + 2, the first two are erased and the rest stay.
        for (auto it = m_GoneOrder.begin(); it != m_GoneOrder.end();) {
            if (next.count(*it) == 0 && m_Gone.size() <= kMaxGone) {
                ++it;
                continue;
            }
            m_Gone.erase(*it);
            it = m_GoneOrder.erase(it);
        }
    }
    m_Devices.swap(next);

    // emplace does not overwrite, so without clearing, old payloads would win over new ones.
    m_Topics.clear();
    for (const auto& device : m_Devices) {
        m_Topics.emplace(device.second.strTopic, device.second.strPayload);
        if (!device.second.strHaTopic.empty()) {
            m_Topics.emplace(device.second.strHaTopic, device.second.strHaPayload);
            m_Topics.emplace(device.second.strHaStateTopic, "ON");
        }
    }
    // A device that left loses its device topic from the map but keeps its config and state.
    // m_Gone is filled only with discovery on, so both topics are set.
    for (const auto& gone : m_Gone) {
        m_Topics.emplace(gone.second.strHaTopic, gone.second.strHaPayload);
        m_Topics.emplace(gone.second.strHaStateTopic, "OFF");
    }
    return m_Topics;
}

// Drops the id from both m_Gone and its order list, which must stay in step. The topics are
// computed from the id, so they are returned even when it was not held. m_Topics changes only at
// the next Build.
std::vector<std::string> DevicePublication::Forget(const std::string& strRawId) {
    m_Gone.erase(strRawId);
    m_GoneOrder.erase(std::remove(m_GoneOrder.begin(), m_GoneOrder.end(), strRawId),
                      m_GoneOrder.end());
    return {MqttTopics::HaConfigTopic(MqttTopics::HaObjectId(m_strPrefix, m_strSite, strRawId)),
            MqttTopics::HaStateTopic(m_strPrefix, m_strSite, strRawId)};
}

// Works back from a device topic to the raw id. The result is empty when discovery is off, the
// topic is not a device's or its level does not decode.
std::vector<std::pair<std::string, std::string>>
DevicePublication::CompanionTopics(const std::string& strDeviceTopic) const {
    std::vector<std::pair<std::string, std::string>> vTopics;
    if (!m_bHaDiscovery)
        return vTopics;
    const MqttTopics::ParsedTopic parsed = MqttTopics::ParseTopic(m_strPrefix, strDeviceTopic);
    std::string strRawId;
    if (parsed.kind != MqttTopics::ParsedTopic::Kind::Device ||
        !MqttTopics::DecodeLevel(parsed.strDeviceLevel, strRawId))
        return vTopics;
    // Only the state is given, not the config topic, so the entity is switched OFF and not
    // removed.
    vTopics.emplace_back(MqttTopics::HaStateTopic(m_strPrefix, m_strSite, strRawId), "OFF");
    return vTopics;
}
