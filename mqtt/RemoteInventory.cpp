// RemoteInventory.cpp - reading the published device and status messages.
#include "RemoteInventory.h"

#include "DeviceView.h"
#include "MqttTopics.h"
#include "TextEscape.h"

#include <nlohmann/json.hpp>

namespace {

// The site's name from its topic level: the bytes it encodes, made valid UTF-8.
bool SiteName(const std::string& strLevel, std::string& strName) {
    std::string strRaw;
    if (!MqttTopics::DecodeLevel(strLevel, strRaw))
        return false;
    strName = EscapeDeviceText(strRaw.data(), strRaw.size(), TextTarget::Json);
    return true;
}

} // namespace

const char* SiteStateName(SiteState state) {
    switch (state) {
    case SiteState::Online:
        return "online";
    case SiteState::Offline:
        return "offline";
    case SiteState::Unknown:
        break;
    }
    return "unknown";
}

RemoteInventory::RemoteInventory(std::string strPrefix, std::size_t nMaxDevices)
    : m_strPrefix(std::move(strPrefix)), m_nMaxDevices(nMaxDevices) {}

bool RemoteInventory::Ignore() {
    ++m_nIgnored;
    return false;
}

bool RemoteInventory::Apply(const std::string& strTopic, const std::string& strPayload) {
    const MqttTopics::ParsedTopic parsed = MqttTopics::ParseTopic(m_strPrefix, strTopic);
    switch (parsed.kind) {
    case MqttTopics::ParsedTopic::Kind::Device:
        return ApplyDevice(parsed.strSiteLevel, parsed.strDeviceLevel, strPayload);
    case MqttTopics::ParsedTopic::Kind::Status:
        return ApplyStatus(parsed.strSiteLevel, strPayload);
    case MqttTopics::ParsedTopic::Kind::Other:
        break;
    }
    return Ignore();
}

bool RemoteInventory::ApplyDevice(const std::string& strSiteLevel,
                                  const std::string& strDeviceLevel,
                                  const std::string& strPayload) {
    std::string strSite, strRawId;
    if (!SiteName(strSiteLevel, strSite) || !MqttTopics::DecodeLevel(strDeviceLevel, strRawId))
        return Ignore();
    const auto key = std::make_pair(strSiteLevel, strDeviceLevel);
    if (strPayload.empty())
        return m_Devices.erase(key) != 0;
    if (strPayload.size() > kMaxPayloadBytes)
        return Ignore();

    const nlohmann::json object = nlohmann::json::parse(strPayload, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return Ignore();
    RemoteDevice device;
    device.strSite = strSite;
    device.strSiteLevel = strSiteLevel;
    device.strDeviceLevel = strDeviceLevel;
    const bool bOk =
        ViewFromJson(object, device, kMaxTextBytes) && NumberKey(object, "seen", device.nSeen);
    if (!bOk || object.find("id") == object.end() || object.find("ip") == object.end())
        return Ignore();
    if (!IsDeviceAddress(device.strIp)) {
        if (m_nBadAddresses++ == 0)
            m_strFirstBadAddress =
                NameFromJsonText(strSite) + ": " + TerminalFromJsonText(device.strIp);
        return m_Devices.erase(key) != 0;
    }

    const auto it = m_Devices.find(key);
    if (it == m_Devices.end()) {
        if (m_nMaxDevices != 0 && m_Devices.size() >= m_nMaxDevices) {
            ++m_nRefused;
            return false;
        }
        m_Devices.emplace(key, device);
        return true;
    }
    const RemoteDevice& old = it->second;
    const bool bSame = SameShownFields(old, device) && old.strFrom == device.strFrom &&
                       old.nType == device.nType && old.nLifetime == device.nLifetime &&
                       old.nSeen == device.nSeen;
    it->second = device;
    return !bSame;
}

bool RemoteInventory::ApplyStatus(const std::string& strSiteLevel, const std::string& strPayload) {
    std::string strSite;
    if (!SiteName(strSiteLevel, strSite))
        return Ignore();
    SiteState state = SiteState::Unknown;
    if (strPayload == "online")
        state = SiteState::Online;
    else if (strPayload == "offline")
        state = SiteState::Offline;
    else if (!strPayload.empty())
        return Ignore();

    const auto it = m_States.find(strSiteLevel);
    if (state == SiteState::Unknown) {
        if (it == m_States.end())
            return false;
        m_States.erase(it);
        return true;
    }
    if (it == m_States.end()) {
        if (m_States.size() >= kMaxSites) {
            ++m_nRefused;
            return false;
        }
        m_States.emplace(strSiteLevel, state);
        return true;
    }
    const bool bChanged = it->second != state;
    it->second = state;
    return bChanged;
}

std::vector<RemoteDevice> RemoteInventory::Devices() const {
    std::vector<RemoteDevice> vDevices;
    vDevices.reserve(m_Devices.size());
    for (const auto& entry : m_Devices) {
        vDevices.push_back(entry.second);
        const auto state = m_States.find(entry.first.first);
        vDevices.back().siteState = state == m_States.end() ? SiteState::Unknown : state->second;
    }
    return vDevices;
}

std::vector<RemoteSite> RemoteInventory::Sites() const {
    std::map<std::string, RemoteSite> sites;
    for (const auto& state : m_States) {
        RemoteSite& site = sites[state.first];
        site.strLevel = state.first;
        SiteName(state.first, site.strName);
        site.state = state.second;
    }
    for (const auto& entry : m_Devices) {
        RemoteSite& site = sites[entry.first.first];
        if (site.strLevel.empty()) {
            site.strLevel = entry.first.first;
            site.strName = entry.second.strSite;
        }
        ++site.nDevices;
    }
    std::vector<RemoteSite> vSites;
    vSites.reserve(sites.size());
    for (auto& site : sites)
        vSites.push_back(std::move(site.second));
    return vSites;
}
