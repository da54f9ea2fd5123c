// MqttPublisher.cpp - the publishing side: desired topics, published topics, leftovers.
#include "MqttPublisher.h"

#include "MqttPublisherCore.h"
#include "MqttTopics.h"

// Turns each device list into topics and payloads and leaves the publishing to a client thread.
// The constructor fills Core, which holds the state shared with that thread and receives its
// callbacks. Start launches the thread; Update then replaces the desired map and wakes it, and
// Sync publishes the differences.
MqttPublisher::MqttPublisher(MqttPublisherConfig config, MqttClient::StatusSink sink)
    : m_Config(std::move(config)),
      m_Publication(m_Config.client.url.strPrefix, m_Config.strSite, m_Config.bHaDiscovery),
      m_pCore(std::make_shared<Core>()) {
    const std::string& strPrefix = m_Config.client.url.strPrefix;
    m_pCore->strStatusTopic = MqttTopics::StatusTopic(strPrefix, m_Config.strSite);
    m_pCore->strSiteFilter = MqttTopics::SiteDevicesFilter(strPrefix, m_Config.strSite);
    m_pCore->strPrefix = strPrefix;
    m_pCore->strSummaryTopic = MqttTopics::SummaryTopic(strPrefix, m_Config.strSite);
    m_pCore->summaryInterval = m_Config.summaryInterval;
    for (const std::string& strId : m_Config.vHaForget) {
        for (const std::string& strTopic : m_Publication.Forget(strId))
            m_pCore->vForgetTopics.push_back(strTopic);
    }
    m_Publication.SetMacLookup(m_Config.macLookup);
    // Separate from m_Publication: Update uses that one on the caller's thread, while Clear uses
    // this one on the client's.
    m_pCore->pCompanions =
        std::make_unique<DevicePublication>(strPrefix, m_Config.strSite, m_Config.bHaDiscovery);
    // The will must be in place before the client copies the configuration.
    m_Config.client.strWillTopic = m_pCore->strStatusTopic;
    m_Config.client.strWillPayload = MqttPublisherText::kOffline;
    m_pClient = std::make_unique<MqttClient>(m_Config.client, m_pCore, std::move(sink));
    // The client has its own copy now.
    std::fill(m_Config.client.strPassword.begin(), m_Config.client.strPassword.end(), '\0');
    m_Config.client.strPassword.clear();
}

MqttPublisher::~MqttPublisher() {
    // With a deadline of now, destruction does not wait for the thread to finish.
    Stop(std::chrono::steady_clock::now());
}

bool MqttPublisher::Start(std::string& strError) {
    // Sync reads this without a lock, so it is set before the thread starts.
    m_pCore->settledAt = std::chrono::steady_clock::now() + m_Config.settle;
    return m_pClient->Start(strError);
}

void MqttPublisher::Update(const std::vector<DeviceEntry>& vEntries) {
    const std::map<std::string, std::string>& topics = m_Publication.Build(vEntries);
    {
        std::lock_guard<std::mutex> lock(m_pCore->desiredMutex);
        // An equal map keeps the generation, say 5, which Sync has already taken; a change makes
        // it 6, so Sync compares the topics again.
        if (topics == m_pCore->desired)
            return;
        m_pCore->desired = topics;
        ++m_pCore->nDesiredGeneration;
    }
    m_pClient->Wake();
}

bool MqttPublisher::Stop(std::chrono::steady_clock::time_point deadline) {
    return m_pClient->Stop(deadline);
}
