// RemoteInventory.h - every site's devices as a subscriber has read them from the broker.
//
// Apply takes one message of PREFIX/+/devices/+ or PREFIX/+/status. A device message holds the
// JSON that a finder published; an empty one removes the device. A status message says
// "online" or "offline"; an empty one forgets the site's state. Everything is untrusted input:
// a payload that is too long, not JSON, not an object, or has a key of the wrong type or a text
// that is too long is ignored (and counted), and so is a topic whose levels no finder makes. A
// device whose "ip" is not a canonical dotted IPv4 address that a device may have (not
// loopback, 0.0.0.0/8, multicast or 240.0.0.0/4) is refused and counted apart, and a device
// listed before under that topic goes: it is never listed with such an address.
// The inventory is bounded; a new device beyond the bound is refused, never an old one dropped.
//
// Threads: distinct objects: safe; one object: one thread at a time.
#pragma once

#include "DeviceView.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

enum class SiteState { Unknown, Online, Offline };

const char* SiteStateName(SiteState state); // "unknown", "online", "offline"

// One device of a site: its texts (valid UTF-8, as the finder escaped them for JSON), type,
// lifetime and sender, then where it was published.
struct RemoteDevice : DeviceView {
    std::string strSite;        // the site's name
    std::string strSiteLevel;   // the site's topic level
    std::string strDeviceLevel; // the device's topic level (its id, encoded)
    SiteState siteState = SiteState::Unknown;
    std::int64_t nSeen = 0;
};

struct RemoteSite {
    std::string strName;
    std::string strLevel;
    SiteState state = SiteState::Unknown;
    std::size_t nDevices = 0;
};

class RemoteInventory {
public:
    // Far more than the sites of one organisation hold; small enough to copy once a second.
    static constexpr std::size_t kMaxDevices = 16384;
    static constexpr std::size_t kMaxSites = 1024;
    // A published device is a few hundred bytes; anything much longer is not one.
    static constexpr std::size_t kMaxPayloadBytes = 8192;
    static constexpr std::size_t kMaxTextBytes = 256;

    explicit RemoteInventory(std::string strPrefix, std::size_t nMaxDevices = kMaxDevices);

    // True when the message changed what Devices or Sites return.
    bool Apply(const std::string& strTopic, const std::string& strPayload);

    // Every device, by site level and then by device level.
    std::vector<RemoteDevice> Devices() const;
    std::vector<RemoteSite> Sites() const;
    std::size_t DeviceCount() const { return m_Devices.size(); }
    // Messages ignored as malformed, and new devices refused by the bound.
    std::uint64_t Ignored() const { return m_nIgnored; }
    std::uint64_t Refused() const { return m_nRefused; }
    // Devices refused for their "ip"; the first one as "SITE: IP", escaped for a terminal.
    std::uint64_t BadAddresses() const { return m_nBadAddresses; }
    const std::string& FirstBadAddress() const { return m_strFirstBadAddress; }

private:
    bool ApplyDevice(const std::string& strSiteLevel, const std::string& strDeviceLevel,
                     const std::string& strPayload);
    bool ApplyStatus(const std::string& strSiteLevel, const std::string& strPayload);
    bool Ignore();

    std::string m_strPrefix;
    std::size_t m_nMaxDevices;
    std::map<std::pair<std::string, std::string>, RemoteDevice> m_Devices;
    std::map<std::string, SiteState> m_States; // by site level
    std::uint64_t m_nIgnored = 0;
    std::uint64_t m_nRefused = 0;
    std::uint64_t m_nBadAddresses = 0;
    std::string m_strFirstBadAddress;
};
