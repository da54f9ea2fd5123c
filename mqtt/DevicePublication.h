// DevicePublication.h - the retained messages that describe one finder's device list.
//
// Build turns the registry's entries into the topics and payloads that should stand at the
// broker: PREFIX/SITE/devices/ID with the device as JSON (the keys of nasscout-cli --json,
// "from" among them - the address its last datagram came from, null when not known - then
// "site" and "seen" - when it was last heard, in seconds since the epoch), and with Home
// Assistant discovery also its binary-sensor configuration. A topic that is no longer wanted is
// the caller's to clear.
//
// One device is one id: when several entries share an id (one device heard at two addresses),
// the first in list order is published. A payload is rebuilt only when something a reader cares
// about changes (any shown field, the type apart from answer/alive, the sender), or when "seen"
// is a minute or more older than the device's latest datagram; lifetime and the exact "seen"
// alone do not make a new message. A device heard through both protocols alternates between a
// form with firmware and OS version and one without; an empty firmware or OS version keeps the
// value last published for the same id, as --watch does.
//
// With Home Assistant discovery, each device also has its state topic PREFIX/SITE/ha/ID ("ON"
// while it is listed) and its binary-sensor configuration. A device that leaves keeps its
// configuration and gets the state "OFF", so Home Assistant shows it offline (and keeps the
// user's settings for it); Forget removes both. At most kMaxGone devices that left are
// remembered; beyond that, the one that left first is no longer published (its
// configuration is cleared with the rest of what is not wanted).
//
// Threads: distinct objects: safe; one object: one thread at a time.
#pragma once

#include <functional>

#include "DeviceSearchInterface.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DevicePublication {
public:
    // The most a published "seen" may lag behind the device's latest datagram.
    static constexpr std::int64_t kSeenRefreshSeconds = 60;
    // Devices that left whose Home Assistant entities stay (OFF); a site's worth and more.
    static constexpr std::size_t kMaxGone = 1024;

    // The MAC of a listed device ("aa:bb:..", "" when not known), for Home Assistant's
    // "connections"; none set: no MACs.
    using MacLookup = std::function<std::string(const DeviceEntry&)>;
    void SetMacLookup(MacLookup lookup) { m_MacLookup = std::move(lookup); }

    DevicePublication(std::string strPrefix, std::string strSite, bool bHaDiscovery);

    // The topics and payloads that stand for vEntries, valid until the next Build.
    const std::map<std::string, std::string>& Build(const std::vector<DeviceEntry>& vEntries);

    // What goes with clearing a device topic that the list no longer has (a leftover at the
    // broker): with Home Assistant discovery, its state "OFF" (topic, payload). strDeviceTopic
    // is one of this site's device topics.
    std::vector<std::pair<std::string, std::string>>
    CompanionTopics(const std::string& strDeviceTopic) const;

    // The device's Home Assistant topics to clear (configuration, state), and it is no longer
    // remembered as gone.
    std::vector<std::string> Forget(const std::string& strRawId);

    const std::string& Prefix() const { return m_strPrefix; }
    const std::string& Site() const { return m_strSite; }

private:
    struct Published {
        deviceinfo record; // as published, with firmware and OS version filled in
        std::string strFrom;
        std::int64_t nSeen = 0;
        std::string strTopic;
        std::string strPayload;
        std::string strHaTopic; // empty without Home Assistant discovery
        std::string strHaPayload;
        std::string strHaStateTopic;
        std::string strMac;
    };

    Published Describe(const deviceinfo& record, const std::string& strRawId,
                       const std::string& strFrom, std::int64_t nSeen,
                       const std::string& strMac) const;

    std::string m_strPrefix;
    std::string m_strSite;
    bool m_bHaDiscovery;
    std::map<std::string, Published> m_Devices; // by raw id
    std::map<std::string, Published> m_Gone;    // by raw id: left, entities kept (OFF)
    std::vector<std::string> m_GoneOrder;       // raw ids of m_Gone, the first to leave first
    MacLookup m_MacLookup;
    std::map<std::string, std::string> m_Topics;
};
