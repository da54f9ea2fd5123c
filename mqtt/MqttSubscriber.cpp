// MqttSubscriber.cpp - the reading side: a live inventory, the one being read anew, and the
// re-reads of sites that did not come whole.
#include "MqttSubscriber.h"

#include "MqttTopics.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace {

using Clock = std::chrono::steady_clock;

// A site that stays incomplete is read again at most this often.
constexpr auto kRereadPeriod = std::chrono::seconds(1);
// The devices one re-read asks for at most: well below Mosquitto's default queue of 1000
// messages per client, so that the re-read itself is not cut short by it.
constexpr std::int64_t kRereadDevices = 500;
// A broker that shuts down sends the last wills of every finder connected to it ("offline")
// just before it closes the connection. An "offline" is taken once the connection has stayed
// up this long after it; one followed by the end of the session was the broker's own going.
constexpr auto kOfflineConfirm = std::chrono::milliseconds(1000);

} // namespace

struct MqttSubscriber::Core : MqttClientHandler {
    std::string strPrefix;
    std::string strMarker; // the filter whose unsubscription marks the end of a reading
    std::function<void()> onChange;

    mutable std::mutex mutex;
    RemoteInventory live{""};
    bool bComplete = false;
    std::uint64_t nGeneration = 0;
    std::uint64_t nRereads = 0;

    // The inventory being read since the session began, until complete (changed on the client
    // thread only, under the mutex, so that a reader who gives up can see how far it got).
    std::optional<RemoteInventory> reading;
    std::vector<int> vPendingMids; // subscriptions not yet acknowledged
    int nMarkerMid = -1;

    // Client thread only: the re-read of incomplete sites under way, if any.
    std::vector<std::string> vRereadSites;
    std::map<std::string, std::vector<std::string>> rereadSeen; // site level -> device levels
    std::vector<int> vRereadMids;
    int nRereadMarkerMid = -1;
    Clock::time_point nextCheck;
    std::set<std::string> incompleteBefore; // at the last check

    // Sites kept from before a reconnect until they are whole again or the grace is over,
    // with the device levels that came for them since (under the mutex: Snapshot marks them).
    struct Carried {
        Clock::time_point until;
        std::vector<std::string> vSeen;
    };
    std::map<std::string, Carried> carried;

    // Client thread only: "offline" messages not yet taken (see kOfflineConfirm), in order.
    struct PendingOffline {
        Clock::time_point at;
        std::string strTopic;
    };
    std::vector<PendingOffline> vPendingOffline;

    // Call this without the mutex held: a callback that takes a Snapshot locks the same
    // non-recursive mutex and would otherwise deadlock.
    void Changed() {
        if (onChange)
            onChange();
    }

    void OnSessionStart(MqttSession& session) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            reading.emplace(strPrefix);
        }
        nMarkerMid = -1;
        vRereadSites.clear();
        rereadSeen.clear();
        vRereadMids.clear();
        nRereadMarkerMid = -1;
        incompleteBefore.clear();
        // One SUBSCRIBE for the three: Mosquitto 2.0 holds back the acknowledgement of a
        // later one behind messages it dropped for an earlier one, for good.
        vPendingMids = {session.Subscribe({MqttTopics::AllDevicesFilter(strPrefix),
                                           MqttTopics::AllStatusFilter(strPrefix),
                                           MqttTopics::AllSummaryFilter(strPrefix)},
                                          0)};
    }

    void OnSessionEnd() override {
        vPendingOffline.clear();
        {
            std::lock_guard<std::mutex> lock(mutex);
            reading.reset();
        }
        vRereadSites.clear();
        nRereadMarkerMid = -1;
    }

    static bool Take(std::vector<int>& vMids, int nMid) {
        for (auto it = vMids.begin(); it != vMids.end(); ++it) {
            if (*it == nMid) {
                vMids.erase(it);
                return true;
            }
        }
        return false;
    }

    void OnSubscribed(MqttSession& session, int nMid) override {
        // A marker goes once its subscriptions are acknowledged, so after their retained
        // messages.
        if (Take(vPendingMids, nMid) && vPendingMids.empty() && nMarkerMid < 0)
            nMarkerMid = session.Unsubscribe(strMarker);
        if (Take(vRereadMids, nMid) && vRereadMids.empty() && nRereadMarkerMid < 0)
            nRereadMarkerMid = session.Unsubscribe(strMarker);
    }

    void OnUnsubscribed(MqttSession& session, int nMid) override {
        if (nMid == nMarkerMid && reading) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                // A site held before that is not whole at the broker now (it lost its
                // retained messages in a restart and its finder has not republished yet)
                // stays as it was for the grace.
                const auto until = Clock::now() + kRereadGrace;
                carried.clear();
                for (const RemoteSite& site : live.Sites()) {
                    if (reading->SiteComplete(site.strLevel) &&
                        !reading->Sites(site.strLevel).empty())
                        continue;
                    // What came of it already is as good as what comes after.
                    Carried carry{until, reading->DeviceLevels(site.strLevel)};
                    reading->TakeSite(live, site.strLevel);
                    carried[site.strLevel] = std::move(carry);
                }
                live = std::move(*reading);
                bComplete = true;
                ++nGeneration;
                reading.reset();
            }
            Changed();
            // Sites that did not come whole are read again at once.
            nextCheck = Clock::now();
            incompleteBefore.clear();
            CheckSites(session, true);
            return;
        }
        if (nMid == nRereadMarkerMid && !vRereadSites.empty())
            EndReread(session);
    }

    // Starts a re-read of the sites that are incomplete now (and, unless bAll, were at the
    // last check too: in a live inventory a site is briefly incomplete between a device
    // message and the summary after it).
    void CheckSites(MqttSession& session, bool bAll) {
        if (!vRereadSites.empty() || reading || Clock::now() < nextCheck)
            return;
        nextCheck = Clock::now() + kRereadPeriod;
        std::vector<RemoteSite> vSites;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const std::string& strLevel : live.IncompleteSites()) {
                for (RemoteSite& site : live.Sites(strLevel))
                    vSites.push_back(std::move(site));
            }
        }
        std::set<std::string> incompleteNow;
        std::int64_t nAsked = 0;
        for (const RemoteSite& site : vSites) {
            if (carried.count(site.strLevel) != 0)
                continue; // waiting for its finder to republish
            incompleteNow.insert(site.strLevel);
            if (!bAll && incompleteBefore.count(site.strLevel) == 0)
                continue;
            const std::int64_t nSiteDevices = std::max<std::int64_t>(
                1, std::max<std::int64_t>(site.summary.nDevices, site.nDevices));
            if (!vRereadSites.empty() && nAsked + nSiteDevices > kRereadDevices)
                continue;
            nAsked += nSiteDevices;
            vRereadSites.push_back(site.strLevel);
        }
        incompleteBefore = std::move(incompleteNow);
        if (vRereadSites.empty())
            return;
        rereadSeen.clear();
        nRereadMarkerMid = -1;
        vRereadMids.clear();
        std::vector<std::string> vFilters;
        for (const std::string& strLevel : vRereadSites) {
            rereadSeen[strLevel];
            vFilters.push_back(MqttTopics::SiteLevelDevicesFilter(strPrefix, strLevel));
            vFilters.push_back(MqttTopics::SiteLevelSummaryTopic(strPrefix, strLevel));
        }
        vRereadMids.push_back(session.Subscribe(vFilters, 0));
        std::lock_guard<std::mutex> lock(mutex);
        ++nRereads;
    }

    // Everything the broker holds for the re-read sites has come: a site that still holds
    // more than its summary says keeps only what came again.
    void EndReread(MqttSession& session) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const std::string& strLevel : vRereadSites) {
                for (const RemoteSite& site : live.Sites(strLevel)) {
                    if (site.summary.bPresent &&
                        static_cast<std::int64_t>(site.nDevices) > site.summary.nDevices)
                        live.KeepOnly(strLevel, rereadSeen[strLevel]);
                }
            }
            ++nGeneration;
        }
        std::vector<std::string> vFilters;
        for (const std::string& strLevel : vRereadSites) {
            vFilters.push_back(MqttTopics::SiteLevelDevicesFilter(strPrefix, strLevel));
            vFilters.push_back(MqttTopics::SiteLevelSummaryTopic(strPrefix, strLevel));
        }
        session.Unsubscribe(vFilters);
        vRereadSites.clear();
        rereadSeen.clear();
        nRereadMarkerMid = -1;
        Changed();
    }

    void OnWake(MqttSession& session) override {
        if (!vPendingOffline.empty())
            TakeConfirmedOffline();
        if (!carried.empty())
            EndGrace();
        CheckSites(session, false);
    }

    void OnMessage(MqttSession&, const std::string& strTopic, const std::string& strPayload,
                   bool) override {
        if (reading) {
            std::lock_guard<std::mutex> lock(mutex);
            reading->Apply(strTopic, strPayload);
            return;
        }
        if (!vRereadSites.empty() && !strPayload.empty()) {
            const MqttTopics::ParsedTopic parsed = MqttTopics::ParseTopic(strPrefix, strTopic);
            const auto it = rereadSeen.find(parsed.strSiteLevel);
            if (parsed.kind == MqttTopics::ParsedTopic::Kind::Device && it != rereadSeen.end())
                it->second.push_back(parsed.strDeviceLevel);
        }
        const MqttTopics::ParsedTopic parsed = MqttTopics::ParseTopic(strPrefix, strTopic);
        if (parsed.kind == MqttTopics::ParsedTopic::Kind::Status) {
            // A newer status of the site replaces one that waits.
            for (auto it = vPendingOffline.begin(); it != vPendingOffline.end();) {
                if (it->strTopic == strTopic)
                    it = vPendingOffline.erase(it);
                else
                    ++it;
            }
            if (strPayload == "offline") {
                vPendingOffline.push_back({Clock::now(), strTopic});
                return;
            }
        }
        ApplyLive(strTopic, strPayload);
    }

    void TakeConfirmedOffline() {
        const auto now = Clock::now();
        while (!vPendingOffline.empty() && now - vPendingOffline.front().at >= kOfflineConfirm) {
            const std::string strTopic = vPendingOffline.front().strTopic;
            vPendingOffline.erase(vPendingOffline.begin());
            ApplyLive(strTopic, "offline");
        }
    }

    void ApplyLive(const std::string& strTopic, const std::string& strPayload) {
        bool bChanged = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            bChanged = live.Apply(strTopic, strPayload);
            if (!carried.empty())
                bChanged = Carry(strTopic, strPayload) || bChanged;
            if (bChanged)
                ++nGeneration;
        }
        if (bChanged)
            Changed();
    }

    // A message for a site kept from before the reconnect (under the mutex): its devices are
    // noted; once the site is whole again it is no longer re-reading.
    bool Carry(const std::string& strTopic, const std::string& strPayload) {
        const MqttTopics::ParsedTopic parsed = MqttTopics::ParseTopic(strPrefix, strTopic);
        const auto it = carried.find(parsed.strSiteLevel);
        if (it == carried.end())
            return false;
        if (parsed.kind == MqttTopics::ParsedTopic::Kind::Device && !strPayload.empty())
            it->second.vSeen.push_back(parsed.strDeviceLevel);
        if (parsed.kind != MqttTopics::ParsedTopic::Kind::Summary)
            return false;
        // Republished: what the finder did not publish again is gone (left while the
        // broker was away).
        live.KeepOnly(it->first, it->second.vSeen);
        carried.erase(it);
        return true;
    }

    // The grace is over for sites that did not come back: what the broker has of them stands.
    void EndGrace() {
        bool bChanged = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto now = Clock::now();
            for (auto it = carried.begin(); it != carried.end();) {
                if (now < it->second.until) {
                    ++it;
                    continue;
                }
                live.KeepOnly(it->first, it->second.vSeen);
                it = carried.erase(it);
                bChanged = true;
            }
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
    // The core is filled in completely before the client gets it, and the prefix is copied out
    // before config is moved away below.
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

RemoteSnapshot MqttSubscriber::Snapshot(bool bPartial) const {
    RemoteSnapshot snapshot;
    std::lock_guard<std::mutex> lock(m_pCore->mutex);
    snapshot.bComplete = m_pCore->bComplete;
    snapshot.nGeneration = m_pCore->nGeneration;
    const bool bReading = bPartial && !m_pCore->bComplete && m_pCore->reading;
    const RemoteInventory& inventory = bReading ? *m_pCore->reading : m_pCore->live;
    const std::int64_t nNow = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    snapshot.vDevices = inventory.Devices(nNow);
    snapshot.vSites = inventory.Sites(nNow);
    snapshot.nIgnored = inventory.Ignored();
    snapshot.nRefused = inventory.Refused();
    snapshot.nBadAddresses = inventory.BadAddresses();
    snapshot.strFirstBadAddress = inventory.FirstBadAddress();
    snapshot.nRereads = m_pCore->nRereads;
    for (RemoteSite& site : snapshot.vSites) {
        site.bRereading = !bReading && m_pCore->carried.count(site.strLevel) != 0;
        if (!site.bComplete && !site.bRereading)
            snapshot.vIncompleteSites.push_back(site.strName);
    }
    if (!bReading && !m_pCore->carried.empty()) {
        for (RemoteDevice& device : snapshot.vDevices)
            device.bSiteRereading = m_pCore->carried.count(device.strSiteLevel) != 0;
    }
    return snapshot;
}

bool MqttSubscriber::Stop(std::chrono::steady_clock::time_point deadline) {
    return m_pClient->Stop(deadline);
}
