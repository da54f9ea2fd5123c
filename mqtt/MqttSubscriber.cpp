// MqttSubscriber.cpp - the reading side: a live inventory and the one being read anew.
#include "MqttSubscriber.h"

#include "MqttTopics.h"

#include <mutex>
#include <optional>

struct MqttSubscriber::Core : MqttClientHandler {
    std::string strPrefix;
    std::string strMarker; // the filter whose unsubscription marks the inventory complete
    std::function<void()> onChange;

    mutable std::mutex mutex;
    RemoteInventory live{""};
    bool bComplete = false;
    std::uint64_t nGeneration = 0;

    // Client thread only: the inventory being read since the session began, until complete.
    std::optional<RemoteInventory> reading;
    int nDevicesMid = -1;
    int nStatusMid = -1;
    int nAcked = 0;
    int nMarkerMid = -1;

    void Changed() {
        if (onChange)
            onChange();
    }

    void OnSessionStart(MqttSession& session) override {
        reading.emplace(strPrefix);
        nMarkerMid = -1;
        nAcked = 0;
        nDevicesMid = session.Subscribe(MqttTopics::AllDevicesFilter(strPrefix), 0);
        nStatusMid = session.Subscribe(MqttTopics::AllStatusFilter(strPrefix), 0);
    }

    void OnSessionEnd() override { reading.reset(); }

    void OnSubscribed(MqttSession& session, int nMid) override {
        // The marker goes once both subscriptions are acknowledged, so after the retained
        // messages of both.
        if (nMid == nDevicesMid || nMid == nStatusMid)
            ++nAcked;
        if (nAcked == 2 && nMarkerMid < 0)
            nMarkerMid = session.Unsubscribe(strMarker);
    }

    void OnUnsubscribed(MqttSession&, int nMid) override {
        if (nMid != nMarkerMid || !reading)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            live = std::move(*reading);
            bComplete = true;
            ++nGeneration;
        }
        reading.reset();
        Changed();
    }

    void OnMessage(MqttSession&, const std::string& strTopic, const std::string& strPayload,
                   bool) override {
        if (reading) {
            reading->Apply(strTopic, strPayload);
            return;
        }
        bool bChanged = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            bChanged = live.Apply(strTopic, strPayload);
            if (bChanged)
                ++nGeneration;
        }
        if (bChanged)
            Changed();
    }
};

MqttSubscriber::MqttSubscriber(MqttClientConfig config, MqttClient::StatusSink sink,
                               std::function<void()> onChange)
    : m_pCore(std::make_shared<Core>()) {
    m_pCore->strPrefix = config.url.strPrefix;
    m_pCore->strMarker = config.url.strPrefix + "/$inventory-complete";
    m_pCore->live = RemoteInventory(config.url.strPrefix);
    m_pCore->onChange = std::move(onChange);
    config.strWillTopic.clear();
    m_pClient = std::make_unique<MqttClient>(std::move(config), m_pCore, std::move(sink));
}

MqttSubscriber::~MqttSubscriber() {
    Stop(std::chrono::steady_clock::now());
}

bool MqttSubscriber::Start(std::string& strError) {
    return m_pClient->Start(strError);
}

RemoteSnapshot MqttSubscriber::Snapshot() const {
    RemoteSnapshot snapshot;
    std::lock_guard<std::mutex> lock(m_pCore->mutex);
    snapshot.bComplete = m_pCore->bComplete;
    snapshot.nGeneration = m_pCore->nGeneration;
    snapshot.vDevices = m_pCore->live.Devices();
    snapshot.vSites = m_pCore->live.Sites();
    snapshot.nIgnored = m_pCore->live.Ignored();
    snapshot.nRefused = m_pCore->live.Refused();
    snapshot.nBadAddresses = m_pCore->live.BadAddresses();
    snapshot.strFirstBadAddress = m_pCore->live.FirstBadAddress();
    return snapshot;
}

bool MqttSubscriber::Stop(std::chrono::steady_clock::time_point deadline) {
    return m_pClient->Stop(deadline);
}
