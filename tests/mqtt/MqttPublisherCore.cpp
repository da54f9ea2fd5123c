// The publisher's session logic with a session that stands in for libmosquitto: a publish the
// library refuses is tried again, not taken as published; leftovers at the broker are kept for
// the settle period after start and cleared after it.
#include "MqttPublisherCore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Message = std::pair<std::string, std::string>; // topic, payload

class FakeSession : public MqttSession {
public:
    FakeSession() : MqttSession(nullptr) {}
    int Publish(const std::string& strTopic, const std::string& strPayload, int, bool) override {
        if (refuse && refuse(strTopic))
            return -1;
        sent.emplace_back(strTopic, strPayload);
        return ++nMid;
    }
    int Subscribe(const std::string&, int) override { return nSubscribeMid = ++nMid; }
    int Unsubscribe(const std::string&) override { return nUnsubscribeMid = ++nMid; }
    bool WantWrite() const override { return false; }

    std::function<bool(const std::string&)> refuse; // topics libmosquitto refuses now
    std::vector<Message> sent;
    int nMid = 0, nSubscribeMid = -1, nUnsubscribeMid = -1;
};

std::shared_ptr<MqttPublisher::Core> MakeCore(Clock::time_point settledAt) {
    auto core = std::make_shared<MqttPublisher::Core>();
    core->strStatusTopic = "nasscout/home/status";
    core->strSiteFilter = "nasscout/home/devices/+";
    core->strPrefix = "nasscout";
    core->strSummaryTopic = "nasscout/home/summary";
    core->pCompanions = std::make_unique<DevicePublication>("nasscout", "home", false);
    core->settledAt = settledAt;
    return core;
}

void Want(MqttPublisher::Core& core, std::map<std::string, std::string> topics) {
    std::lock_guard<std::mutex> lock(core.desiredMutex);
    core.desired = std::move(topics);
    ++core.nDesiredGeneration;
}

// The session starts and the broker's retained messages (leftovers) come with the subscription.
void StartSession(MqttPublisher::Core& core, FakeSession& session,
                  const std::vector<std::string>& leftovers) {
    core.OnSessionStart(session);
    for (const std::string& strTopic : leftovers)
        core.OnMessage(session, strTopic, "{\"old\":1}", true);
    core.OnSubscribed(session, session.nSubscribeMid);
    core.OnUnsubscribed(session, session.nUnsubscribeMid);
}

// What was sent under the site's device topics, in order (the summary left out).
std::vector<Message> DeviceMessages(const FakeSession& session) {
    std::vector<Message> v;
    for (const Message& m : session.sent)
        if (m.first.rfind("nasscout/home/devices/", 0) == 0)
            v.push_back(m);
    return v;
}

// The device count of the last summary sent; -1 when none was.
int LastSummaryCount(const FakeSession& session) {
    for (auto it = session.sent.rbegin(); it != session.sent.rend(); ++it)
        if (it->first == "nasscout/home/summary")
            return nlohmann::json::parse(it->second).at("devices").get<int>();
    return -1;
}

bool Sent(const FakeSession& session, const std::string& strTopic, const std::string& strPayload) {
    for (const Message& m : session.sent)
        if (m.first == strTopic && m.second == strPayload)
            return true;
    return false;
}

TEST(MqttPublisherCoreTest, RefusedPublishesAreTriedAgain) {
    auto core = MakeCore(Clock::now() - std::chrono::seconds(1));
    FakeSession session;
    Want(*core, {{"nasscout/home/devices/a", "A"}, {"nasscout/home/devices/b", "B"}});
    session.refuse = [](const std::string& t) { return t == "nasscout/home/devices/a"; };
    StartSession(*core, session, {});
    EXPECT_TRUE(Sent(session, "nasscout/home/devices/b", "B"));
    EXPECT_FALSE(Sent(session, "nasscout/home/devices/a", "A"));

    // The library takes it at the next wake; b, already out, is not sent twice.
    session.refuse = nullptr;
    session.sent.clear();
    core->OnWake(session);
    EXPECT_EQ(DeviceMessages(session), (std::vector<Message>{{"nasscout/home/devices/a", "A"}}));
    // The summary counts what the broker holds: both, once a is out.
    EXPECT_EQ(LastSummaryCount(session), 2);
    session.sent.clear();
    core->OnWake(session);
    EXPECT_TRUE(session.sent.empty()) << "nothing left to send";

    // A device gone: its clear refused is tried again too.
    Want(*core, {{"nasscout/home/devices/a", "A"}});
    session.refuse = [](const std::string& t) { return t == "nasscout/home/devices/b"; };
    core->OnWake(session);
    session.refuse = nullptr;
    core->OnWake(session);
    EXPECT_TRUE(Sent(session, "nasscout/home/devices/b", ""));
}

TEST(MqttPublisherCoreTest, LeftoversAreKeptForTheSettlePeriodThenCleared) {
    // The settle period is the search's: a restarted finder keeps what it is about to find.
    EXPECT_EQ(MqttPublisherConfig{}.settle, std::chrono::seconds(11));

    auto core = MakeCore(Clock::now() + std::chrono::hours(1));
    FakeSession session;
    Want(*core, {{"nasscout/home/devices/kept", "K"}});
    StartSession(*core, session, {"nasscout/home/devices/old", "nasscout/home/devices/kept"});
    core->OnWake(session);
    EXPECT_FALSE(Sent(session, "nasscout/home/devices/old", ""))
        << "a leftover cleared within the settle period";

    // Settled: the leftover that is not wanted goes, with a clear refused once tried again.
    core->settledAt = Clock::now() - std::chrono::seconds(1);
    session.refuse = [](const std::string& t) { return t == "nasscout/home/devices/old"; };
    core->OnWake(session);
    EXPECT_FALSE(Sent(session, "nasscout/home/devices/old", ""));
    session.refuse = nullptr;
    core->OnWake(session);
    EXPECT_TRUE(Sent(session, "nasscout/home/devices/old", ""));
    EXPECT_FALSE(Sent(session, "nasscout/home/devices/kept", ""));
    EXPECT_TRUE(Sent(session, "nasscout/home/devices/kept", "K"));
}

} // namespace
