// MqttPublisher.cpp - the publishing side: desired topics, published topics, leftovers.
#include "MqttPublisher.h"

#include "MqttTopics.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <set>

namespace {
constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";
} // namespace

// State shared by the caller's thread (Update) and the client thread (everything else).
struct MqttPublisher::Core : MqttClientHandler {
    // Set once before the client starts.
    std::string strStatusTopic;
    std::string strSiteFilter;
    std::chrono::steady_clock::time_point settledAt;
    std::unique_ptr<DevicePublication> pCompanions; // for CompanionTopics only
    std::string strPrefix;
    std::string strSummaryTopic;
    std::chrono::seconds summaryInterval{60};
    std::vector<std::string> vForgetTopics; // --ha-forget: cleared at every session start

    // The caller's latest list, as topics and payloads.
    std::mutex desiredMutex;
    std::map<std::string, std::string> desired;
    std::uint64_t nDesiredGeneration = 0;

    // Client thread only.
    std::map<std::string, std::string> published; // what this session has put at the broker
    std::uint64_t nSyncedGeneration = ~std::uint64_t{0};
    int nSweepSubscribeMid = -1;
    int nSweepUnsubscribeMid = -1;
    bool bSweeping = false;
    std::set<std::string> leftovers; // retained device topics of this site not (yet) wanted
    // Changes with every summary that follows a publication; starts from the clock, so that a
    // restarted finder does not repeat one.
    std::int64_t nGeneration = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    std::size_t nSummaryDevices = 0;
    bool bSummaryDue = false;
    std::chrono::steady_clock::time_point summaryAt;

    void OnSessionStart(MqttSession& session) override {
        published.clear();
        leftovers.clear();
        nSyncedGeneration = ~std::uint64_t{0};
        bSummaryDue = false;
        summaryAt = {};
        session.Publish(strStatusTopic, kOnline, 1, true);
        // Devices forgotten for Home Assistant: their entities go.
        for (const std::string& strTopic : vForgetTopics)
            session.Publish(strTopic, "", 1, true);
        // What the broker still holds for this site comes with the subscription; the
        // unsubscription right after it marks the end of that.
        bSweeping = true;
        nSweepUnsubscribeMid = -1;
        nSweepSubscribeMid = session.Subscribe(strSiteFilter, 0);
        Sync(session);
    }

    void OnSessionEnd() override { bSweeping = false; }

    void OnMessage(MqttSession&, const std::string& strTopic, const std::string& strPayload,
                   bool bRetained) override {
        // Our own publications come back without the retained flag; only the broker's stored
        // messages are leftovers.
        if (!bSweeping || !bRetained || strPayload.empty())
            return;
        leftovers.insert(strTopic);
    }

    void OnSubscribed(MqttSession& session, int nMid) override {
        if (nMid == nSweepSubscribeMid)
            nSweepUnsubscribeMid = session.Unsubscribe(strSiteFilter);
    }

    void OnUnsubscribed(MqttSession& session, int nMid) override {
        if (nMid != nSweepUnsubscribeMid)
            return;
        bSweeping = false;
        nSyncedGeneration = ~std::uint64_t{0};
        Sync(session);
    }

    void OnWake(MqttSession& session) override {
        Sync(session);
        // The refresh, once this session has published its first summary.
        if (!bSweeping && summaryAt != std::chrono::steady_clock::time_point() &&
            std::chrono::steady_clock::now() >= summaryAt + summaryInterval)
            PublishSummary(session, false);
    }

    void PublishSummary(MqttSession& session, bool bNewGeneration) {
        if (bNewGeneration)
            ++nGeneration;
        const nlohmann::json summary = {
            {"devices", nSummaryDevices},
            {"generation", nGeneration},
            {"at", std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count()},
            {"interval", summaryInterval.count()}};
        session.Publish(strSummaryTopic, summary.dump(), 0, true);
        summaryAt = std::chrono::steady_clock::now();
    }

    bool IsDeviceTopic(const std::string& strTopic) const {
        return MqttTopics::ParseTopic(strPrefix, strTopic).kind ==
               MqttTopics::ParsedTopic::Kind::Device;
    }

    int OnStopping(MqttSession& session) override {
        return session.Publish(strStatusTopic, kOffline, 1, true);
    }

    void Clear(MqttSession& session, const std::string& strTopic) {
        session.Publish(strTopic, "", 0, true);
        for (const auto& companion : pCompanions->CompanionTopics(strTopic))
            session.Publish(companion.first, companion.second, 0, true);
    }

    void Sync(MqttSession& session) {
        // The broker has not taken the last batch yet: the next one waits, and by then it
        // carries the newest list.
        if (session.WantWrite())
            return;
        const bool bSettled = std::chrono::steady_clock::now() >= settledAt;
        std::map<std::string, std::string> now;
        {
            std::lock_guard<std::mutex> lock(desiredMutex);
            if (nDesiredGeneration == nSyncedGeneration && (leftovers.empty() || !bSettled))
                return;
            now = desired;
            nSyncedGeneration = nDesiredGeneration;
        }
        std::size_t nDevices = 0;
        for (const auto& topic : now) {
            if (IsDeviceTopic(topic.first))
                ++nDevices;
            const auto it = published.find(topic.first);
            if (it != published.end() && it->second == topic.second)
                continue;
            session.Publish(topic.first, topic.second, 0, true);
            published[topic.first] = topic.second;
            bSummaryDue = true;
        }
        for (auto it = published.begin(); it != published.end();) {
            if (now.count(it->first) != 0) {
                ++it;
                continue;
            }
            session.Publish(it->first, "", 0, true);
            it = published.erase(it);
            bSummaryDue = true;
        }
        // Until the broker has told what it holds for the site, the count is not known.
        if (bSweeping)
            return;
        if (bSettled) {
            for (const std::string& strTopic : leftovers) {
                if (now.count(strTopic) == 0)
                    Clear(session, strTopic);
            }
            leftovers.clear();
        } else {
            // Kept leftovers stand at the broker too, and are counted.
            for (const std::string& strTopic : leftovers)
                nDevices += now.count(strTopic) == 0 ? 1 : 0;
        }
        if (bSummaryDue || nDevices != nSummaryDevices ||
            summaryAt == std::chrono::steady_clock::time_point()) {
            nSummaryDevices = nDevices;
            bSummaryDue = false;
            PublishSummary(session, true);
        }
    }
};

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
    m_pCore->pCompanions =
        std::make_unique<DevicePublication>(strPrefix, m_Config.strSite, m_Config.bHaDiscovery);
    m_Config.client.strWillTopic = m_pCore->strStatusTopic;
    m_Config.client.strWillPayload = kOffline;
    m_pClient = std::make_unique<MqttClient>(m_Config.client, m_pCore, std::move(sink));
    // The client has its own copy now.
    std::fill(m_Config.client.strPassword.begin(), m_Config.client.strPassword.end(), '\0');
    m_Config.client.strPassword.clear();
}

MqttPublisher::~MqttPublisher() {
    Stop(std::chrono::steady_clock::now());
}

bool MqttPublisher::Start(std::string& strError) {
    m_pCore->settledAt = std::chrono::steady_clock::now() + m_Config.settle;
    return m_pClient->Start(strError);
}

void MqttPublisher::Update(const std::vector<DeviceEntry>& vEntries) {
    const std::map<std::string, std::string>& topics = m_Publication.Build(vEntries);
    {
        std::lock_guard<std::mutex> lock(m_pCore->desiredMutex);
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
