// SsdpNetTest.cpp - the multicast and per-interface workers on real sockets: set-up and its
// retries on following ports, the request on the wire, answers and announcements reaching the
// callback with the worker's port, and the worker's own request dropped at the marker test.
//
// Runs only inside a network namespace of its own with loopback alone (the test runner makes
// one): it gives that loopback a multicast route and a second address, 10.77.0.1, and skips
// every case anywhere else.
#include "SearchDeviceMultiCommandThread.h"
#include "SearchDeviceMulticastThread.h"
#include "SearchProtocol.h"
#include "SsdpTestSupport.h"
#include "UdpTestSupport.h"

#include <boost/thread/lock_guard.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using SsdpTest::LogReader;
using SsdpTest::RecordSink;

const char* const kLocal = "10.77.0.1"; // the test's own second address on loopback
const char* const kGroup = "239.143.255.250";

// True only in a namespace like the one the test runner makes: loopback is the only interface,
// and, where PID 1's namespace can be seen, it is not that one. The machine's own namespace
// has other interfaces, so the test never changes its routes or addresses.
bool InOwnNetworkNamespace() {
    struct stat self {};
    struct stat init {};
    if (stat("/proc/self/ns/net", &self) == 0 && stat("/proc/1/ns/net", &init) == 0 &&
        self.st_ino == init.st_ino && self.st_dev == init.st_dev)
        return false;
    struct if_nameindex* names = if_nameindex();
    if (names == nullptr)
        return false;
    bool onlyLoopback = true;
    for (const struct if_nameindex* i = names; i->if_index != 0; ++i)
        onlyLoopback = onlyLoopback && std::string(i->if_name) == "lo";
    if_freenameindex(names);
    return onlyLoopback;
}

// Loopback carries the group (no other interface exists here) and a second address for the
// per-interface worker. Done once, inside the namespace only.
class NamespaceSetup : public ::testing::Environment {
public:
    void SetUp() override {
        usable = InOwnNetworkNamespace();
        if (!usable) {
            // CTest's skip code: nothing here is run outside a namespace of the test's own.
            std::fprintf(stderr, "SKIP: %s\n", reason.c_str());
            std::exit(77);
        }
        const char* commands[] = {"ip link set lo up", "ip link set lo multicast on",
                                  "ip route replace 224.0.0.0/4 dev lo",
                                  "ip addr replace 10.77.0.1/24 dev lo"};
        for (const char* c : commands) {
            if (std::system(c) != 0) {
                std::fprintf(stderr, "SKIP: '%s' failed in the test's namespace\n", c);
                std::exit(77);
            }
        }
    }
    static bool usable;
    static std::string reason;
};
bool NamespaceSetup::usable = false;
std::string NamespaceSetup::reason =
    "not inside a network namespace of its own (loopback only): run it through the test runner";

[[maybe_unused]] ::testing::Environment* const kSetup =
    ::testing::AddGlobalTestEnvironment(new NamespaceSetup);

// A plain UDP socket playing a device or holding a port. Closed when it goes.
class Peer {
public:
    Peer() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Peer() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Bind(const char* address, int port) {
        sockaddr_in a = Address(address, port);
        return ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool Join() {
        ip_mreq m{};
        inet_pton(AF_INET, kGroup, &m.imr_multiaddr);
        m.imr_interface.s_addr = htonl(INADDR_ANY);
        return setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    }
    bool SendTo(const std::string& data, const char* address, int port) {
        sockaddr_in a = Address(address, port);
        return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a),
                        sizeof a) == static_cast<ssize_t>(data.size());
    }
    // One datagram within the deadline; false when none came.
    bool Receive(std::string& data, std::string& fromAddress, int& fromPort,
                 std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        std::optional<udptest::Datagram> d = udptest::ReceiveDatagram(fd_, deadline);
        if (!d)
            return false;
        data = std::move(d->bytes);
        fromAddress = std::move(d->ip);
        fromPort = d->port;
        return true;
    }

private:
    static sockaddr_in Address(const char* address, int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        return a;
    }
    int fd_;
};

std::string Answer(const std::string& id, const std::string& ip) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: http://" + ip +
           ":5000/desc.xml\r\nSERVER: ZEPH/4.2, UPnP/1.0, Kolda/nas-" + id +
           "/K200/1.3\r\nST: urn:schemas-upnp-org:device:HomeNasDevice:1\r\nUSN: uuid:" + id +
           "::urn:schemas-upnp-org:device:HomeNasDevice:1\r\n\r\n";
}

std::string Notify(const std::string& id, const std::string& nts) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.143.255.250:1900\r\nLOCATION: http://10.77.0.9:5000/"
           "desc.xml\r\nNT: upnp:rootdevice\r\nNTS: " +
           nts + "\r\nSERVER: ZEPH/4.2, UPnP/1.0, Kolda/nas-" + id +
           "/K200/1.3\r\nUSN: uuid:" + id + "::upnp:rootdevice\r\n\r\n";
}

// The request as it must appear on the wire, written out here independently of the library.
const std::string kRequest = "M-SEARCH * HTTP/1.1\r\n"
                             "HOST: 239.143.255.250:1900\r\n"
                             "ST: urn:schemas-upnp-org:device:HomeNasDevice:1\r\n"
                             "MAN: \"ssdp:discover\"\r\n"
                             "MX: 3\r\n"
                             "\r\n";

// Workers are never destroyed while their receive thread may still run: the tests stop them
// and keep them, as the library does.
template <class Worker> Worker* NewWorker() {
    static auto* const kept = new std::vector<CSearchDeviceThread*>();
    Worker* w = new Worker();
    kept->push_back(w);
    return w;
}

class SsdpNet : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NamespaceSetup::usable)
            GTEST_SKIP() << NamespaceSetup::reason;
        RecordSink::Instance().Install();
        RecordSink::Instance().Reset();
        RecordSink::Instance().SetHold(std::chrono::milliseconds(0));
        mark = LogReader::Instance().Mark();
    }
    // Every test stops its workers, and a stop waits for the worker's receive thread: no line
    // of one test's workers can come after the next test's mark.
    void TearDown() override {}
    std::size_t Count(const std::string& message) const {
        return LogReader::Instance().CountSince(mark, message);
    }
    std::size_t CountPrefix(const std::string& prefix) const {
        return LogReader::Instance().CountPrefixSince(mark, prefix);
    }
    // The messages since the mark that begin with prefix, in order; an exception's text at the
    // end of an error line is replaced by "<what>".
    std::vector<std::string> Lines(const std::string& prefix) const {
        std::vector<std::string> out;
        for (std::string m : LogReader::Instance().MessagesSince(mark)) {
            if (m.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::size_t error = m.find(" Error : ");
            if (error != std::string::npos && m.size() >= 3 &&
                m.compare(m.size() - 3, 3, "   ") == 0)
                m = m.substr(0, error + 9) + "<what>   ";
            out.push_back(m);
        }
        return out;
    }
    std::size_t mark = 0;
    dhcppacket probe{};
};

// With 1900 held, the worker moves to 1901 and logs the Test line; its request still goes to
// the group's port 1900, exactly the 129 request bytes, and the answer to it comes back to 1901.
TEST_F(SsdpNet, MulticastWorkerMovesToNextPortWhen1900IsHeld) {
    Peer device;
    ASSERT_TRUE(device.Join());
    ASSERT_TRUE(device.Bind("0.0.0.0", 1900));

    auto* worker = NewWorker<CSearchDeviceMulticastThread>();
    worker->InitSearchThread(nullptr, 1900, true);
    // The join comes before the bind, so it is made (and logged) on the attempt that fails.
    const std::vector<std::string> first = {
        "SendThread 1900 : Init Search Device Work Thread Value, strIP : , nPort : 1900  ",
        "SendThread 1900 : Create Search Device Work Thread   ",
        "SendThread 1900 : Add To Multicast Group Info ",
        "SendThread 1900 : Create Search Device Work Thread Error : <what>   ",
        "SendThread 1900 : Handle Create Search Device Work Thread Error  "};
    EXPECT_EQ(Lines("SendThread 1900 : "), first);
    EXPECT_EQ(Count("SendThread 1901 : Test Create Search Device Work Thread, testCount = 1, "
                    "port = 1901  "),
              1u);
    EXPECT_EQ(Count("SendThread 1901 : Create Search Device Work Thread   "), 1u);
    EXPECT_EQ(Count("SendThread 1901 : Add To Multicast Group Info "), 1u);
    EXPECT_EQ(CountPrefix("SendThread 1901 : Create Search Device Work Thread Error"), 0u);

    EXPECT_EQ(worker->SendSearchCommandToDevice(probe), 0);
    std::string data, from;
    int fromPort = 0;
    ASSERT_TRUE(device.Receive(data, from, fromPort));
    EXPECT_EQ(data, kRequest);
    EXPECT_EQ(data.size(), 129u);
    EXPECT_EQ(fromPort, 1901);

    ASSERT_TRUE(device.SendTo(Answer("0101", "10.77.0.9"), from.c_str(), fromPort));
    const auto got = RecordSink::Instance().WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].port, 1901);
    EXPECT_STREQ(got[0].record.id, "0101");
    EXPECT_STREQ(got[0].record.ip, "10.77.0.9");
    EXPECT_EQ(got[0].record.type, 1);

    searchdevice_worker_status status{};
    worker->GetStatus(status);
    EXPECT_EQ(status.state, SEARCHDEVICE_STATE_RUNNING);
    EXPECT_EQ(status.port, 1901);
    EXPECT_EQ(status.requested_port, 1900);
    EXPECT_EQ(status.setup_errno, EADDRINUSE) << "the failed attempt on 1900";
    EXPECT_EQ(status.groups_joined, 1);
    EXPECT_EQ(status.sends, 1u);

    worker->ExitSearchThread();
    worker->GetStatus(status);
    EXPECT_EQ(status.state, SEARCHDEVICE_STATE_STOPPED);
    EXPECT_EQ(Count("SendThread 1901 : Leave To Multicast Group Info "), 1u);
    // The stop has waited for the receive thread: its last line (that of the receive the stop
    // interrupted, if it was in one) is written before the exit line, and nothing of this
    // worker comes later to land among the next test's lines.
    const std::vector<std::string> lines = Lines("SendThread 1901 : ");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "SendThread 1901 : Exit Search Device Tread , bExitSock : 1  ");
    EXPECT_EQ(Count("SendThread 1901 : Exit Search Device Tread , bExitSock : 1  "), 1u);
}

// Without the retry flag one failure ends the set-up: no Test line, no second attempt, and the
// send from the closed socket fails with its error line.
TEST_F(SsdpNet, MulticastWorkerWithoutRetryStaysDown) {
    Peer holder;
    ASSERT_TRUE(holder.Bind("0.0.0.0", 1900));

    auto* worker = NewWorker<CSearchDeviceMulticastThread>();
    worker->InitSearchThread(nullptr, 1900, false);
    EXPECT_EQ(Count("SendThread 1900 : Create Search Device Work Thread   "), 1u);
    EXPECT_EQ(CountPrefix("SendThread 1900 : Create Search Device Work Thread Error : "), 1u);
    EXPECT_EQ(CountPrefix("SendThread 1900 : Handle Create"), 0u);
    EXPECT_EQ(CountPrefix("SendThread 1901 : "), 0u);

    EXPECT_EQ(worker->SendSearchCommandToDevice(probe), 0);
    EXPECT_EQ(CountPrefix("SendThread 1900 : Send Search Device Error : "), 1u);

    searchdevice_worker_status status{};
    worker->GetStatus(status);
    EXPECT_EQ(status.kind, SEARCHDEVICE_WORKER_MULTICAST);
    EXPECT_EQ(status.state, SEARCHDEVICE_STATE_SETUP_FAILED);
    EXPECT_EQ(status.port, 1900);
    EXPECT_EQ(status.setup_errno, EADDRINUSE);
    EXPECT_EQ(status.groups_joined, 0) << "the membership went with the closed socket";
    EXPECT_EQ(status.send_failures, 1u);
    EXPECT_NE(status.send_errno, 0);
    worker->ExitSearchThread();
}

// 21 attempts at most, on port .. port + 20; the count of retries is never reset, so a later
// set-up of the same worker that fails gets no retry at all.
TEST_F(SsdpNet, RetriesStopAfterTwentyForTheWorkersLife) {
    std::vector<std::unique_ptr<Peer>> holders;
    for (int port = 1910; port <= 1930; ++port) {
        holders.emplace_back(new Peer());
        ASSERT_TRUE(holders.back()->Bind("0.0.0.0", port)) << port;
    }
    Peer late;
    ASSERT_TRUE(late.Bind("0.0.0.0", 1940));

    auto* worker = NewWorker<CSearchDeviceMulticastThread>();
    worker->InitSearchThread(nullptr, 1910, true);
    std::size_t attempts = 0, tests = 0;
    for (int port = 1910; port <= 1931; ++port) {
        const std::string n = std::to_string(port);
        attempts += Count("SendThread " + n + " : Create Search Device Work Thread   ");
        if (port > 1910)
            tests += Count("SendThread " + n +
                           " : Test Create Search Device Work Thread, "
                           "testCount = " +
                           std::to_string(port - 1910) + ", port = " + n + "  ");
    }
    EXPECT_EQ(attempts, 21u);
    EXPECT_EQ(tests, 20u);
    EXPECT_EQ(CountPrefix("SendThread 1930 : Create Search Device Work Thread Error : "), 1u);
    EXPECT_EQ(Count("SendThread 1930 : Handle Create Search Device Work Thread Error  "), 1u);
    EXPECT_EQ(CountPrefix("SendThread 1931 : "), 0u);

    const std::size_t before = LogReader::Instance().Mark();
    worker->InitSearchThread(nullptr, 1940, true);
    EXPECT_EQ(LogReader::Instance().CountSince(
                  before, "SendThread 1940 : Handle Create Search Device Work Thread Error  "),
              1u);
    EXPECT_EQ(LogReader::Instance().CountPrefixSince(before, "SendThread 1940 : Test Create"), 0u);
    EXPECT_EQ(LogReader::Instance().CountPrefixSince(before, "SendThread 1941 : "), 0u);
    worker->ExitSearchThread();
}

// On 1900: the worker's own request comes back to it and is dropped at the marker test (only
// the entry line); an answer sent to its address reaches the callback with port 1900; an alive
// and a byebye announcement to the group arrive as two records, type 2 then 4.
TEST_F(SsdpNet, MulticastWorkerOnGroupPort) {
    auto* worker = NewWorker<CSearchDeviceMulticastThread>();
    worker->InitSearchThread(nullptr, 1900, false);
    ASSERT_EQ(Count("SendThread 1900 : Add To Multicast Group Info "), 1u);
    ASSERT_EQ(CountPrefix("SendThread 1900 : Create Search Device Work Thread Error"), 0u);

    EXPECT_EQ(worker->SendSearchCommandToDevice(probe), 0);
    // The request looped back by the system: received with its 129 bytes.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool looped = false;
    while (!looped && std::chrono::steady_clock::now() < end) {
        for (const std::string& m : LogReader::Instance().MessagesSince(mark))
            looped = looped || (m.rfind("SendThread 1900 : Recive Socket Protocol IP : ", 0) == 0 &&
                                m.find(", nLen : 129  ") != std::string::npos);
        if (!looped)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(looped);

    Peer device;
    ASSERT_TRUE(device.Bind(kLocal, 0));
    ASSERT_TRUE(device.SendTo(Answer("0201", "10.77.0.9"), "127.0.0.1", 1900));
    auto got = RecordSink::Instance().WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].port, 1900);
    EXPECT_STREQ(got[0].record.id, "0201");
    EXPECT_EQ(got[0].record.type, 1);
    // Two datagrams parsed, one handed on; the request gave no Success or Fail line.
    EXPECT_EQ(Count("SendThread 1900 : Handle Mulitcast Recive Information  "), 2u);
    EXPECT_EQ(Count("SendThread 1900 : Handle Mulitcast Recive Information Success, type = 1 "),
              1u);
    EXPECT_EQ(CountPrefix("SendThread 1900 : Handle Mulitcast Recive Information Fail"), 0u);

    ASSERT_TRUE(device.SendTo(Notify("0202", "ssdp:alive"), kGroup, 1900));
    ASSERT_TRUE(device.SendTo(Notify("0202", "ssdp:byebye"), kGroup, 1900));
    got = RecordSink::Instance().WaitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].record.type, 2);
    EXPECT_EQ(got[2].record.type, 4);
    EXPECT_STREQ(got[1].record.id, "0202");
    EXPECT_STREQ(got[2].record.id, "0202");
    EXPECT_EQ(got[1].port, 1900);
    EXPECT_EQ(got[2].port, 1900);

    const std::size_t beforeExit = LogReader::Instance().Mark();
    worker->ExitSearchThread();
    // The group is left first, then the worker stops.
    std::vector<std::string> exitLines;
    for (const std::string& m : LogReader::Instance().MessagesSince(beforeExit)) {
        if (m.find(" Group Info ") != std::string::npos ||
            m.find(" Exit Search") != std::string::npos)
            exitLines.push_back(m);
    }
    const std::vector<std::string> wantExit = {
        "SendThread 1900 : Leave To Multicast Group Info ",
        "SendThread 1900 : Exit Search Device Tread , bExitSock : 1  "};
    EXPECT_EQ(exitLines, wantExit);
}

// With no route for the group the join fails: one Alter error line, and the set-up goes on, so
// the worker still gets answers sent to its port. The leave on exit fails the same way and the
// exit still completes.
TEST_F(SsdpNet, MulticastWorkerGoesOnWhenTheJoinFails) {
    ASSERT_EQ(std::system("ip route del 224.0.0.0/4 dev lo"), 0);
    auto* worker = NewWorker<CSearchDeviceMulticastThread>();
    worker->InitSearchThread(nullptr, 1960, false);
    const bool restored = std::system("ip route replace 224.0.0.0/4 dev lo") == 0;

    EXPECT_EQ(CountPrefix("SendThread 1960 : Alter Device Mulitcast Group Error : "), 1u);
    EXPECT_EQ(Count("SendThread 1960 : Add To Multicast Group Info "), 0u);
    EXPECT_EQ(CountPrefix("SendThread 1960 : Create Search Device Work Thread Error"), 0u);

    Peer device;
    ASSERT_TRUE(device.Bind(kLocal, 0));
    ASSERT_TRUE(device.SendTo(Answer("0501", "10.77.0.9"), "127.0.0.1", 1960));
    const auto got = RecordSink::Instance().WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].port, 1960);

    worker->ExitSearchThread();
    EXPECT_EQ(CountPrefix("SendThread 1960 : Alter Device Mulitcast Group Error : "), 2u);
    EXPECT_EQ(Count("SendThread 1960 : Leave To Multicast Group Info "), 0u);
    EXPECT_EQ(Count("SendThread 1960 : Exit Search Device Tread , bExitSock : 1  "), 1u);
    ASSERT_TRUE(restored);
}

// The per-interface worker binds exactly its address and port, joins no group, sends the
// request to the group from that address and port, and receives the answers to it, not the
// group's announcements.
TEST_F(SsdpNet, PerInterfaceWorkerUsesItsOwnAddressAndPort) {
    Peer device;
    ASSERT_TRUE(device.Join());
    ASSERT_TRUE(device.Bind("0.0.0.0", 1900));

    auto* worker = NewWorker<CSearchDeviceMultiCommandThead>();
    worker->InitSearchThread(kLocal, 1530, true);
    EXPECT_EQ(Count("SendThread 1530 : Init Search Device Work Thread Value, strIP : 10.77.0.1, "
                    "nPort : 1530  "),
              1u);
    EXPECT_EQ(Count("SendThread 1530 : Create Search Device Work Thread   "), 1u);
    EXPECT_EQ(CountPrefix("SendThread 1530 : Create Search Device Work Thread Error"), 0u);
    EXPECT_EQ(CountPrefix("SendThread 1530 : Add To Multicast"), 0u);

    // Its port on the other address is free: the bind is to 10.77.0.1 only.
    Peer other;
    EXPECT_TRUE(other.Bind("127.0.0.1", 1530));

    EXPECT_EQ(worker->SendSearchCommandToDevice(probe), 0);
    std::string data, from;
    int fromPort = 0;
    ASSERT_TRUE(device.Receive(data, from, fromPort));
    EXPECT_EQ(data, kRequest);
    EXPECT_EQ(from, kLocal);
    EXPECT_EQ(fromPort, 1530);

    // An announcement to the group, then an answer to the worker: only the answer is its.
    ASSERT_TRUE(device.SendTo(Notify("0301", "ssdp:alive"), kGroup, 1900));
    ASSERT_TRUE(device.SendTo(Answer("0302", "10.77.0.9"), from.c_str(), fromPort));
    const auto got = RecordSink::Instance().WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].port, 1530);
    EXPECT_STREQ(got[0].record.id, "0302");
    EXPECT_EQ(got[0].record.type, 1);

    worker->ExitSearchThread();
    EXPECT_EQ(Count("SendThread 1530 : Exit Search Device Tread , bExitSock : 1  "), 1u);
    EXPECT_EQ(CountPrefix("SendThread 1530 : Leave"), 0u);
    EXPECT_EQ(CountPrefix("SendThread 1530 : Alter"), 0u);
}

// A taken port moves the per-interface worker up by one; its records then carry the new port.
TEST_F(SsdpNet, PerInterfaceWorkerMovesWhenItsPortIsTaken) {
    Peer holder;
    ASSERT_TRUE(holder.Bind(kLocal, 1550));

    auto* worker = NewWorker<CSearchDeviceMultiCommandThead>();
    worker->InitSearchThread(kLocal, 1550, true);
    EXPECT_EQ(Count("SendThread 1551 : Test Create Search Device Work Thread, testCount = 1, "
                    "port = 1551  "),
              1u);

    Peer device;
    ASSERT_TRUE(device.Bind("127.0.0.1", 0));
    ASSERT_TRUE(device.SendTo(Answer("0401", "10.77.0.9"), kLocal, 1551));
    const auto got = RecordSink::Instance().WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].port, 1551);
    worker->ExitSearchThread();
}

// Without an address the per-interface worker binds the wildcard address, still without a
// group: its port is then taken on every address.
TEST_F(SsdpNet, PerInterfaceWorkerWithoutAddressBindsWildcard) {
    auto* worker = NewWorker<CSearchDeviceMultiCommandThead>();
    worker->InitSearchThread(nullptr, 1610, true);
    EXPECT_EQ(CountPrefix("SendThread 1610 : Create Search Device Work Thread Error"), 0u);
    EXPECT_EQ(CountPrefix("SendThread 1610 : Add To Multicast"), 0u);
    Peer onLoopback, onLocal;
    EXPECT_FALSE(onLoopback.Bind("127.0.0.1", 1610));
    EXPECT_FALSE(onLocal.Bind(kLocal, 1610));
    worker->ExitSearchThread();
}

// An address that cannot be bound fails every attempt alike: 21 error lines, 20 Test lines.
TEST_F(SsdpNet, PerInterfaceWorkerWithUnusableAddressGivesUp) {
    struct Case {
        const char* address;
        int port;
    };
    for (const Case& c : {Case{"not-an-address", 1600}, Case{"10.99.0.1", 1650}}) {
        const std::size_t before = LogReader::Instance().Mark();
        auto* worker = NewWorker<CSearchDeviceMultiCommandThead>();
        worker->InitSearchThread(c.address, c.port, true);
        std::size_t errors = 0, tests = 0;
        for (int port = c.port; port <= c.port + 21; ++port) {
            const std::string n = std::to_string(port);
            errors += LogReader::Instance().CountPrefixSince(
                before, "SendThread " + n + " : Create Search Device Work Thread Error : ");
            tests += LogReader::Instance().CountPrefixSince(
                before, "SendThread " + n + " : Test Create Search Device Work Thread, ");
        }
        EXPECT_EQ(errors, 21u) << c.address;
        EXPECT_EQ(tests, 20u) << c.address;
        EXPECT_EQ(worker->SendSearchCommandToDevice(probe), 0);
        worker->ExitSearchThread();
    }
}

// Each record carries where its datagram came from, for the callback only while it runs, and
// the worker counts every datagram by what became of it.
TEST_F(SsdpNet, RecordsCarryTheirOriginAndEveryDatagramIsCounted) {
    auto* worker = NewWorker<CSearchDeviceMultiCommandThead>();
    worker->InitSearchThread(kLocal, 1700, true);
    Peer device;
    ASSERT_TRUE(device.Bind("127.0.0.1", 0));

    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"an answer", Answer("0601", "10.77.0.9")},
        {"the same answer again: a duplicate", Answer("0601", "10.77.0.9")},
        {"no marker: not a device", "HTTP/1.1 200 OK\r\nUSN: uuid:x::y\r\n\r\n"},
        {"the marker without a USN: malformed", "HTTP/1.1 200 OK\r\nSERVER: ZEPH/1\r\n\r\n"},
        {"another answer", Answer("0602", "10.77.0.9")},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(device.SendTo(c.bytes, kLocal, 1700)) << c.name;
    // The datagrams are handled in order, so once the last one is in, all are counted.
    const auto got = RecordSink::Instance().WaitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_STREQ(got[1].record.id, "0602");
    for (const SsdpTest::Delivery& d : got) {
        EXPECT_EQ(d.originKnown, 1);
        EXPECT_STREQ(d.origin.sender, "127.0.0.1");
        EXPECT_STREQ(d.origin.local_ip, kLocal);
        EXPECT_STREQ(d.origin.interface_name, "lo");
        EXPECT_EQ(d.origin.interface_index, static_cast<int>(if_nametoindex("lo")));
        EXPECT_EQ(d.origin.port, 1700);
        EXPECT_EQ(d.origin.protocol, SEARCHDEVICE_PROTOCOL_SSDP);
    }

    searchdevice_worker_status status{};
    worker->GetStatus(status);
    EXPECT_EQ(status.kind, SEARCHDEVICE_WORKER_INTERFACE);
    EXPECT_EQ(status.state, SEARCHDEVICE_STATE_RUNNING);
    EXPECT_EQ(status.port, 1700);
    EXPECT_EQ(status.requested_port, 1700);
    EXPECT_STREQ(status.local_ip, kLocal);
    EXPECT_EQ(status.received, 5u);
    EXPECT_EQ(status.handed_on, 2u);
    EXPECT_EQ(status.dropped_duplicate, 1u);
    EXPECT_EQ(status.dropped_not_device, 1u);
    EXPECT_EQ(status.dropped_malformed, 1u);
    EXPECT_EQ(status.dropped_overflow, 0u);
    EXPECT_EQ(status.groups_joined, 0);
    EXPECT_EQ(status.sends, 0u);
    EXPECT_EQ(worker->SendSearchCommandToDevice(probe), 0);
    worker->GetStatus(status);
    EXPECT_EQ(status.sends, 1u);
    EXPECT_EQ(status.send_failures, 0u);
    worker->ExitSearchThread();
}

// Two workers receiving at the same moment: the callback is never entered twice at once, and
// every record arrives.
TEST_F(SsdpNet, CallbackIsNeverEnteredTwiceAtOnce) {
    auto* first = NewWorker<CSearchDeviceMultiCommandThead>();
    auto* second = NewWorker<CSearchDeviceMultiCommandThead>();
    first->InitSearchThread(kLocal, 1570, true);
    second->InitSearchThread("127.0.0.1", 1590, true);
    RecordSink::Instance().SetHold(std::chrono::milliseconds(20));

    Peer a, b;
    ASSERT_TRUE(a.Bind("127.0.0.1", 0));
    ASSERT_TRUE(b.Bind("127.0.0.1", 0));
    constexpr int kRounds = 5;
    for (int i = 0; i < kRounds; ++i) {
        // Different ids, so no record counts as a duplicate.
        ASSERT_TRUE(a.SendTo(Answer("a" + std::to_string(i), "10.77.0.9"), kLocal, 1570));
        ASSERT_TRUE(b.SendTo(Answer("b" + std::to_string(i), "10.77.0.8"), "127.0.0.1", 1590));
    }
    const auto got = RecordSink::Instance().WaitFor(std::size_t{2} * kRounds);
    EXPECT_EQ(got.size(), static_cast<std::size_t>(2 * kRounds));
    EXPECT_EQ(RecordSink::Instance().MaxInside(), 1);
    RecordSink::Instance().SetHold(std::chrono::milliseconds(0));
    first->ExitSearchThread();
    second->ExitSearchThread();
}

} // namespace
