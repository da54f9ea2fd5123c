// MqttPublisher.h - keeps a finder's device list standing at a broker as retained messages.
//
// Update hands over the registry's entries; the publisher turns them into the topics of
// DevicePublication and, on its client thread, publishes what changed and clears (an empty
// retained message) what is gone. The site's status topic says "online" while the session is
// up; the broker's last will says "offline" when the finder vanishes, and Stop says it before
// an orderly disconnect.
//
// Every new session (the first, or one after the broker came back) republishes the whole list
// and looks at what the broker still holds for this site: a retained device that is not in the
// list any more (the finder was stopped, or a clear was lost with the connection) is cleared,
// together with its Home Assistant configuration. During the first search period after start
// such leftovers are kept, so that a restarted finder does not clear devices it is about to
// find again.
//
// Beside the devices stands PREFIX/SITE/summary, {"devices":N,"generation":G,"at":T,
// "interval":S}: how many device topics the site holds at the broker, a generation that
// changes with every republish and every change of the list, when it was published (seconds
// since 1970) and how often it is refreshed. It goes after the device messages it counts (one
// connection, one QoS, so they arrive in that order), and again every S seconds, so that a
// reader can tell a whole site from a partial one and a live site from a stale one.
//
// Messages are QoS 0 (a lost one is made good by the republish of the next session); status
// messages QoS 1. Nothing waits in a queue: while the broker has not taken the last batch,
// newer lists only replace the state to publish.
//
// Threads: Start, Update and Stop from one thread (the finder's main loop); they never block
// on the broker. Stop waits until its deadline at most.
#pragma once

#include "DevicePublication.h"
#include "MqttClient.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct MqttPublisherConfig {
    MqttClientConfig client; // will topic and payload are set by the publisher
    std::string strSite;
    bool bHaDiscovery = false;
    // Leftover devices at the broker are kept this long after start (the search period).
    std::chrono::seconds settle{11};
    // The summary is refreshed this often.
    std::chrono::seconds summaryInterval{kDefaultSummaryInterval};
    static constexpr int kDefaultSummaryInterval = 60;
    // Home Assistant: devices (raw ids) whose entities are removed (--ha-forget).
    std::vector<std::string> vHaForget;
    DevicePublication::MacLookup macLookup;
};

class MqttPublisher {
public:
    MqttPublisher(MqttPublisherConfig config, MqttClient::StatusSink sink);
    ~MqttPublisher();

    bool Start(std::string& strError);
    // The list now; cheap when nothing changed.
    void Update(const std::vector<DeviceEntry>& vEntries);
    // "offline" and an orderly disconnect, waiting until the deadline at most.
    bool Stop(std::chrono::steady_clock::time_point deadline);

    struct Core;

private:
    MqttPublisherConfig m_Config;
    DevicePublication m_Publication;
    std::shared_ptr<Core> m_pCore;
    std::unique_ptr<MqttClient> m_pClient;
};
