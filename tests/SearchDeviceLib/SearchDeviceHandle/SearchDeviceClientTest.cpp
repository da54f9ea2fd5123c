// SearchDeviceClientTest.cpp - the search client: which workers it creates, in which order,
// on which ports, and how the registry follows the local addresses from probe to probe.
//
// The workers are real, so this binary runs inside a namespace of its own with a made-up LAN
// (with-test-lan): t0 10.9.0.1 + 10.9.0.2, t1 10.9.1.1, t2 10.9.2.1 (down). The address source
// is replaced by a list the test controls; only ListInterfaceAddresses reads the interfaces.
#include "ClientTestSupport.h"
#include "ProbePacket.h"

#include "SearchDeviceBroadcastThread.h"
#include "SearchDeviceClient.h"
#include "SearchDeviceMultiCommandThread.h"
#include "SearchDeviceMulticastThread.h"
#include "ShowLog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using clienttest::IsBound;
using clienttest::IsPortBound;
using clienttest::LogDir;
using clienttest::MessagesAfter;

namespace {

// The address source the tests put in place of the interface listing.
std::vector<std::string> g_addresses;
int g_listCalls = 0;
bool g_listFails = false;

std::vector<std::string> StubLister() {
    ++g_listCalls;
    if (g_listFails)
        throw std::runtime_error("no interfaces here");
    return g_addresses;
}

int IgnoreRecord(void*, int) {
    return 0;
}

enum class Kind { Broadcast, Multicast, PerInterface, Other };

Kind KindOf(CSearchDeviceThread* worker) {
    if (dynamic_cast<CSearchDeviceMultiCommandThead*>(worker))
        return Kind::PerInterface;
    if (dynamic_cast<CSearchDeviceMulticastThread*>(worker))
        return Kind::Multicast;
    if (dynamic_cast<CSearchDeviceBroadcastThread*>(worker))
        return Kind::Broadcast;
    return Kind::Other;
}

// Puts the client back into its program-start state around every test. Workers are never
// destroyed (their receive threads may still be ending), only stopped and forgotten.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetClient();
        g_addresses.clear();
        g_listCalls = 0;
        g_listFails = false;
        CSearchDeviceClient::m_pListLocalAddresses = &StubLister;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_marker = std::string("test: ") + info->test_suite_name() + "." + info->name();
        Log();
        SearchDeviceShowLog::io_printf("%s", m_marker.c_str());
    }
    void TearDown() override {
        ResetClient();
        CSearchDeviceClient::m_pListLocalAddresses = &CSearchDeviceClient::ListInterfaceAddresses;
    }
    static void ResetClient() {
        CSearchDeviceClient::ExitSocketThread();
        CSearchDeviceClient::m_vSearchDeviceThread.clear();
        CSearchDeviceClient::m_bMulitIP = false;
        CSearchDeviceClient::m_bExited = false;
        CSearchDeviceClient::m_nPort = 1530;
        CSearchDeviceClient::SetResultCallback(nullptr);
    }
    static const std::vector<IPANDSEARCHTHREAD>& Registry() {
        return CSearchDeviceClient::m_vSearchDeviceThread;
    }
    // The first two entries are the broadcast and the multicast worker, with no address.
    static void ExpectFixedWorkersFirst() {
        ASSERT_GE(Registry().size(), 2u);
        EXPECT_EQ(KindOf(Registry()[0].pSearchThread), Kind::Broadcast);
        EXPECT_EQ(Registry()[0].strLocalIP, "");
        EXPECT_EQ(KindOf(Registry()[1].pSearchThread), Kind::Multicast);
        EXPECT_EQ(Registry()[1].strLocalIP, "");
    }

    // One log for the whole run, switched on before the first worker exists: the log's
    // settings must not change under running receive threads. Each test reads the lines after
    // its own marker; stopped workers of earlier tests may still add a receive line or two.
    static LogDir& Log() {
        static LogDir dir;
        static const bool on = SearchDeviceShowLog::io_log_init(true, dir.Path().c_str()) == 1;
        EXPECT_TRUE(on) << "the log could not be switched on";
        return dir;
    }
    std::vector<std::string> OwnMessages() const {
        return MessagesAfter(Log().Messages(), m_marker);
    }
    // The lines of this test written by the host's thread and the hand-off, not by receive loops.
    std::vector<std::string> OwnMessagesWithout(const std::string& prefix) const {
        std::vector<std::string> kept;
        for (const std::string& m : OwnMessages())
            if (m.compare(0, prefix.size(), prefix) != 0)
                kept.push_back(m);
        return kept;
    }

    std::string m_marker;
};

TEST_F(ClientTest, SingleInterfaceHasTwoWorkersAndNeverListsAddresses) {
    g_addresses = {"10.9.0.1"};
    EXPECT_EQ(CSearchDeviceClient::InitSocketThread(&IgnoreRecord, false), 0);
    EXPECT_FALSE(CSearchDeviceClient::m_bMulitIP);
    EXPECT_EQ(CSearchDeviceClient::call_backup, &IgnoreRecord);
    ASSERT_EQ(Registry().size(), 2u);
    ExpectFixedWorkersFirst();
    EXPECT_TRUE(IsBound("0.0.0.0", 67));
    EXPECT_TRUE(IsBound("0.0.0.0", 1900));

    dhcppacket probe = DefaultProbe();
    EXPECT_EQ(CSearchDeviceClient::SendMessageToDevice(probe), 0);
    EXPECT_EQ(CSearchDeviceClient::SendMessageToDevice(probe), 0);
    EXPECT_EQ(g_listCalls, 0);
    EXPECT_EQ(Registry().size(), 2u);
    EXPECT_EQ(CSearchDeviceClient::m_nPort, 1530);
}

// The per-interface part of the registry after the start and a series of probes, each probe
// seeing the listing given for it.
struct RegistryCase {
    const char* name;
    std::vector<std::string> atStart;
    std::vector<std::vector<std::string>> atProbes;
    std::vector<std::pair<std::string, int>> workers; // address and port, in registry order
    int nextPort;
};
void PrintTo(const RegistryCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientRegistryTest : public ClientTest, public ::testing::WithParamInterface<RegistryCase> {};

TEST_P(ClientRegistryTest, PerInterfaceWorkersFollowTheAddresses) {
    const RegistryCase& c = GetParam();
    g_addresses = c.atStart;
    EXPECT_EQ(CSearchDeviceClient::InitSocketThread(&IgnoreRecord, true), 0);
    EXPECT_TRUE(CSearchDeviceClient::m_bMulitIP);
    dhcppacket probe = DefaultProbe();
    for (const auto& listing : c.atProbes) {
        g_addresses = listing;
        EXPECT_EQ(CSearchDeviceClient::SendMessageToDevice(probe), 0);
    }

    EXPECT_EQ(g_listCalls, 1 + static_cast<int>(c.atProbes.size())) << "one listing per probe";
    ExpectFixedWorkersFirst();
    ASSERT_EQ(Registry().size(), 2 + c.workers.size());
    for (std::size_t i = 0; i < c.workers.size(); ++i) {
        const IPANDSEARCHTHREAD& entry = Registry()[2 + i];
        SCOPED_TRACE("per-interface worker " + std::to_string(i));
        EXPECT_EQ(entry.strLocalIP, c.workers[i].first);
        EXPECT_EQ(KindOf(entry.pSearchThread), Kind::PerInterface);
        EXPECT_TRUE(IsBound(c.workers[i].first, c.workers[i].second))
            << c.workers[i].first << ":" << c.workers[i].second << " is not bound";
    }
    EXPECT_EQ(CSearchDeviceClient::m_nPort, c.nextPort);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, ClientRegistryTest,
    ::testing::Values(RegistryCase{"TwoAddresses",
                                   {"10.9.0.1", "10.9.1.1"},
                                   {},
                                   {{"10.9.0.1", 1530}, {"10.9.1.1", 1550}},
                                   1570},
                      RegistryCase{"NoAddress", {}, {{}}, {}, 1530},
                      RegistryCase{"ThirdAddressBeforeALaterProbe",
                                   {"10.9.0.1", "10.9.1.1"},
                                   {{"10.9.0.1", "10.9.1.1", "10.9.0.2"}},
                                   {{"10.9.0.1", 1530}, {"10.9.1.1", 1550}, {"10.9.0.2", 1570}},
                                   1590},
                      // A worker whose address is gone is stopped and freed; its port is
                      // the first one given out again.
                      RegistryCase{"GoneIsFreedAndBackReusesItsPort",
                                   {"10.9.0.1", "10.9.1.1"},
                                   {{"10.9.1.1"}, {"10.9.1.1", "10.9.0.1"}},
                                   {{"10.9.1.1", 1550}, {"10.9.0.1", 1530}},
                                   1570},
                      RegistryCase{"AddressesComingAndGoingReuseTheSamePorts",
                                   {"10.9.0.1", "10.9.1.1"},
                                   {{"10.9.1.1", "10.9.0.2"}, {"10.9.0.2", "127.0.0.2"}},
                                   {{"10.9.0.2", 1530}, {"127.0.0.2", 1550}},
                                   1570},
                      RegistryCase{"AllGoneFreesAll", {"10.9.0.1", "10.9.1.1"}, {{}}, {}, 1570},
                      RegistryCase{"TwiceInOneListingGetsOneWorker",
                                   {"10.9.0.1", "10.9.0.1", "10.9.1.1"},
                                   {},
                                   {{"10.9.0.1", 1530}, {"10.9.1.1", 1550}},
                                   1570},
                      RegistryCase{"MatchIsOnTheWholeText",
                                   {"127.0.0.1"},
                                   {{"127.0.0.12", "127.0.0.1"}},
                                   {{"127.0.0.1", 1530}, {"127.0.0.12", 1550}},
                                   1570}),
    [](const ::testing::TestParamInfo<RegistryCase>& info) { return info.param.name; });

// A failed listing frees no worker: it says nothing about which addresses went away.
TEST_F(ClientTest, FailedListingFreesNoWorker) {
    g_addresses = {"10.9.0.1", "10.9.1.1"};
    CSearchDeviceClient::InitSocketThread(&IgnoreRecord, true);
    g_listFails = true;
    dhcppacket probe = DefaultProbe();
    CSearchDeviceClient::SendMessageToDevice(probe);
    ASSERT_EQ(Registry().size(), 4u);
    EXPECT_EQ(Registry()[2].strLocalIP, "10.9.0.1");
    EXPECT_EQ(Registry()[3].strLocalIP, "10.9.1.1");
}

// The ports never go past 65535: a worker needs its port and the 20 above it for its retries.
// With none left the address gets no worker, which is said once; a port given back is the
// first one given out again.
TEST_F(ClientTest, PortsEndBelow65536) {
    std::set<int> used;
    for (int port = 1530; port < 65510; port += 20)
        used.insert(port);
    CSearchDeviceClient::m_nPort = 65510; // the last port whose retries stay below 65536
    EXPECT_EQ(CSearchDeviceClient::NextCommandPort(used), 65510);
    EXPECT_EQ(CSearchDeviceClient::m_nPort, 65530);
    EXPECT_EQ(CSearchDeviceClient::NextCommandPort(used), -1);
    EXPECT_EQ(CSearchDeviceClient::NextCommandPort(used), -1);
    EXPECT_EQ(CSearchDeviceClient::m_nPort, 65530);
    const std::vector<std::string> lines = OwnMessages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Search Client : No Port Left For Another Local IP, 3200 Workers  "),
              1);
    used.erase(1550);
    used.erase(4010);
    EXPECT_EQ(CSearchDeviceClient::NextCommandPort(used), 1550);
    EXPECT_EQ(CSearchDeviceClient::NextCommandPort(used), 4010);
}

// A worker whose set-up failed is set up again with the next probe, on the port it was given;
// one that was stopped stays stopped.
TEST_F(ClientTest, FailedWorkersAreSetUpAgainWithTheNextProbe) {
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(1900);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    g_addresses = {"10.9.0.1"};
    CSearchDeviceClient::InitSocketThread(&IgnoreRecord, true);
    searchdevice_worker_status status[3];
    ASSERT_EQ(CSearchDeviceClient::GetWorkerStatus(status, 3), 3);
    EXPECT_EQ(status[1].state, SEARCHDEVICE_STATE_SETUP_FAILED);
    CSearchDeviceThread* failed = Registry()[1].pSearchThread;
    dhcppacket first = DefaultProbe();
    CSearchDeviceClient::SendMessageToDevice(first); // fails from the closed socket, anew
    ASSERT_EQ(CSearchDeviceClient::GetWorkerStatus(status, 3), 3);
    EXPECT_EQ(status[1].state, SEARCHDEVICE_STATE_SETUP_FAILED);
    EXPECT_EQ(status[1].send_failures, 1u);
    failed = Registry()[1].pSearchThread;

    ::close(holder);
    dhcppacket probe = DefaultProbe();
    CSearchDeviceClient::SendMessageToDevice(probe);
    ASSERT_EQ(CSearchDeviceClient::GetWorkerStatus(status, 3), 3);
    EXPECT_EQ(status[1].kind, SEARCHDEVICE_WORKER_MULTICAST);
    EXPECT_EQ(status[1].state, SEARCHDEVICE_STATE_RUNNING);
    EXPECT_EQ(status[1].port, 1900);
    EXPECT_NE(Registry()[1].pSearchThread, failed) << "not set up anew";
    EXPECT_EQ(status[1].send_failures, 1u) << "the counters carry over to the worker set up anew";
    EXPECT_EQ(status[1].sends, 1u);
    EXPECT_TRUE(IsBound("0.0.0.0", 1900));
    EXPECT_EQ(status[2].state, SEARCHDEVICE_STATE_RUNNING) << "a running worker was touched";

    Registry()[2].pSearchThread->ExitSearchThread();
    CSearchDeviceClient::SendMessageToDevice(probe);
    ASSERT_EQ(CSearchDeviceClient::GetWorkerStatus(status, 3), 3);
    EXPECT_EQ(status[2].state, SEARCHDEVICE_STATE_STOPPED);
}

// A worker created for a new address takes part in the very probe that found it, and every
// worker is probed in registry order.
TEST_F(ClientTest, NewAddressIsProbedInTheSameRound) {
    g_addresses = {"10.9.0.1", "10.9.1.1"};
    CSearchDeviceClient::InitSocketThread(&IgnoreRecord, true);
    g_addresses = {"10.9.0.1", "10.9.1.1", "10.9.0.2"};
    SearchDeviceShowLog::io_printf("%s probe", m_marker.c_str());
    dhcppacket probe = DefaultProbe();
    CSearchDeviceClient::SendMessageToDevice(probe);

    const auto after = MessagesAfter(Log().Messages(), m_marker + " probe");
    std::vector<int> sendOrder;
    int createdAt = -1;
    for (std::size_t i = 0; i < after.size(); ++i) {
        int port = 0;
        char what[16] = {};
        if (std::sscanf(after[i].c_str(), "SendThread %d : %15s", &port, what) != 2)
            continue;
        if (after[i].find("Init Search Device Work Thread Value, strIP : 10.9.0.2, nPort : 1570") !=
            std::string::npos)
            createdAt = static_cast<int>(i);
        if (std::string(what) == "Send" &&
            std::find(sendOrder.begin(), sendOrder.end(), port) == sendOrder.end()) {
            sendOrder.push_back(port);
            if (port == 1570) {
                EXPECT_GT(static_cast<int>(i), createdAt) << "probed before it was set up";
            }
        }
    }
    EXPECT_NE(createdAt, -1) << "no set-up line for the new worker after the probe began";
    EXPECT_EQ(sendOrder, (std::vector<int>{67, 1900, 1530, 1550, 1570}));
}

// A stand-in worker: opens no socket and writes each call the client makes on it into one
// sequence shared by all stand-ins, so the order across workers can be checked.
class RecordingWorker : public CSearchDeviceThread {
public:
    RecordingWorker(std::string name, std::vector<std::string>& calls)
        : m_name(std::move(name)), m_calls(calls) {}

    void InitSearchThread(const char*, int, bool) override { Record("Init"); }
    void ExitSearchThread() override { Record("Exit"); }
    void ClearOldDeviceInfo() override { Record("Clear"); }
    int SendSearchCommandToDevice(dhcppacket& packet) override {
        Record("Send");
        m_packets.push_back(&packet);
        return 0;
    }

    const std::vector<const dhcppacket*>& Packets() const { return m_packets; }

private:
    void Record(const char* what) { m_calls.push_back(std::string(what) + "(" + m_name + ")"); }

    std::string m_name;
    std::vector<std::string>& m_calls;
    std::vector<const dhcppacket*> m_packets;
};

// One probe on a registry of two stand-ins, in either mode. In multi-interface mode the
// listing gives back exactly the stand-ins' addresses, so no real worker joins them.
struct FanOutCase {
    const char* name;
    bool multiIP;
    std::string ip1, ip2;
};
void PrintTo(const FanOutCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientFanOutTest : public ClientTest, public ::testing::WithParamInterface<FanOutCase> {
protected:
    std::vector<std::string> m_calls;
    // Members, so that they outlive TearDown, which still stops every registered worker.
    RecordingWorker m_w1{"w1", m_calls};
    RecordingWorker m_w2{"w2", m_calls};
};

// Each worker forgets its last record right before its own probe, one worker after the other:
// a worker that is not cleared would stay silent about a device it reported in an earlier
// round.
TEST_P(ClientFanOutTest, ClearsThenProbesEachWorkerInRegistryOrder) {
    const FanOutCase& c = GetParam();
    CSearchDeviceClient::m_bMulitIP = c.multiIP;
    g_addresses = {c.ip1, c.ip2};
    IPANDSEARCHTHREAD entry;
    entry.setvalue(c.ip1, &m_w1);
    CSearchDeviceClient::m_vSearchDeviceThread.push_back(entry);
    entry.setvalue(c.ip2, &m_w2);
    CSearchDeviceClient::m_vSearchDeviceThread.push_back(entry);

    dhcppacket probe = DefaultProbe();
    probe.op = 5;
    EXPECT_EQ(CSearchDeviceClient::SendMessageToDevice(probe), 0);

    EXPECT_EQ(m_calls,
              (std::vector<std::string>{"Clear(w1)", "Send(w1)", "Clear(w2)", "Send(w2)"}));
    EXPECT_EQ(g_listCalls, c.multiIP ? 1 : 0);
    EXPECT_EQ(Registry().size(), 2u) << "a known address got a second worker";
    // Every worker is handed the caller's own packet, not a copy or a default.
    EXPECT_EQ(m_w1.Packets(), (std::vector<const dhcppacket*>{&probe}));
    EXPECT_EQ(m_w2.Packets(), (std::vector<const dhcppacket*>{&probe}));
}

INSTANTIATE_TEST_SUITE_P(Modes, ClientFanOutTest,
                         ::testing::Values(FanOutCase{"SingleInterface", false, "", ""},
                                           FanOutCase{"MultiInterfaceNoNewAddress", true,
                                                      "10.9.0.1", "10.9.1.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Port 1900 held by someone else: alone, the multicast worker moves up; beside per-interface
// workers it stays without a socket rather than leave 1900.
struct BusyGroupPortCase {
    const char* name;
    bool multiIP;
    bool movesUp;
};
void PrintTo(const BusyGroupPortCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientBusyGroupPortTest : public ClientTest,
                                public ::testing::WithParamInterface<BusyGroupPortCase> {};

TEST_P(ClientBusyGroupPortTest, RetryOnlyInSingleInterfaceMode) {
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(1900);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    CSearchDeviceClient::InitSocketThread(&IgnoreRecord, GetParam().multiIP);
    EXPECT_EQ(IsPortBound(1901), GetParam().movesUp);
    ::close(holder);
}

INSTANTIATE_TEST_SUITE_P(Modes, ClientBusyGroupPortTest,
                         ::testing::Values(BusyGroupPortCase{"SingleInterface", false, true},
                                           BusyGroupPortCase{"MultiInterface", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The log lines of the address lookup, with their trailing blanks.
struct LookupLogCase {
    const char* name;
    std::vector<std::string> addresses;
    bool fails;
    std::vector<std::string> messages;
};
void PrintTo(const LookupLogCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientLookupLogTest : public ClientTest,
                            public ::testing::WithParamInterface<LookupLogCase> {};

TEST_P(ClientLookupLogTest, LogsEveryAddressOrTheFailure) {
    const LookupLogCase& c = GetParam();
    g_addresses = c.addresses;
    g_listFails = c.fails;
    std::vector<std::string> ips = {"stale"};
    CSearchDeviceClient::GetCurrentDeviceLocalIP(ips);
    EXPECT_EQ(ips, c.fails ? std::vector<std::string>{} : c.addresses);
    EXPECT_EQ(OwnMessagesWithout("SendThread "), c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, ClientLookupLogTest,
    ::testing::Values(
        LookupLogCase{"TwoAddresses",
                      {"10.9.0.1", "10.9.1.1"},
                      false,
                      {"Get Current Local IP Info ", "Get Current Local IP, IP = 10.9.0.1  ",
                       "Get Current Local IP, IP = 10.9.1.1  "}},
        LookupLogCase{"NoAddressIsNoError", {}, false, {"Get Current Local IP Info "}},
        LookupLogCase{"ListingFails",
                      {"10.9.0.1"},
                      true,
                      {"Get Current Local IP Info ",
                       "Add To Mulitcast Group Error : no interfaces here   "}}),
    [](const auto& info) { return std::string(info.param.name); });

// The real address source, on the made-up LAN: IPv4 only, loopback and t2 (down) left out,
// in the system's order.
TEST(ClientInterfaceListTest, UpNonLoopbackIPv4InSystemOrder) {
    EXPECT_EQ(CSearchDeviceClient::ListInterfaceAddresses(),
              (std::vector<std::string>{"10.9.0.1", "10.9.0.2", "10.9.1.1"}));
}

// ---- every interface ----

// What leaves this namespace's LAN interfaces, seen where it arrives: on the other end of each
// veth pair (t0p, t1p, here in the same namespace), through a packet socket.
class WireCapture {
public:
    WireCapture() : m_fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP))) {}
    ~WireCapture() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    WireCapture(const WireCapture&) = delete;
    WireCapture& operator=(const WireCapture&) = delete;
    bool Open() const { return m_fd >= 0; }

    struct Seen {
        std::string interfaceName; // the sending side: "t0" for what arrived on t0p
        std::string source;
        int sourcePort;
        int destinationPort;
        std::size_t length; // of the UDP payload
    };
    // Every UDP datagram that arrived on t0p or t1p, until nothing has come for the quiet time.
    std::vector<Seen> Collect(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
        std::vector<Seen> seen;
        pollfd p{m_fd, POLLIN, 0};
        while (::poll(&p, 1, static_cast<int>(quiet.count())) == 1) {
            unsigned char packet[2048];
            sockaddr_ll link{};
            socklen_t linkLength = sizeof link;
            const ssize_t n = ::recvfrom(m_fd, packet, sizeof packet, 0,
                                         reinterpret_cast<sockaddr*>(&link), &linkLength);
            if (n < 0)
                break;
            char name[IF_NAMESIZE] = {};
            if (link.sll_pkttype == PACKET_OUTGOING ||
                ::if_indextoname(static_cast<unsigned>(link.sll_ifindex), name) == nullptr)
                continue;
            const std::string peer = name;
            if ((peer != "t0p" && peer != "t1p") || n < 28)
                continue;
            iphdr ip{};
            std::memcpy(&ip, packet, sizeof ip);
            const std::size_t header = static_cast<std::size_t>(ip.ihl) * 4;
            if (ip.protocol != IPPROTO_UDP || static_cast<std::size_t>(n) < header + 8)
                continue;
            udphdr udp{};
            std::memcpy(&udp, packet + header, sizeof udp);
            in_addr source{};
            source.s_addr = ip.saddr;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &source, text, sizeof text);
            seen.push_back({peer.substr(0, 2), text, ntohs(udp.source), ntohs(udp.dest),
                            static_cast<std::size_t>(n) - header - 8});
        }
        return seen;
    }

private:
    int m_fd;
};

// The interfaces by which the datagrams from one port to another left, sorted.
std::vector<std::string> InterfacesFrom(const std::vector<WireCapture::Seen>& seen, int from,
                                        int to) {
    std::vector<std::string> names;
    for (const WireCapture::Seen& s : seen)
        if (s.sourcePort == from && s.destinationPort == to)
            names.push_back(s.interfaceName);
    std::sort(names.begin(), names.end());
    return names;
}

// The interfaces on which some socket of this namespace is a member of the search group, from
// /proc/net/igmp (the group as the kernel prints it: the address's bytes as one hex word).
std::vector<std::string> GroupMembershipInterfaces() {
    std::ifstream in("/proc/net/igmp");
    std::string line, device;
    std::vector<std::string> names;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::istringstream fields(line);
        if (line[0] != '\t' && line[0] != ' ') {
            std::string index;
            fields >> index >> device;
            continue;
        }
        std::string group;
        fields >> group;
        if (group == "FAFF8FEF")
            names.push_back(device);
    }
    std::sort(names.begin(), names.end());
    return names;
}

LocalInterface Interface(const char* name, std::vector<std::string> addresses) {
    LocalInterface i;
    i.name = name;
    i.index = ::if_nametoindex(name);
    i.flags = IFF_UP | IFF_BROADCAST | IFF_MULTICAST;
    i.addresses = std::move(addresses);
    return i;
}

std::vector<LocalInterface> g_interfaces;
std::vector<LocalInterface> StubInterfaces() {
    return g_interfaces;
}

// The probe leaves by the system's route with one interface in use, and by every interface of
// the search when it follows them; the per-interface workers' requests leave each by its own.
TEST_F(ClientTest, ProbesLeaveByEveryInterfaceOfTheSearch) {
    struct Case {
        const char* name;
        bool multiIP;
        std::vector<std::string> broadcastBy;
        std::vector<std::string> searchesBy; // of the per-interface workers, 1530 and 1550
    };
    const Case cases[] = {
        {"single interface: the system's route", false, {"t0"}, {}},
        {"multi-interface: every interface", true, {"t0", "t1"}, {"t0", "t1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetClient();
        g_addresses = {"10.9.0.1", "10.9.1.1"};
        WireCapture wire;
        ASSERT_TRUE(wire.Open()) << std::strerror(errno);
        CSearchDeviceClient::InitSocketThread(&IgnoreRecord, c.multiIP);
        dhcppacket probe = DefaultProbe();
        CSearchDeviceClient::SendMessageToDevice(probe);

        const std::vector<WireCapture::Seen> seen = wire.Collect();
        EXPECT_EQ(InterfacesFrom(seen, 67, 68), c.broadcastBy);
        for (const WireCapture::Seen& s : seen) {
            if (s.sourcePort == 67) {
                EXPECT_EQ(s.length, sizeof probe);
            }
        }
        std::vector<std::string> perInterface = InterfacesFrom(seen, 1530, 1900);
        const std::vector<std::string> second = InterfacesFrom(seen, 1550, 1900);
        perInterface.insert(perInterface.end(), second.begin(), second.end());
        std::sort(perInterface.begin(), perInterface.end());
        EXPECT_EQ(perInterface, c.searchesBy);
        if (c.multiIP) {
            EXPECT_EQ(InterfacesFrom(seen, 1530, 1900), std::vector<std::string>{"t0"});
            EXPECT_EQ(InterfacesFrom(seen, 1550, 1900), std::vector<std::string>{"t1"});
        }
        // The group worker's own request goes by the system's route for the group.
        EXPECT_EQ(InterfacesFrom(seen, 1900, 1900), std::vector<std::string>{"t0"});
    }
}

// The group is joined on every interface of the search from the start, joined on those that
// come, left on those that go; the system's own choice (t0, the default route) stays.
TEST_F(ClientTest, GroupMembershipFollowsTheInterfaces) {
    CSearchDeviceClient::m_pListInterfaces = &StubInterfaces;
    struct Step {
        const char* name;
        std::vector<LocalInterface> interfaces;
        std::vector<std::string> members;
        int groupsJoined;
    };
    const Step steps[] = {
        {"start with t1", {Interface("t1", {"10.9.1.1"})}, {"t0", "t1"}, 2},
        {"t0 and t1",
         {Interface("t0", {"10.9.0.1"}), Interface("t1", {"10.9.1.1"})},
         {"t0", "t1"},
         2},
        {"t1 gone", {Interface("t0", {"10.9.0.1"})}, {"t0"}, 1},
        {"t1 back",
         {Interface("t0", {"10.9.0.1"}), Interface("t1", {"10.9.1.1"})},
         {"t0", "t1"},
         2},
    };
    bool started = false;
    dhcppacket probe = DefaultProbe();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        g_interfaces = s.interfaces;
        if (!started) {
            CSearchDeviceClient::InitSocketThread(&IgnoreRecord, true);
            started = true;
        } else {
            CSearchDeviceClient::SendMessageToDevice(probe);
        }
        EXPECT_EQ(GroupMembershipInterfaces(), s.members);
        searchdevice_worker_status status[2];
        ASSERT_GE(CSearchDeviceClient::GetWorkerStatus(status, 2), 2);
        EXPECT_EQ(status[1].kind, SEARCHDEVICE_WORKER_MULTICAST);
        EXPECT_EQ(status[1].groups_joined, s.groupsJoined);
    }
    CSearchDeviceClient::ExitSocketThread();
    EXPECT_EQ(GroupMembershipInterfaces(), std::vector<std::string>{});
    CSearchDeviceClient::m_pListInterfaces = &CSearchDeviceClient::ListInterfaces;
}

// Named interfaces limit everything: the per-interface workers, the interfaces the probe leaves
// by, the group's memberships (not even the system's choice) and the group worker's request.
TEST_F(ClientTest, NamedInterfacesLimitTheSearch) {
    CSearchDeviceClient::m_pListLocalAddresses = &CSearchDeviceClient::ListInterfaceAddresses;
    CSearchDeviceClient::SetInterfaceNames({"t1"});
    WireCapture wire;
    ASSERT_TRUE(wire.Open()) << std::strerror(errno);
    CSearchDeviceClient::InitSocketThread(&IgnoreRecord, true);
    dhcppacket probe = DefaultProbe();
    CSearchDeviceClient::SendMessageToDevice(probe);
    const std::vector<WireCapture::Seen> seen = wire.Collect();
    const std::vector<std::string> members = GroupMembershipInterfaces();
    CSearchDeviceClient::SetInterfaceNames({});

    ASSERT_EQ(Registry().size(), 3u);
    EXPECT_EQ(Registry()[2].strLocalIP, "10.9.1.1");
    EXPECT_EQ(InterfacesFrom(seen, 67, 68), std::vector<std::string>{"t1"});
    EXPECT_EQ(InterfacesFrom(seen, 1900, 1900), std::vector<std::string>{"t1"});
    EXPECT_EQ(InterfacesFrom(seen, 1530, 1900), std::vector<std::string>{"t1"});
    for (const WireCapture::Seen& s : seen)
        EXPECT_EQ(s.interfaceName, "t1") << s.sourcePort << " -> " << s.destinationPort;
    EXPECT_EQ(members, std::vector<std::string>{"t1"});
    searchdevice_worker_status status[3];
    ASSERT_EQ(CSearchDeviceClient::GetWorkerStatus(status, 3), 3);
    EXPECT_EQ(status[1].groups_joined, 1);
    EXPECT_STREQ(status[2].interface_name, "t1");
    EXPECT_STREQ(status[2].local_ip, "10.9.1.1");
}

// The real interface listing, on the made-up LAN: names, indexes and addresses; a named list
// keeps only its interfaces.
TEST(ClientInterfaceListTest, InterfacesWithTheirAddresses) {
    std::vector<LocalInterface> all = CSearchDeviceClient::ListInterfaces();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "t0");
    EXPECT_EQ(all[0].index, ::if_nametoindex("t0"));
    EXPECT_EQ(all[0].addresses, (std::vector<std::string>{"10.9.0.1", "10.9.0.2"}));
    EXPECT_NE(all[0].flags & IFF_BROADCAST, 0u);
    EXPECT_EQ(all[1].name, "t1");
    EXPECT_EQ(all[1].addresses, std::vector<std::string>{"10.9.1.1"});

    CSearchDeviceClient::SetInterfaceNames({"t1", "nosuch0"});
    all = CSearchDeviceClient::ListInterfaces();
    const std::vector<std::string> addresses = CSearchDeviceClient::ListInterfaceAddresses();
    CSearchDeviceClient::SetInterfaceNames({});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "t1");
    EXPECT_EQ(addresses, std::vector<std::string>{"10.9.1.1"});
}

// Without a callback a record is logged and dropped; nothing crashes.
TEST_F(ClientTest, RecordWithoutCallbackIsDropped) {
    CSearchDeviceClient::SetResultCallback(nullptr);
    deviceinfo record;
    std::strcpy(record.id, "nas-1");
    std::strcpy(record.ip, "10.9.0.7");
    CSearchDeviceClient::HandleDeviceMessage(&record, 240, 1900);
    EXPECT_EQ(OwnMessagesWithout("SendThread "),
              (std::vector<std::string>{
                  "Handle 1900 : Search 1900 Thread Find Device and wait for mutex  ",
                  "Handle 1900 : Search 1900 Thread Find Device have Mutex  ",
                  "Handle 1900 : Search 1900 Thread Find Device ID : nas-1, IP : 10.9.0.7  ",
                  "Handle 1900 : Search 1900 Thread Find Device Success Handle  "}));
}

} // namespace
