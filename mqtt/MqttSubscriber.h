// MqttSubscriber.h - reads every site's devices and finder states from a broker.
//
// It subscribes to PREFIX/+/devices/+, PREFIX/+/status and PREFIX/+/summary. The retained
// messages that come with a subscription are the broker's standing inventory; an
// unsubscription of a topic that nobody uses, sent right after, comes back once they all have
// arrived, and marks the inventory read. After a reconnect the inventory is read anew the same
// way and replaces the old one only once it is read, so a reader never sees a half list, and
// devices cleared while the connection was down are gone.
//
// A broker may drop messages to a subscriber that falls behind (Mosquitto's
// max_queued_messages), so what was read is checked site by site against each site's summary.
// A site that does not match is read again (its own topics subscribed once more, so the broker
// sends its retained messages again; a few sites at a time), at once after the reading and
// then, for a site that stays incomplete, once a second. Snapshot says which sites are
// incomplete.
//
// After a reconnect, a site that the broker no longer holds whole (a broker restarted without
// its retained messages, its finder not yet back) is kept as it was, marked as re-reading,
// until its finder has republished (its summary comes: what it did not publish again goes) or
// kRereadGrace has passed (then what the broker has of it stands). So a reader sees no site
// vanish and come back.
//
// Threads: Start and Stop from one thread; Snapshot from any thread. The change callback runs
// on the client thread.
#pragma once

#include "MqttClient.h"
#include "RemoteInventory.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct RemoteSnapshot {
    bool bComplete = false;        // a whole inventory has been read at least once
    std::uint64_t nGeneration = 0; // grows with every change
    std::vector<RemoteDevice> vDevices;
    std::vector<RemoteSite> vSites;
    std::uint64_t nIgnored = 0;
    std::uint64_t nRefused = 0;
    std::uint64_t nBadAddresses = 0; // devices refused for their "ip"
    std::string strFirstBadAddress;  // the first of them, "SITE: IP", escaped
    std::uint64_t nRereads = 0;                // re-reads of incomplete sites so far
    std::vector<std::string> vIncompleteSites; // names of the sites that are not complete
};

class MqttSubscriber {
public:
    // Longer than a finder's longest wait between reconnects (30 s).
    static constexpr std::chrono::seconds kRereadGrace{45};

    MqttSubscriber(MqttClientConfig config, MqttClient::StatusSink sink,
                   std::function<void()> onChange = {});
    ~MqttSubscriber();

    bool Start(std::string& strError);
    // bPartial: before the first whole reading, what has come of it so far (bComplete false).
    RemoteSnapshot Snapshot(bool bPartial = false) const;
    bool Stop(std::chrono::steady_clock::time_point deadline);

    struct Core;

private:
    std::shared_ptr<Core> m_pCore;
    std::unique_ptr<MqttClient> m_pClient;
};
