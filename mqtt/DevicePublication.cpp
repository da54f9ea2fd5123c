// DevicePublication.cpp - payloads of the device topics and their Home Assistant companions.
#include "DevicePublication.h"

#include "DeviceView.h"
#include "MqttTopics.h"
#include "TextEscape.h"

#include <arpa/inet.h>

#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kSlot = 32;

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

DevicePublication::Published DevicePublication::Describe(const deviceinfo& record,
                                                         const std::string& strRawId,
                                                         const std::string& strFrom,
                                                         std::int64_t nSeen) const {
    Published out;
    out.record = record;
    out.strFrom = strFrom;
    out.nSeen = nSeen;
    out.strTopic = MqttTopics::DeviceTopic(m_strPrefix, m_strSite, strRawId);

    // The keys of --json ("from" among them, null when not known), then the site and when
    // the device was last heard.
    nlohmann::ordered_json payload = DeviceToJson(record, strFrom);
    payload["site"] = m_strSite;
    payload["seen"] = nSeen;
    out.strPayload = JsonLine(payload);

    if (m_bHaDiscovery) {
        const std::string strObject = MqttTopics::HaObjectId(m_strPrefix, m_strSite, strRawId);
        out.strHaTopic = MqttTopics::HaConfigTopic(strObject);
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
        nlohmann::ordered_json config = {
            {"name", "NAS reachable"},
            {"unique_id", strObject},
            {"object_id", strObject},
            {"device_class", "connectivity"},
            {"state_topic", out.strTopic},
            {"value_template", "{{ 'ON' if value_json.id is defined else 'OFF' }}"},
            {"payload_on", "ON"},
            {"payload_off", "OFF"},
            {"json_attributes_topic", out.strTopic},
            {"availability_topic", MqttTopics::StatusTopic(m_strPrefix, m_strSite)},
            {"payload_available", "online"},
            {"payload_not_available", "offline"},
            {"device", device}};
        out.strHaPayload = JsonLine(config);
    }
    return out;
}

const std::map<std::string, std::string>&
DevicePublication::Build(const std::vector<DeviceEntry>& vEntries) {
    std::map<std::string, Published> next;
    for (const DeviceEntry& entry : vEntries) {
        const std::string strRawId = RawSlot(entry.record.id);
        if (next.count(strRawId) != 0)
            continue; // the first entry with this id stands for the device
        deviceinfo record = entry.record;
        const auto previous = m_Devices.find(strRawId);
        if (previous != m_Devices.end()) {
            const Published& last = previous->second;
            if (record.firmware[0] == '\0')
                std::memcpy(record.firmware, last.record.firmware, sizeof record.firmware);
            if (record.os_version[0] == '\0')
                std::memcpy(record.os_version, last.record.os_version, sizeof record.os_version);
            if (SameShownFields(last.record, record) && last.strFrom == entry.origin.strSender &&
                entry.origin.nLastSeen - last.nSeen < kSeenRefreshSeconds) {
                next.emplace(strRawId, last);
                continue;
            }
        }
        next.emplace(strRawId,
                     Describe(record, strRawId, entry.origin.strSender, entry.origin.nLastSeen));
    }
    m_Devices.swap(next);

    m_Topics.clear();
    for (const auto& device : m_Devices) {
        m_Topics.emplace(device.second.strTopic, device.second.strPayload);
        if (!device.second.strHaTopic.empty())
            m_Topics.emplace(device.second.strHaTopic, device.second.strHaPayload);
    }
    return m_Topics;
}

std::vector<std::string>
DevicePublication::CompanionTopics(const std::string& strDeviceTopic) const {
    std::vector<std::string> vTopics;
    if (!m_bHaDiscovery)
        return vTopics;
    const MqttTopics::ParsedTopic parsed = MqttTopics::ParseTopic(m_strPrefix, strDeviceTopic);
    std::string strRawId;
    if (parsed.kind != MqttTopics::ParsedTopic::Kind::Device ||
        !MqttTopics::DecodeLevel(parsed.strDeviceLevel, strRawId))
        return vTopics;
    vTopics.push_back(
        MqttTopics::HaConfigTopic(MqttTopics::HaObjectId(m_strPrefix, m_strSite, strRawId)));
    return vTopics;
}
