// SearchDeviceTargetsTest.cpp - the unicast targets: the list the entry point takes, and the
// paced sweep that sends every target its two probes through the registered workers, here
// stand-ins that open no socket and record what they were asked to send.
#include "SearchDeviceTargets.h"
#include "SearchDeviceSenders.h"
#include "SearchDeviceClient.h"
#include "SearchDeviceOpt.h"
#include "SearchDeviceThread.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::uint32_t Address(const char* text) {
    in_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &a), 1) << text;
    return a.s_addr;
}

std::string Text(std::uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// What the stand-ins were asked to send, in order, across all of them.
struct Sent {
    int kind;
    std::string address;
    unsigned char op; // of the probe packet
    Clock::time_point at;
};
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Sent> g_sent;

class StandIn : public CSearchDeviceThread {
public:
    StandIn(int kind, int result) : m_kind(kind), m_result(result) {}
    int WorkerKind() const override { return m_kind; }
    int SendToTarget(const dhcppacket& probe, std::uint32_t address) override {
        if (m_result < 0)
            return m_result; // a worker that is not running
        std::lock_guard<std::mutex> lock(g_mutex);
        g_sent.push_back({m_kind, Text(address), probe.op, Clock::now()});
        g_changed.notify_all();
        return m_result;
    }

private:
    int m_kind;
    int m_result;
};

std::vector<Sent> WaitForSent(std::size_t count, std::chrono::milliseconds deadline = 10s) {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_changed.wait_for(lock, deadline, [count] { return g_sent.size() >= count; });
    return g_sent;
}

class TargetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_sent.clear();
    }
    void TearDown() override {
        CSearchDeviceTargets::Stop();
        CSearchDeviceTargets::SetTargets({});
        CSearchDeviceClient::m_vSearchDeviceThread.clear();
    }
    // A stand-in of the kind, registered; it lives until after TearDown has ended the sweep.
    void Register(int kind, int result) {
        m_standIns.push_back(std::make_unique<StandIn>(kind, result));
        IPANDSEARCHTHREAD entry;
        entry.setvalue("", m_standIns.back().get());
        CSearchDeviceClient::AddWorker(entry);
    }
    std::vector<std::unique_ptr<StandIn>> m_standIns;
    static dhcppacket Probe(unsigned char op) {
        dhcppacket p{};
        p.op = op;
        return p;
    }
};

// ---- the list ----

TEST(TargetListTest, EntryPointTakesDottedUnicastAddressesOnly) {
    struct Case {
        const char* name;
        std::vector<const char*> addresses;
        int result;
        std::vector<std::string> list; // afterwards
    };
    const Case cases[] = {
        {"two addresses", {"10.77.3.10", "192.0.2.1"}, 2, {"10.77.3.10", "192.0.2.1"}},
        {"a duplicate counts once",
         {"10.77.3.10", "10.77.3.11", "10.77.3.10"},
         2,
         {"10.77.3.10", "10.77.3.11"}},
        {"a name is refused, the list stays",
         {"10.77.3.10", "nas.local"},
         -1,
         {"10.77.3.10", "10.77.3.11"}},
        {"a block is refused", {"10.77.3.0/24"}, -1, {"10.77.3.10", "10.77.3.11"}},
        {"the unspecified address", {"0.0.0.0"}, -1, {"10.77.3.10", "10.77.3.11"}},
        {"the limited broadcast", {"255.255.255.255"}, -1, {"10.77.3.10", "10.77.3.11"}},
        {"a group", {"239.143.255.250"}, -1, {"10.77.3.10", "10.77.3.11"}},
        {"an empty text", {""}, -1, {"10.77.3.10", "10.77.3.11"}},
        {"a null entry", {nullptr}, -1, {"10.77.3.10", "10.77.3.11"}},
        {"none clears", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(search_dll_set_targets(c.addresses.data(), static_cast<int>(c.addresses.size())),
                  c.result);
        std::vector<std::string> list;
        for (std::uint32_t a : CSearchDeviceTargets::Targets())
            list.push_back(Text(a));
        EXPECT_EQ(list, c.list);
    }
    EXPECT_EQ(search_dll_set_targets(nullptr, 1), -1);
    EXPECT_EQ(search_dll_set_targets(nullptr, -1), -1);
    EXPECT_EQ(search_dll_set_targets(nullptr, 0), 0);
}

// The library refuses what the finder refuses, each with its own reason: this network, groups,
// the reserved block (the limited broadcast in it) and a local subnet's broadcast address.
TEST(TargetListTest, CheckNamesWhyATargetIsRefused) {
    // A /24 and a /31 of this host (the /31 has no broadcast address of its own).
    CSearchDeviceSenders::SetSubnets({{Address("10.77.1.1"), Address("255.255.255.0")},
                                      {Address("10.88.0.0"), Address("255.255.255.254")}});
    const struct {
        const char* address;
        int reason;
    } cases[] = {
        {"10.77.3.10", SEARCHDEVICE_TARGET_OK},
        {"10.77.1.254", SEARCHDEVICE_TARGET_OK},
        {"10.88.0.1", SEARCHDEVICE_TARGET_OK},
        {"10.77.2.255", SEARCHDEVICE_TARGET_OK}, // not a local subnet's
        {"nas.local", SEARCHDEVICE_TARGET_NOT_ADDRESS},
        {"", SEARCHDEVICE_TARGET_NOT_ADDRESS},
        {nullptr, SEARCHDEVICE_TARGET_NOT_ADDRESS},
        {"0.0.0.0", SEARCHDEVICE_TARGET_THIS_NETWORK},
        {"0.1.2.3", SEARCHDEVICE_TARGET_THIS_NETWORK},
        {"224.0.0.1", SEARCHDEVICE_TARGET_MULTICAST},
        {"239.143.255.250", SEARCHDEVICE_TARGET_MULTICAST},
        {"240.0.0.1", SEARCHDEVICE_TARGET_RESERVED},
        {"255.255.255.255", SEARCHDEVICE_TARGET_RESERVED},
        {"10.77.1.255", SEARCHDEVICE_TARGET_SUBNET_BROADCAST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address != nullptr ? c.address : "(null)");
        EXPECT_EQ(search_dll_check_target(c.address), c.reason);
        const char* one[] = {c.address};
        EXPECT_EQ(search_dll_set_targets(one, 1), c.reason == SEARCHDEVICE_TARGET_OK ? 1 : -1);
    }
    search_dll_set_targets(nullptr, 0);
    CSearchDeviceSenders::Reset();
}

// The workers' admission: the local subnets and the targets; nothing is refused while the
// subnets are not known.
TEST(TargetListTest, SendersOnNoLocalSubnetAreAdmittedOnlyAsTargets) {
    CSearchDeviceSenders::Reset();
    EXPECT_TRUE(CSearchDeviceSenders::Admits(Address("203.0.113.9")));
    CSearchDeviceSenders::SetSubnets({{Address("10.77.1.1"), Address("255.255.255.0")},
                                      {Address("127.0.0.1"), Address("255.0.0.0")}});
    const char* targets[] = {"10.77.3.10"};
    ASSERT_EQ(search_dll_set_targets(targets, 1), 1);
    const std::uint64_t before = search_dll_refused_senders();
    const struct {
        const char* sender;
        bool admitted;
    } cases[] = {
        {"10.77.1.50", true}, {"127.0.0.1", true},
        {"10.77.3.10", true},  // a target beyond the router
        {"10.77.3.11", false}, // beside it, not asked
        {"10.77.2.1", false},  {"203.0.113.9", false},
    };
    std::uint64_t refused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sender);
        EXPECT_EQ(CSearchDeviceSenders::Admits(Address(c.sender)), c.admitted);
        refused += c.admitted ? 0 : 1;
    }
    EXPECT_EQ(search_dll_refused_senders() - before, refused);
    search_dll_set_targets(nullptr, 0);
    EXPECT_FALSE(CSearchDeviceSenders::Admits(Address("10.77.3.10")));
    CSearchDeviceSenders::Reset();
}

TEST(TargetListTest, ListIsCutAtItsCap) {
    const std::size_t cap = CSearchDeviceTargets::kMaxTargets;
    std::vector<std::uint32_t> many;
    for (std::uint32_t i = 0; i < cap + 2; ++i)
        many.push_back(htonl(0x0A000001u + i)); // 10.0.0.1 and on
    EXPECT_EQ(CSearchDeviceTargets::SetTargets(many), static_cast<int>(cap));
    const std::vector<std::uint32_t> kept = CSearchDeviceTargets::Targets();
    ASSERT_EQ(kept.size(), cap);
    EXPECT_EQ(kept.front(), many.front());
    EXPECT_EQ(kept.back(), many[cap - 1]);
    CSearchDeviceTargets::SetTargets({});
}

// ---- the sweep ----

// Every target gets the probe from the broadcast worker and the search from the group worker,
// in list order, each through the first worker of its kind that is running; per-interface
// workers send none. The sweep is never faster than its rate.
TEST_F(TargetsTest, EveryTargetGetsBothProbesAtTheRate) {
    Register(SEARCHDEVICE_WORKER_BROADCAST, -1); // not running: the next one sends
    Register(SEARCHDEVICE_WORKER_BROADCAST, 0);
    Register(SEARCHDEVICE_WORKER_MULTICAST, 0);
    Register(SEARCHDEVICE_WORKER_INTERFACE, 0);
    const std::vector<const char*> texts = {"10.77.3.10", "10.77.3.11", "10.77.3.12",
                                            "10.77.3.13", "10.77.3.14", "10.77.3.15"};
    ASSERT_EQ(search_dll_set_targets(texts.data(), static_cast<int>(texts.size())), 6);

    const Clock::time_point start = Clock::now();
    CSearchDeviceTargets::StartRound(Probe(11));
    const std::vector<Sent> sent = WaitForSent(2 * texts.size());
    ASSERT_EQ(sent.size(), 2 * texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(sent[2 * i].kind, SEARCHDEVICE_WORKER_BROADCAST);
        EXPECT_EQ(sent[2 * i].address, texts[i]);
        EXPECT_EQ(sent[2 * i].op, 11);
        EXPECT_EQ(sent[2 * i + 1].kind, SEARCHDEVICE_WORKER_MULTICAST);
        EXPECT_EQ(sent[2 * i + 1].address, texts[i]);
    }
    // The last target is not sent to before its place in the pace (a lower bound only).
    const auto step =
        std::chrono::microseconds(1000000 / CSearchDeviceTargets::kAddressesPerSecond);
    EXPECT_GE(sent.back().at - start, step * static_cast<long>(texts.size() - 1));
}

// A round that comes while a sweep is under way is swept after it, with its own packet.
TEST_F(TargetsTest, RoundDuringASweepFollowsIt) {
    Register(SEARCHDEVICE_WORKER_BROADCAST, 0);
    std::vector<std::uint32_t> list;
    for (const char* a : {"10.77.3.10", "10.77.3.11", "10.77.3.12", "10.77.3.13"})
        list.push_back(Address(a));
    CSearchDeviceTargets::SetTargets(list);

    CSearchDeviceTargets::StartRound(Probe(11));
    ASSERT_EQ(WaitForSent(1).size(), 1u);
    CSearchDeviceTargets::StartRound(Probe(5));
    const std::vector<Sent> sent = WaitForSent(8);
    ASSERT_EQ(sent.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(sent[i].address, Text(list[i % 4])) << i;
        EXPECT_EQ(sent[i].op, i < 4 ? 11 : 5) << i;
    }
}

// Stop ends a sweep under way: once it has returned nothing more is sent. A failed send is
// counted by the worker, and the sweep goes on.
TEST_F(TargetsTest, StopEndsTheSweepAndNothingFollows) {
    Register(SEARCHDEVICE_WORKER_BROADCAST, ENETUNREACH);
    std::vector<std::uint32_t> list;
    for (std::uint32_t i = 0; i < 1000; ++i)
        list.push_back(htonl(0x0A4D0300u + i)); // 10.77.3.0 and on: five seconds of sweep
    CSearchDeviceTargets::SetTargets(list);
    CSearchDeviceTargets::StartRound(Probe(11));
    ASSERT_GE(WaitForSent(3).size(), 3u) << "the sweep went on after failed sends";

    CSearchDeviceTargets::Stop();
    const std::size_t atStop = WaitForSent(0, 0ms).size();
    EXPECT_LT(atStop, list.size());
    // Nothing is waiting to be sent: a new, empty wait sees the same count.
    EXPECT_EQ(WaitForSent(atStop + 1, 100ms).size(), atStop);
}

// Without targets a round starts nothing.
TEST_F(TargetsTest, NoTargetsNoSweep) {
    Register(SEARCHDEVICE_WORKER_BROADCAST, 0);
    CSearchDeviceTargets::StartRound(Probe(11));
    EXPECT_TRUE(WaitForSent(1, 100ms).empty());
}

} // namespace
