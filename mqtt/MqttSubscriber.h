// MqttSubscriber.h - reads every site's devices and finder states from a broker.
//
// It subscribes to PREFIX/+/devices/+ and PREFIX/+/status. The retained messages that come
// with a subscription are the broker's standing inventory; an unsubscription of a topic that
// nobody uses, sent right after, comes back once they all have arrived, and marks the
// inventory complete. After a reconnect the inventory is read anew the same way and replaces
// the old one only once it is complete, so a reader never sees a half list, and devices
// cleared while the connection was down are gone.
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
};

class MqttSubscriber {
public:
    MqttSubscriber(MqttClientConfig config, MqttClient::StatusSink sink,
                   std::function<void()> onChange = {});
    ~MqttSubscriber();

    bool Start(std::string& strError);
    RemoteSnapshot Snapshot() const;
    bool Stop(std::chrono::steady_clock::time_point deadline);

    struct Core;

private:
    std::shared_ptr<Core> m_pCore;
    std::unique_ptr<MqttClient> m_pClient;
};
