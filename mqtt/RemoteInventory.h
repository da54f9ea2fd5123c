// RemoteInventory.h - every site's devices as a subscriber has read them from the broker.
//
// Apply takes one message of PREFIX/+/devices/+, PREFIX/+/status or PREFIX/+/summary. A device
// message holds the JSON that a finder published; an empty one removes the device. A status
// message says "online" or "offline"; an empty one forgets the site's state. A summary is the
// finder's own count of its site's devices with a generation (and when and how often it is
// refreshed); a site is complete when its summary is there and its device count matches it.
// Everything is untrusted input: a payload that is too long, not JSON, not an object, or has a
// key of the wrong type or a text that is too long is ignored (and counted), and so is a topic
// whose levels no finder makes. A device whose "ip" is not a canonical dotted IPv4 address that
// a device may have (not loopback, 0.0.0.0/8, multicast or 240.0.0.0/4) is refused and counted
// apart, and a device listed before under that topic goes: it is never listed with such an
// address. The inventory is bounded; a new device beyond the bound is refused, never an old one
// dropped.
//
// Threads: distinct objects: safe; one object: one thread at a time.
#pragma once

#include "DeviceView.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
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
    bool bSiteStale = false;      // see SiteIsStale
    bool bSiteIncomplete = false; // its site's devices do not match its summary
    bool bSiteRereading = false;  // kept from before a reconnect until its finder republishes
    std::int64_t nSeen = 0;
};

// What a site's finder says of its list: {"devices":N,"generation":G,"at":T,"interval":S}.
struct RemoteSummary {
    bool bPresent = false;
    std::int64_t nDevices = 0;
    std::int64_t nGeneration = 0;
    std::int64_t nAt = 0;       // when it was published, seconds since 1970
    std::int64_t nInterval = 0; // it is published again at least this often, seconds
};

struct RemoteSite {
    std::string strName;
    std::string strLevel;
    SiteState state = SiteState::Unknown;
    std::size_t nDevices = 0;
    RemoteSummary summary;
    bool bComplete = false;  // the summary is there and its count is nDevices
    bool bStale = false;     // see SiteIsStale
    bool bRereading = false; // see RemoteDevice::bSiteRereading
};

// A site whose summary has not been refreshed for three of its intervals: its finder, its
// broker or the bridge to that broker is gone, whatever its status says. nNow in seconds since
// 1970 (the finders' clocks are taken to be set, as their "seen" is).
constexpr std::int64_t kStaleIntervals = 3;
bool SiteIsStale(const RemoteSummary& summary, std::int64_t nNow);

class RemoteInventory {
public:
    // From a memory budget of about 512 MiB for a reader: a device costs nasscout-cli --from
    // about 1.7 KiB (held, the copy a reader takes, its output; 85 MB resident at 50,000),
    // so 262,144 of them stay within it; sites at 16 devices each on average. The bounds are
    // for a broker that floods, not for a fleet (200,000 devices at 10,000 sites fit).
    static constexpr std::size_t kMaxDevices = 262144;
    static constexpr std::size_t kMaxSites = 16384;
    // A published device is a few hundred bytes; anything much longer is not one.
    static constexpr std::size_t kMaxPayloadBytes = 8192;
    static constexpr std::size_t kMaxTextBytes = 256;

    explicit RemoteInventory(std::string strPrefix, std::size_t nMaxDevices = kMaxDevices);

    // True when the message changed what Devices or Sites return.
    bool Apply(const std::string& strTopic, const std::string& strPayload);

    // Every device, by site level and then by device level; with nNow (seconds since 1970)
    // also whether its site is stale.
    std::vector<RemoteDevice> Devices(std::int64_t nNow = 0) const;
    std::vector<RemoteSite> Sites(std::int64_t nNow = 0) const;
    // The one site of that level (none when nothing of it is held).
    std::vector<RemoteSite> Sites(const std::string& strSiteLevel) const;
    std::size_t DeviceCount() const { return m_Devices.size(); }
    std::size_t SiteCount() const { return m_Sites.size(); }
    // The levels of the sites that are not complete, in order.
    std::vector<std::string> IncompleteSites() const;
    bool SiteComplete(const std::string& strSiteLevel) const;
    // Removes the site's devices whose levels are not in keep (after a re-read of the site
    // found fewer at the broker than were held); true when any went.
    bool KeepOnly(const std::string& strSiteLevel, const std::vector<std::string>& vKeep);
    // The levels of the site's devices.
    std::vector<std::string> DeviceLevels(const std::string& strSiteLevel) const;
    // Takes over a site as another inventory holds it (devices, state, summary).
    void TakeSite(const RemoteInventory& other, const std::string& strSiteLevel);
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
    bool ApplySummary(const std::string& strSiteLevel, const std::string& strPayload);
    bool Ignore();

    struct SiteEntry {
        std::string strName;
        SiteState state = SiteState::Unknown;
        std::size_t nDevices = 0;
        // Device levels whose last message was refused for its "ip": received, so they count
        // towards the summary's number, but never listed.
        std::set<std::string> refusedLevels;
        RemoteSummary summary;
        bool Empty() const {
            return state == SiteState::Unknown && nDevices == 0 && refusedLevels.empty() &&
                   !summary.bPresent;
        }
    };
    // The site's entry, made when there is room; null when the bound refuses a new site.
    SiteEntry* Site(const std::string& strSiteLevel, const std::string& strName);
    void DropIfEmpty(const std::string& strSiteLevel);
    RemoteSite SiteOf(const std::pair<const std::string, SiteEntry>& entry,
                      std::int64_t nNow = 0) const;

    std::string m_strPrefix;
    std::size_t m_nMaxDevices;
    std::map<std::pair<std::string, std::string>, RemoteDevice> m_Devices;
    std::map<std::string, SiteEntry> m_Sites; // by site level
    std::uint64_t m_nIgnored = 0;
    std::uint64_t m_nRefused = 0;
    std::uint64_t m_nBadAddresses = 0;
    std::string m_strFirstBadAddress;
};
