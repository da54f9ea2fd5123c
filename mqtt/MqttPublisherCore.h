// MqttPublisherCore.h - the publisher's state and its session callbacks, apart from the
// publisher so that tests can drive them with a session of their own.
//
// Threads: Update's part (desired, nDesiredGeneration) under desiredMutex from the caller's
// thread; everything else on the client thread.
#pragma once

#include "DevicePublication.h"
#include "MqttClient.h"
#include "MqttPublisher.h"
#include "MqttTopics.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace MqttPublisherText {
constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";
} // namespace MqttPublisherText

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
        session.Publish(strStatusTopic, MqttPublisherText::kOnline, 1, true);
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

    // False when libmosquitto refused it; the next wake tries again.
    bool PublishSummary(MqttSession& session, bool bNewGeneration) {
        if (bNewGeneration)
            ++nGeneration;
        const nlohmann::json summary = {
            {"devices", nSummaryDevices},
            {"generation", nGeneration},
            {"at", std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count()},
            {"interval", summaryInterval.count()}};
        if (session.Publish(strSummaryTopic, summary.dump(), 0, true) < 0)
            return false;
        summaryAt = std::chrono::steady_clock::now();
        return true;
    }

    bool IsDeviceTopic(const std::string& strTopic) const {
        return MqttTopics::ParseTopic(strPrefix, strTopic).kind ==
               MqttTopics::ParsedTopic::Kind::Device;
    }

    int OnStopping(MqttSession& session) override {
        return session.Publish(strStatusTopic, MqttPublisherText::kOffline, 1, true);
    }

    // False when libmosquitto refused one of the clears.
    bool Clear(MqttSession& session, const std::string& strTopic) {
        bool bTaken = session.Publish(strTopic, "", 0, true) >= 0;
        for (const auto& companion : pCompanions->CompanionTopics(strTopic))
            bTaken = session.Publish(companion.first, companion.second, 0, true) >= 0 && bTaken;
        return bTaken;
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
        // A publish that libmosquitto refuses (out of memory, the connection going) is not
        // taken as published: the next wake tries again.
        bool bRefused = false;
        std::size_t nDevices = 0;
        for (const auto& topic : now) {
            if (IsDeviceTopic(topic.first))
                ++nDevices;
            const auto it = published.find(topic.first);
            if (it != published.end() && it->second == topic.second)
                continue;
            if (session.Publish(topic.first, topic.second, 0, true) < 0) {
                bRefused = true;
                continue;
            }
            published[topic.first] = topic.second;
            bSummaryDue = true;
        }
        for (auto it = published.begin(); it != published.end();) {
            if (now.count(it->first) != 0) {
                ++it;
            } else if (session.Publish(it->first, "", 0, true) < 0) {
                bRefused = true;
                ++it;
            } else {
                it = published.erase(it);
                bSummaryDue = true;
            }
        }
        // Until the broker has told what it holds for the site, the count is not known.
        if (bSweeping) {
            if (bRefused)
                nSyncedGeneration = ~std::uint64_t{0};
            return;
        }
        if (bSettled) {
            for (auto it = leftovers.begin(); it != leftovers.end();) {
                if (now.count(*it) == 0 && !Clear(session, *it)) {
                    bRefused = true;
                    ++nDevices; // still at the broker
                    ++it;
                    continue;
                }
                it = leftovers.erase(it);
            }
        } else {
            // Kept leftovers stand at the broker too, and are counted.
            for (const std::string& strTopic : leftovers)
                nDevices += now.count(strTopic) == 0 ? 1 : 0;
        }
        if (bSummaryDue || nDevices != nSummaryDevices ||
            summaryAt == std::chrono::steady_clock::time_point()) {
            nSummaryDevices = nDevices;
            if (PublishSummary(session, true))
                bSummaryDue = false;
            else
                bRefused = true;
        }
        if (bRefused)
            nSyncedGeneration = ~std::uint64_t{0};
    }
};

