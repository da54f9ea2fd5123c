// Tests of the broadcast worker on a real socket: port 67 with permission to broadcast, the
// probe to 255.255.255.255:68, answers through the receive loop, and the failed set-up.
//
// Runs only inside a namespace of its own that has nothing but loopback, where
// with-broadcast-route lets the limited broadcast loop back: the "device" of these tests is a
// socket on port 68 of the same namespace, answering from 127.0.0.1. Where a test checks the
// probe, the device is bound to 255.255.255.255:68, so that it receives the limited broadcast
// and nothing sent to 127.0.0.1:68.
#include "SearchDeviceBroadcastThread.h"

#include "LogTail.h"
#include "ProbePacket.h"
#include "SearchDeviceClient.h"
#include "UdpTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// True when the only network interface here is loopback: the namespace the runner made.
bool OnlyLoopback() {
    struct if_nameindex* list = ::if_nameindex();
    if (list == nullptr)
        return false;
    bool onlyLo = true;
    for (const struct if_nameindex* i = list; i->if_index != 0; ++i)
        onlyLo = onlyLo && std::strcmp(i->if_name, "lo") == 0;
    ::if_freenameindex(list);
    return onlyLo;
}

// Local ports of the IPv4 UDP sockets bound in this namespace.
std::vector<int> BoundUdpPorts() {
    std::vector<int> ports;
    for (const udptest::BoundSocket& s : udptest::BoundUdpSockets())
        ports.push_back(s.port);
    return ports;
}

constexpr const char* kAnyAddress = "0.0.0.0";
constexpr const char* kLimitedBroadcast = "255.255.255.255";

// A plain UDP socket for the other end: a device on port 68, or a blocker on port 67. Bound to
// bindAddress; a socket bound to the limited broadcast address receives only datagrams sent
// to that address.
class Peer {
public:
    using Datagram = udptest::Datagram;

    explicit Peer(int port, const char* bindAddress = kAnyAddress, bool reuseAddress = false)
        : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        const int on = 1;
        if (reuseAddress)
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(port));
        bound_ = ::inet_pton(AF_INET, bindAddress, &local.sin_addr) == 1 &&
                 ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    ~Peer() { ::close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Bound() const { return bound_; }

    bool Send(const std::string& bytes, const std::string& ip, int port) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                        sizeof to) == static_cast<ssize_t>(bytes.size());
    }

    std::optional<Datagram> Receive(std::chrono::milliseconds deadline) const {
        return udptest::ReceiveDatagram(fd_, deadline);
    }

private:
    int fd_;
    bool bound_ = false;
};

std::string Answer(const std::string& options, unsigned char op = 12, std::size_t length = 148) {
    std::string d(148, '\0');
    d[0] = static_cast<char>(op);
    d[1] = 1;
    d.replace(20, options.size(), options);
    d.resize(length, 'x');
    return d;
}

// Records caught at the result callback, with a wait that has a deadline.
struct Caught {
    std::string id, ip;
    int port;
    int originKnown;            // search_dll_record_origin's result during the call
    searchdevice_origin origin; // what it gave
};
std::mutex g_caughtMutex;
std::condition_variable g_caughtChanged;
std::vector<Caught> g_caught;

int CatchingCallback(void* info, int port) {
    const auto* record = static_cast<const deviceinfo*>(info);
    searchdevice_origin origin{};
    const int known = search_dll_record_origin(&origin);
    std::lock_guard<std::mutex> lock(g_caughtMutex);
    g_caught.push_back({record->id, record->ip, port, known, origin});
    g_caughtChanged.notify_all();
    return 0;
}

// The broadcast worker with the end of its receive thread made visible, so that a test can
// await it instead of guessing from the log.
class ObservedWorker : public CSearchDeviceBroadcastThread {
public:
    int HandleProtocolInfo() override {
        const int result = CSearchDeviceBroadcastThread::HandleProtocolInfo();
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
        return result;
    }

    bool WaitForReceiveEnd(std::chrono::milliseconds deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, deadline, [this] { return ended_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

class BroadcastNetTest : public testing::Test {
protected:
    void SetUp() override {
        if (!OnlyLoopback())
            GTEST_SKIP() << "not in a loopback-only namespace: run through netns-run";
        CSearchDeviceClient::SetResultCallback(&CatchingCallback);
        std::lock_guard<std::mutex> lock(g_caughtMutex);
        g_caught.clear();
    }

    void TearDown() override {
        // Workers are never destroyed while their receive thread may run; the stop frees the
        // port for the next test. Awaiting the end of the receive thread keeps it from writing
        // while the next test or the process end runs, wherever the stop found it.
        if (worker_ != nullptr) {
            worker_->ExitSearchThread();
            if (receiving_) {
                EXPECT_TRUE(worker_->WaitForReceiveEnd(5s))
                    << "the receive thread did not end after the stop";
            }
        }
        CSearchDeviceClient::SetResultCallback(nullptr);
    }

    CSearchDeviceBroadcastThread& StartWorker() {
        // Kept for the life of the process, as the search client keeps its workers.
        static auto* const kept = new std::vector<ObservedWorker*>();
        worker_ = new ObservedWorker();
        kept->push_back(worker_);
        LogTail log;
        worker_->InitSearchThread(nullptr, 67, false);
        receiving_ = log.With("SendThread 67 : Create Search Device Work Thread Error").empty();
        if (receiving_) {
            EXPECT_TRUE(log.WaitFor("SendThread 67 : Begin Search Device Work Thread  "))
                << "the receive thread did not start";
        }
        return *worker_;
    }

    // The ids caught so far, once count of them have arrived or the deadline has passed.
    static std::vector<std::string> CaughtIds(std::size_t count) {
        std::unique_lock<std::mutex> lock(g_caughtMutex);
        g_caughtChanged.wait_for(lock, 5s, [count] { return g_caught.size() >= count; });
        std::vector<std::string> ids;
        for (const Caught& c : g_caught)
            ids.push_back(c.id);
        return ids;
    }

    static std::vector<Caught> CaughtRecords() {
        std::lock_guard<std::mutex> lock(g_caughtMutex);
        return g_caught;
    }

    ObservedWorker* worker_ = nullptr;
    bool receiving_ = false;
};

// The device of the probe tests hears only the limited broadcast: a unicast to 127.0.0.1:68
// does not reach it, so a probe sent anywhere but 255.255.255.255:68 goes unseen.
TEST_F(BroadcastNetTest, DeviceBoundToTheBroadcastAddressHearsOnlyTheBroadcast) {
    Peer device(68, kLimitedBroadcast);
    ASSERT_TRUE(device.Bound());
    Peer sender(0);
    ASSERT_TRUE(sender.Bound());

    ASSERT_TRUE(sender.Send("unicast", "127.0.0.1", 68));
    ASSERT_TRUE(sender.Send("broadcast", kLimitedBroadcast, 68));
    const std::optional<Peer::Datagram> got = device.Receive(5s);
    ASSERT_TRUE(got) << "the broadcast did not arrive";
    EXPECT_EQ(got->bytes, "broadcast");
}

TEST_F(BroadcastNetTest, ProbeAndAnswersRoundTripAcrossTwoProbes) {
    Peer device(68, kLimitedBroadcast);
    ASSERT_TRUE(device.Bound());
    LogTail log;
    CSearchDeviceBroadcastThread& worker = StartWorker();
    dhcppacket probe = DefaultProbe();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("probe " + std::to_string(round + 1));
        worker.ClearOldDeviceInfo();
        ASSERT_EQ(worker.SendSearchCommandToDevice(probe), 0);

        const std::optional<Peer::Datagram> got = device.Receive(5s);
        ASSERT_TRUE(got) << "no probe reached port 68";
        EXPECT_EQ(got->bytes, std::string(reinterpret_cast<const char*>(&probe), sizeof probe));
        EXPECT_EQ(got->port, 67);

        // The same answer twice, then another device: the repeat is not handed on.
        const std::string a = Answer("id=A1&host=nas1&vendor=QEV&product=P1");
        ASSERT_TRUE(device.Send(a, got->ip, got->port));
        ASSERT_TRUE(device.Send(a, got->ip, got->port));
        ASSERT_TRUE(device.Send(Answer("id=END&host=nas2"), got->ip, got->port));
        const std::vector<std::string> expected =
            round == 0 ? std::vector<std::string>{"A1", "END"}
                       : std::vector<std::string>{"A1", "END", "A1", "END"};
        EXPECT_EQ(CaughtIds(expected.size()), expected);
    }

    for (const Caught& c : CaughtRecords()) {
        EXPECT_EQ(c.ip, "127.0.0.1");
        EXPECT_EQ(c.port, 67);
    }
    searchdevice_worker_status status{};
    worker.GetStatus(status);
    EXPECT_EQ(status.sends, 2u);
    EXPECT_EQ(status.send_failures, 0u);
    EXPECT_EQ(status.dropped_duplicate, 2u);
    EXPECT_EQ(status.handed_on, 4u);
    const std::vector<std::string> lines = log.Messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "SendThread 67 : Handle Broadcast Recive Information Fail "),
              2);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "SendThread 67 : Send Broadcast Search Command  "),
        2);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "SendThread 67 : Create Search Device Work Thread "),
        1);
}

// Whatever packet the caller gives is sent as it stands; the worker does not repair it.
class BroadcastProbeBytesTest : public BroadcastNetTest, public testing::WithParamInterface<int> {};

TEST_P(BroadcastProbeBytesTest, SendsTheCallersPacketUnchanged) {
    Peer device(68, kLimitedBroadcast);
    ASSERT_TRUE(device.Bound());
    CSearchDeviceBroadcastThread& worker = StartWorker();
    dhcppacket probe;
    auto* bytes = reinterpret_cast<unsigned char*>(&probe);
    for (std::size_t i = 0; i < sizeof probe; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    probe.op = static_cast<unsigned char>(GetParam());

    ASSERT_EQ(worker.SendSearchCommandToDevice(probe), 0);
    const std::optional<Peer::Datagram> got = device.Receive(5s);
    ASSERT_TRUE(got) << "no probe reached port 68";
    EXPECT_EQ(got->bytes, std::string(reinterpret_cast<const char*>(&probe), sizeof probe));
}

INSTANTIATE_TEST_SUITE_P(Ops, BroadcastProbeBytesTest, testing::Values(11, 5, 12, 0));

TEST_F(BroadcastNetTest, OnlyA148ByteAnswerReachesTheCallback) {
    LogTail log;
    StartWorker();
    Peer device(68);
    ASSERT_TRUE(device.Bound());

    for (const std::string& dropped : {Answer("id=S147", 12, 147), Answer("id=L149", 12, 149),
                                       Answer("id=L1500", 12, 1500), Answer("id=OP11", 11)})
        ASSERT_TRUE(device.Send(dropped, "127.0.0.1", 67));
    ASSERT_TRUE(device.Send(Answer("id=GOOD"), "127.0.0.1", 67));

    EXPECT_EQ(CaughtIds(1), std::vector<std::string>{"GOOD"});
    // Where the answer came from, known to the callback only while it runs.
    const Caught good = CaughtRecords().at(0);
    EXPECT_EQ(good.originKnown, 1);
    EXPECT_STREQ(good.origin.sender, "127.0.0.1");
    EXPECT_STREQ(good.origin.local_ip, "127.0.0.1");
    EXPECT_STREQ(good.origin.interface_name, "lo");
    EXPECT_EQ(good.origin.interface_index, static_cast<int>(::if_nametoindex("lo")));
    EXPECT_EQ(good.origin.port, 67);
    EXPECT_EQ(good.origin.protocol, SEARCHDEVICE_PROTOCOL_BROADCAST);
    searchdevice_origin outside{};
    outside.port = -1;
    EXPECT_EQ(search_dll_record_origin(&outside), 0);
    EXPECT_EQ(outside.port, -1) << "written outside a callback";

    // Every datagram is counted by what became of it: four that are no answer, one handed on.
    searchdevice_worker_status status{};
    worker_->GetStatus(status);
    EXPECT_EQ(status.kind, SEARCHDEVICE_WORKER_BROADCAST);
    EXPECT_EQ(status.state, SEARCHDEVICE_STATE_RUNNING);
    EXPECT_EQ(status.port, 67);
    EXPECT_EQ(status.received, 5u);
    EXPECT_EQ(status.dropped_not_device, 4u);
    EXPECT_EQ(status.dropped_malformed, 0u);
    EXPECT_EQ(status.dropped_duplicate, 0u);
    EXPECT_EQ(status.handed_on, 1u);
    EXPECT_EQ(status.receive_errors, 0u);
    EXPECT_GT(status.rcvbuf_bytes, 0);

    const std::vector<std::string> lines = log.With("SendThread 67 : ");
    auto count = [&lines](const std::string& line) {
        return std::count(lines.begin(), lines.end(), line);
    };
    // The receive loop sees every datagram; the worker speaks only of the 148-byte ones.
    for (const char* length : {"147", "149", "1024"})
        EXPECT_EQ(count(std::string("SendThread 67 : Recive Socket Protocol IP : 127.0.0.1, "
                                    "nLen : ") +
                        length + "  "),
                  1)
            << "length " << length;
    EXPECT_EQ(count("SendThread 67 : Handle Broadcast Recive Information  "), 2);
    EXPECT_EQ(count("SendThread 67 : Recive IP : 127.0.0.1 is not Device "), 1);
    EXPECT_EQ(count("SendThread 67 : Handle Broadcast Recive Information Success "), 1);
}

TEST_F(BroadcastNetTest, PortHeldGivesTheErrorLineAndNoRetry) {
    // The holder allows reuse; a worker that asked for reuse too would share the port.
    Peer holder(67, kAnyAddress, true);
    ASSERT_TRUE(holder.Bound());
    LogTail log;

    CSearchDeviceBroadcastThread& worker = StartWorker();
    dhcppacket probe = DefaultProbe();
    EXPECT_EQ(worker.SendSearchCommandToDevice(probe), 0);

    EXPECT_EQ(BoundUdpPorts(), std::vector<int>{67}) << "the worker bound a socket anyway";
    searchdevice_worker_status status{};
    worker_->GetStatus(status);
    EXPECT_EQ(status.state, SEARCHDEVICE_STATE_SETUP_FAILED);
    EXPECT_EQ(status.setup_errno, EADDRINUSE);
    EXPECT_NE(std::string(status.setup_error).find("in use"), std::string::npos)
        << status.setup_error;
    EXPECT_EQ(status.sends, 0u);
    EXPECT_EQ(status.send_failures, 1u);
    EXPECT_NE(status.send_errno, 0);
    EXPECT_STRNE(status.send_error, "");
    const std::vector<std::string> lines = log.With("SendThread ");
    ASSERT_EQ(lines.size(), 5u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "SendThread 67 : Init Search Device Work Thread Value, strIP : , "
                        "nPort : 67  ");
    EXPECT_EQ(lines[1], "SendThread 67 : Create Search Device Work Thread ");
    const std::string error = "SendThread 67 : Create Search Device Work Thread Error : ";
    EXPECT_EQ(lines[2].compare(0, error.size(), error), 0) << lines[2];
    EXPECT_NE(lines[2].find("in use"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].substr(lines[2].size() - 3), "   ") << lines[2];
    EXPECT_NE(lines[2][lines[2].size() - 4], ' ') << "more than three trailing blanks";
    EXPECT_EQ(lines[3], "SendThread 67 : Send Broadcast Search Command  ");
    const std::string sendError = "SendThread 67 : Send Broadcast Search Error : ";
    EXPECT_EQ(lines[4].compare(0, sendError.size(), sendError), 0) << lines[4];
    EXPECT_EQ(lines[4].substr(lines[4].size() - 3), "   ") << lines[4];
}

} // namespace
