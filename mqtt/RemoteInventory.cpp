// RemoteInventory.cpp - reading the published device and status messages.
#include "RemoteInventory.h"

#include "DeviceView.h"
#include "MqttTopics.h"
#include "TextEscape.h"

#include <nlohmann/json.hpp>

#include <algorithm>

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

// Without a summary, or with an interval of 0 or less, a site is never stale. An age of exactly
// kStaleIntervals intervals is not stale yet; with 3 intervals of 60, staleness starts at 181.
bool SiteIsStale(const RemoteSummary& summary, std::int64_t nNow) {
    return summary.bPresent && summary.nInterval > 0 &&
           nNow - summary.nAt > kStaleIntervals * summary.nInterval;
}

// Messages come in through Apply. m_Devices is keyed by site level and device level and sorted, so
// the devices of one site lie next to each other; several methods walk such a run. Each SiteEntry
// counts its devices in nDevices, so whatever adds to or erases from m_Devices has to keep that
// count in step. An nMaxDevices of 0 means no limit.
RemoteInventory::RemoteInventory(std::string strPrefix, std::size_t nMaxDevices)
    : m_strPrefix(std::move(strPrefix)), m_nMaxDevices(nMaxDevices) {}

bool RemoteInventory::Ignore() {
    ++m_nIgnored;
    return false;
}

// Finds the site's entry or creates it; null when kMaxSites entries are held already, so callers
// have to test for it. strName is used only for a new entry.
RemoteInventory::SiteEntry* RemoteInventory::Site(const std::string& strSiteLevel,
                                                  const std::string& strName) {
    const auto it = m_Sites.find(strSiteLevel);
    if (it != m_Sites.end())
        return &it->second;
    if (m_Sites.size() >= kMaxSites) {
        ++m_nRefused;
        return nullptr;
    }
    SiteEntry& entry = m_Sites[strSiteLevel];
    entry.strName = strName;
    return &entry;
}

// Run after something was taken from a site. Without it, cleared sites would stay listed and use
// up kMaxSites.
void RemoteInventory::DropIfEmpty(const std::string& strSiteLevel) {
    const auto it = m_Sites.find(strSiteLevel);
    if (it != m_Sites.end() && it->second.Empty())
        m_Sites.erase(it);
}

// The result tells the caller whether there is a change to report; ignored messages and refused
// devices that were not held before give false.
bool RemoteInventory::Apply(const std::string& strTopic, const std::string& strPayload) {
    const MqttTopics::ParsedTopic parsed = MqttTopics::ParseTopic(m_strPrefix, strTopic);
    switch (parsed.kind) {
    case MqttTopics::ParsedTopic::Kind::Device:
        return ApplyDevice(parsed.strSiteLevel, parsed.strDeviceLevel, strPayload);
    case MqttTopics::ParsedTopic::Kind::Status:
        return ApplyStatus(parsed.strSiteLevel, strPayload);
    case MqttTopics::ParsedTopic::Kind::Summary:
        return ApplySummary(parsed.strSiteLevel, strPayload);
    case MqttTopics::ParsedTopic::Kind::Other:
        break;
    }
    return Ignore();
}

bool RemoteInventory::ApplyDevice(const std::string& strSiteLevel,
                                  const std::string& strDeviceLevel,
                                  const std::string& strPayload) {
    std::string strSite, strRawId;
    // Only the check matters for the device level: strRawId is not used further, and the maps are
    // keyed by the encoded levels.
    if (!SiteName(strSiteLevel, strSite) || !MqttTopics::DecodeLevel(strDeviceLevel, strRawId))
        return Ignore();
    const auto key = std::make_pair(strSiteLevel, strDeviceLevel);
    if (strPayload.empty()) {
        const auto site = m_Sites.find(strSiteLevel);
        // The device may be known only as a refused level. Taking that mark away changes the
        // site's count in SiteComplete, so it is reported as a change although no held device
        // goes.
        const bool bRefused =
            site != m_Sites.end() && site->second.refusedLevels.erase(strDeviceLevel) != 0;
        if (m_Devices.erase(key) == 0) {
            DropIfEmpty(strSiteLevel);
            return bRefused;
        }
        // The count goes down before DropIfEmpty looks at the entry, so that a site's last device
        // can take the entry with it.
        --m_Sites[strSiteLevel].nDevices;
        DropIfEmpty(strSiteLevel);
        return true;
    }
    if (strPayload.size() > kMaxPayloadBytes)
        return Ignore();

    // With exceptions turned off, broken JSON gives a discarded value instead of throwing; valid
    // JSON that is no object, such as an array, is ignored as well.
    const nlohmann::json object = nlohmann::json::parse(strPayload, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return Ignore();
    RemoteDevice device;
    device.strSite = strSite;
    device.strSiteLevel = strSiteLevel;
    device.strDeviceLevel = strDeviceLevel;
    const bool bOk =
        ViewFromJson(object, device, kMaxTextBytes) && NumberKey(object, "seen", device.nSeen);
    // An ignored message changes no device: a version that is already held stays.
    if (!bOk || object.find("id") == object.end() || object.find("ip") == object.end())
        return Ignore();
    if (!IsDeviceAddress(device.strIp)) {
        // The post-increment makes this true for the first bad address only, so later ones are
        // counted but do not replace the text.
        if (m_nBadAddresses++ == 0)
            m_strFirstBadAddress =
                NameFromJsonText(strSite) + ": " + TerminalFromJsonText(device.strIp);
        SiteEntry* pSite = Site(strSiteLevel, strSite);
        if (pSite != nullptr)
            pSite->refusedLevels.insert(strDeviceLevel);
        // A version held from before goes too, so a level is either held or refused, never both;
        // SiteComplete would count it twice otherwise. Only the loss of a held device is reported
        // as a change.
        if (m_Devices.erase(key) == 0)
            return false;
        --m_Sites[strSiteLevel].nDevices;
        return true;
    }
    // A good address lifts an earlier refusal of the same level.
    if (const auto site = m_Sites.find(strSiteLevel); site != m_Sites.end())
        site->second.refusedLevels.erase(strDeviceLevel);

    const auto it = m_Devices.find(key);
    if (it == m_Devices.end()) {
        // The limit stops new devices only; one that is already held is still updated when the
        // inventory is full.
        if (m_nMaxDevices != 0 && m_Devices.size() >= m_nMaxDevices) {
            ++m_nRefused;
            return false;
        }
        // Asked for only after the device limit has been passed, so a device refused there does
        // not leave a new site entry without content.
        SiteEntry* pSite = Site(strSiteLevel, strSite);
        if (pSite == nullptr)
            return false;
        ++pSite->nDevices;
        m_Devices.emplace(key, std::move(device));
        return true;
    }
    const RemoteDevice& old = it->second;
    // old refers to the very element that is assigned below, so the comparison has to come first.
    // A new nLifetime or nSeen alone counts as a change here, though DiffRemoteDevices does not
    // report it.
    const bool bSame = SameShownFields(old, device) && old.strFrom == device.strFrom &&
                       old.nType == device.nType && old.nLifetime == device.nLifetime &&
                       old.nSeen == device.nSeen;
    it->second = std::move(device);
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

    // An empty payload clears the state. This goes through find and not through Site, which would
    // create an entry for a site that is not held.
    if (state == SiteState::Unknown) {
        const auto it = m_Sites.find(strSiteLevel);
        if (it == m_Sites.end() || it->second.state == SiteState::Unknown)
            return false;
        it->second.state = SiteState::Unknown;
        DropIfEmpty(strSiteLevel);
        return true;
    }
    SiteEntry* pSite = Site(strSiteLevel, strSite);
    if (pSite == nullptr)
        return false;
    const bool bChanged = pSite->state != state;
    pSite->state = state;
    return bChanged;
}

bool RemoteInventory::ApplySummary(const std::string& strSiteLevel, const std::string& strPayload) {
    std::string strSite;
    if (!SiteName(strSiteLevel, strSite))
        return Ignore();
    if (strPayload.empty()) {
        const auto it = m_Sites.find(strSiteLevel);
        if (it == m_Sites.end() || !it->second.summary.bPresent)
            return false;
        // While the site is still held without a summary, SiteComplete reports it as incomplete.
        it->second.summary = RemoteSummary();
        DropIfEmpty(strSiteLevel);
        return true;
    }
    if (strPayload.size() > kMaxPayloadBytes)
        return Ignore();
    const nlohmann::json object = nlohmann::json::parse(strPayload, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return Ignore();
    RemoteSummary summary;
    summary.bPresent = true;
    // SiteComplete needs the count to judge the site, so a summary without "devices" or with a
    // negative number is ignored and the one before it stays.
    if (!NumberKey(object, "devices", summary.nDevices) ||
        !NumberKey(object, "generation", summary.nGeneration) ||
        !NumberKey(object, "at", summary.nAt) ||
        !NumberKey(object, "interval", summary.nInterval) ||
        object.find("devices") == object.end() || summary.nDevices < 0)
        return Ignore();
    SiteEntry* pSite = Site(strSiteLevel, strSite);
    if (pSite == nullptr)
        return false;
    const RemoteSummary& old = pSite->summary;
    // A summary that differs only in "at" is a change too, since SiteIsStale measures the age from
    // it. old refers to the entry, so this comes before the assignment.
    const bool bChanged = !old.bPresent || old.nDevices != summary.nDevices ||
                          old.nGeneration != summary.nGeneration || old.nAt != summary.nAt ||
                          old.nInterval != summary.nInterval;
    pSite->summary = summary;
    return bChanged;
}

// Held and refused devices together must equal the summary's count: with 5 in the summary, 4 held
// and 1 refused make the site complete, while 4 held alone do not. More than the summary says is
// incomplete as well, and so is a held site without a summary.
bool RemoteInventory::SiteComplete(const std::string& strSiteLevel) const {
    const auto it = m_Sites.find(strSiteLevel);
    if (it == m_Sites.end())
        return true; // nothing of it is held, and nothing said there is
    const SiteEntry& site = it->second;
    return site.summary.bPresent &&
           site.summary.nDevices ==
               static_cast<std::int64_t>(site.nDevices + site.refusedLevels.size());
}

// Gives the encoded levels, not the names, so they fit SiteLevelDevicesFilter and
// SiteLevelSummaryTopic.
std::vector<std::string> RemoteInventory::IncompleteSites() const {
    std::vector<std::string> vLevels;
    for (const auto& site : m_Sites) {
        if (!SiteComplete(site.first))
            vLevels.push_back(site.first);
    }
    return vLevels;
}

// Drops the site's devices and refused marks whose levels are not in vKeep. With a and b held, c
// refused and only b in vKeep, a and c go. An empty vKeep drops them all; state and summary are
// not touched.
bool RemoteInventory::KeepOnly(const std::string& strSiteLevel,
                               const std::vector<std::string>& vKeep) {
    bool bChanged = false;
    // The empty string sorts before any device level, so this finds the site's first device; the
    // loop ends at the first key of another site.
    auto it = m_Devices.lower_bound(std::make_pair(strSiteLevel, std::string()));
    while (it != m_Devices.end() && it->first.first == strSiteLevel) {
        if (std::find(vKeep.begin(), vKeep.end(), it->first.second) != vKeep.end()) {
            ++it;
            continue;
        }
        // erase returns the next element; the old iterator is no longer valid after it.
        it = m_Devices.erase(it);
        --m_Sites[strSiteLevel].nDevices;
        bChanged = true;
    }
    if (const auto site = m_Sites.find(strSiteLevel); site != m_Sites.end()) {
        std::set<std::string>& refused = site->second.refusedLevels;
        for (auto level = refused.begin(); level != refused.end();) {
            if (std::find(vKeep.begin(), vKeep.end(), *level) == vKeep.end()) {
                level = refused.erase(level);
                bChanged = true;
            } else {
                ++level;
            }
        }
    }
    DropIfEmpty(strSiteLevel);
    return bChanged;
}

// Lists held devices only; refused levels are not among them.
std::vector<std::string> RemoteInventory::DeviceLevels(const std::string& strSiteLevel) const {
    std::vector<std::string> vLevels;
    auto it = m_Devices.lower_bound(std::make_pair(strSiteLevel, std::string()));
    for (; it != m_Devices.end() && it->first.first == strSiteLevel; ++it)
        vLevels.push_back(it->first.second);
    return vLevels;
}

// Replaces all that is held of one site with what other holds of it. When other does not know the
// site, nothing changes, so what is held here is not cleared.
void RemoteInventory::TakeSite(const RemoteInventory& other, const std::string& strSiteLevel) {
    const auto theirs = other.m_Sites.find(strSiteLevel);
    if (theirs == other.m_Sites.end())
        return;
    // The old devices have to go first: insert leaves an existing key alone, so an old version
    // would otherwise win over the one from other.
    auto it = m_Devices.lower_bound(std::make_pair(strSiteLevel, std::string()));
    while (it != m_Devices.end() && it->first.first == strSiteLevel)
        it = m_Devices.erase(it);
    auto from = other.m_Devices.lower_bound(std::make_pair(strSiteLevel, std::string()));
    for (; from != other.m_Devices.end() && from->first.first == strSiteLevel; ++from)
        m_Devices.insert(*from);
    // Copies the entry whole, so nDevices and the refused marks fit the devices just copied
    // without counting them again.
    m_Sites[strSiteLevel] = theirs->second;
}

// State, staleness and completeness belong to the site and are filled into the returned copies
// here, so each call gives them as they stand now. An nNow of 0 leaves bSiteStale false.
std::vector<RemoteDevice> RemoteInventory::Devices(std::int64_t nNow) const {
    std::vector<RemoteDevice> vDevices;
    vDevices.reserve(m_Devices.size());
    auto site = m_Sites.end();
    for (const auto& entry : m_Devices) {
        vDevices.push_back(entry.second);
        // Looks the site up only when it differs from that of the device before, which the sorted
        // order makes once for each site with an entry.
        if (site == m_Sites.end() || site->first != entry.first.first)
            site = m_Sites.find(entry.first.first);
        if (site == m_Sites.end())
            continue;
        vDevices.back().siteState = site->second.state;
        vDevices.back().bSiteStale = nNow != 0 && SiteIsStale(site->second.summary, nNow);
        vDevices.back().bSiteIncomplete = !SiteComplete(site->first);
    }
    return vDevices;
}

// Gives one element, or none when the site is not held.
std::vector<RemoteSite> RemoteInventory::Sites(const std::string& strSiteLevel) const {
    std::vector<RemoteSite> vSites;
    const auto it = m_Sites.find(strSiteLevel);
    if (it != m_Sites.end())
        vSites.push_back(SiteOf(*it));
    return vSites;
}

// The common source of both Sites overloads; as in Devices, an nNow of 0 turns the staleness test
// off.
RemoteSite RemoteInventory::SiteOf(const std::pair<const std::string, SiteEntry>& entry,
                                   std::int64_t nNow) const {
    RemoteSite site;
    site.strLevel = entry.first;
    site.strName = entry.second.strName;
    site.state = entry.second.state;
    site.nDevices = entry.second.nDevices;
    site.summary = entry.second.summary;
    site.bComplete = SiteComplete(entry.first);
    site.bStale = nNow != 0 && SiteIsStale(entry.second.summary, nNow);
    return site;
}

std::vector<RemoteSite> RemoteInventory::Sites(std::int64_t nNow) const {
    std::vector<RemoteSite> vSites;
    vSites.reserve(m_Sites.size());
    for (const auto& entry : m_Sites)
        vSites.push_back(SiteOf(entry, nNow));
    return vSites;
}
