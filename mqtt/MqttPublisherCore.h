// MqttPublisherCore.h - the publisher's state and its session callbacks, apart from the
// publisher so that tests can drive them with a session of their own.
//
// Threads: Update's part (desired, nDesiredGeneration) under desiredMutex from the caller's
// thread; everything else on the client thread.
#pragma once

#include "DevicePublication.h"
#include "MqttClient.h"
#include "MqttPublisher.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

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

    void OnSessionStart(MqttSession& session) override {
        published.clear();
        leftovers.clear();
        nSyncedGeneration = ~std::uint64_t{0};
        session.Publish(strStatusTopic, MqttPublisherText::kOnline, 1, true);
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

    void OnWake(MqttSession& session) override { Sync(session); }

    int OnStopping(MqttSession& session) override {
        return session.Publish(strStatusTopic, MqttPublisherText::kOffline, 1, true);
    }

    // False when libmosquitto refused one of the clears.
    bool Clear(MqttSession& session, const std::string& strTopic) {
        bool bTaken = session.Publish(strTopic, "", 0, true) >= 0;
        for (const std::string& strCompanion : pCompanions->CompanionTopics(strTopic))
            bTaken = session.Publish(strCompanion, "", 0, true) >= 0 && bTaken;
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
        for (const auto& topic : now) {
            const auto it = published.find(topic.first);
            if (it != published.end() && it->second == topic.second)
                continue;
            if (session.Publish(topic.first, topic.second, 0, true) < 0) {
                bRefused = true;
                continue;
            }
            published[topic.first] = topic.second;
        }
        for (auto it = published.begin(); it != published.end();) {
            if (now.count(it->first) != 0) {
                ++it;
            } else if (session.Publish(it->first, "", 0, true) < 0) {
                bRefused = true;
                ++it;
            } else {
                it = published.erase(it);
            }
        }
        if (!bSweeping && bSettled) {
            for (auto it = leftovers.begin(); it != leftovers.end();) {
                if (now.count(*it) == 0 && !Clear(session, *it)) {
                    bRefused = true;
                    ++it;
                    continue;
                }
                it = leftovers.erase(it);
            }
        }
        if (bRefused)
            nSyncedGeneration = ~std::uint64_t{0};
    }
};

