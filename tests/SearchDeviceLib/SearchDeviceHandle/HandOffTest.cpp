// Tests of the record hand-off: the four log lines around the callback, the private 240-byte
// copy, the port passed on, and one callback at a time. No socket is opened here.
#include "SearchDeviceClient.h"

#include "LogTail.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A record with every one of its 240 bytes set: texts in the slots, a pattern in the
// reserved bytes, and a type and lifetime no fresh record has.
deviceinfo FullRecord(const char* id, const char* ip) {
    deviceinfo r;
    std::strncpy(r.id, id, 31);
    std::strncpy(r.ip, ip, 31);
    std::strncpy(r.host, "nas-host", 31);
    std::strncpy(r.product, "P-100", 31);
    std::strncpy(r.firmware, "fw 1.2.3", 31);
    std::strncpy(r.os_version, "7.1", 31);
    std::strncpy(r.factory, "QEV", 31);
    r.type = 4;
    std::memset(r.reserved, 0xab, sizeof r.reserved);
    r.lifetime = 12345;
    return r;
}

std::vector<std::string> HandOffLines(int port, const char* id, const char* ip) {
    const std::string p = std::to_string(port);
    const std::string head = "Handle " + p + " : Search " + p + " Thread Find Device ";
    return {head + "and wait for mutex  ", head + "have Mutex  ",
            head + "ID : " + id + ", IP : " + ip + "  ", head + "Success Handle  "};
}

class HandOffTest : public testing::Test {
protected:
    void TearDown() override { CSearchDeviceClient::SetResultCallback(nullptr); }
};

// --- Lines, port and the lock, per worker number -----------------------------------------------

// The log as the running test reads it; set by each test that needs it in its callback.
LogTail* g_log = nullptr;

// Points g_log at a test's log for as long as the test runs, so no callback finds it dangling.
class UseLog {
public:
    explicit UseLog(LogTail& log) { g_log = &log; }
    ~UseLog() { g_log = nullptr; }
    UseLog(const UseLog&) = delete;
    UseLog& operator=(const UseLog&) = delete;
};

struct Seen {
    int calls = 0;
    int port = 0;
    std::vector<std::string> linesDuringCall;
    bool mutexHeld = false;
    std::string prefix;
};
Seen g_seen;

int WatchingCallback(void*, int port) {
    ++g_seen.calls;
    g_seen.port = port;
    g_seen.linesDuringCall = g_log->With(g_seen.prefix);
    // Another thread must find the hand-off mutex taken while the callback runs.
    std::thread probe([] {
        g_seen.mutexHeld = !CSearchDeviceClient::m_SearchMutex.try_lock();
        if (!g_seen.mutexHeld)
            CSearchDeviceClient::m_SearchMutex.unlock();
    });
    probe.join();
    return 0;
}

class HandOffPortTest : public HandOffTest, public testing::WithParamInterface<int> {};

TEST_P(HandOffPortTest, LogsAroundTheCallAndPassesThePort) {
    const int port = GetParam();
    const std::string p = std::to_string(port);
    g_seen = Seen();
    g_seen.prefix = "Handle " + p + " : ";
    CSearchDeviceClient::SetResultCallback(&WatchingCallback);
    const std::string id = "A1-" + p;
    deviceinfo record = FullRecord(id.c_str(), "10.0.0.7");
    LogTail log;
    const UseLog useLog(log);

    CSearchDeviceClient::HandleDeviceMessage(&record, 240, port);

    const std::vector<std::string> expected = HandOffLines(port, id.c_str(), "10.0.0.7");
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.port, port);
    EXPECT_TRUE(g_seen.mutexHeld) << "the callback ran without the hand-off mutex";
    EXPECT_EQ(log.With(g_seen.prefix), expected);
    // Three lines before the call, the last one after it.
    EXPECT_EQ(g_seen.linesDuringCall,
              std::vector<std::string>(expected.begin(), expected.begin() + 3));
}

// The worker numbers: broadcast, multicast, multicast moved up, per-interface workers.
INSTANTIATE_TEST_SUITE_P(WorkerPorts, HandOffPortTest, testing::Values(67, 1900, 1901, 1530, 1570));

// --- The 240-byte copy -------------------------------------------------------------------------

struct Copied {
    const void* address = nullptr;
    unsigned char bytes[240];
};
Copied g_copied;

int CopyingCallback(void* info, int) {
    g_copied.address = info;
    std::memcpy(g_copied.bytes, info, sizeof g_copied.bytes);
    std::memset(info, 0xee, 240); // the callee may write its copy; the caller must not see it
    return 0;
}

class HandOffCopyTest : public HandOffTest, public testing::WithParamInterface<int> {};

TEST_P(HandOffCopyTest, PassesAPrivateCopyOfExactly240Bytes) {
    CSearchDeviceClient::SetResultCallback(&CopyingCallback);
    g_copied = Copied();
    // The record sits in front of bytes that must never reach the callback.
    struct {
        deviceinfo record;
        unsigned char after[64];
    } block;
    block.record = FullRecord("COPY1", "10.0.0.8");
    std::memset(block.after, 0x77, sizeof block.after);
    unsigned char original[240];
    std::memcpy(original, &block.record, sizeof original);

    CSearchDeviceClient::HandleDeviceMessage(&block.record, GetParam(), 67);

    ASSERT_NE(g_copied.address, nullptr) << "callback not called";
    EXPECT_NE(g_copied.address, static_cast<const void*>(&block.record)) << "no copy was made";
    EXPECT_EQ(std::memcmp(g_copied.bytes, original, 240), 0) << "the copy differs";
    EXPECT_EQ(std::memcmp(&block.record, original, 240), 0) << "the caller's record changed";
}

// The length argument is not consulted: whatever it says, 240 bytes travel.
INSTANTIATE_TEST_SUITE_P(Lengths, HandOffCopyTest, testing::Values(240, 0, -1, 148, 241, 4096));

// --- One callback at a time ----------------------------------------------------------------

std::mutex g_gateMutex;
std::condition_variable g_gate;
int g_inside = 0;
int g_mostInside = 0;
int g_entries = 0;

int GateCallback(void*, int port) {
    std::unique_lock<std::mutex> lock(g_gateMutex);
    ++g_entries;
    g_mostInside = std::max(g_mostInside, ++g_inside);
    g_gate.notify_all();
    if (port == 67) {
        // The first hand-off stays inside until the second one has begun, and then gives a
        // second caller the chance to come in as well, which it must not take.
        lock.unlock();
        EXPECT_TRUE(g_log->WaitFor(HandOffLines(1900, "SECOND", "10.0.0.2")[0]))
            << "the second hand-off did not begin";
        lock.lock();
        g_gate.wait_for(lock, std::chrono::milliseconds(200), [] { return g_inside > 1; });
    }
    --g_inside;
    return 0;
}

TEST_F(HandOffTest, SecondHandOffWaitsUntilTheFirstHasLeft) {
    CSearchDeviceClient::SetResultCallback(&GateCallback);
    g_inside = g_mostInside = g_entries = 0;
    LogTail log;
    const UseLog useLog(log);
    deviceinfo first = FullRecord("FIRST", "10.0.0.1");
    deviceinfo second = FullRecord("SECOND", "10.0.0.2");

    std::thread a([&] { CSearchDeviceClient::HandleDeviceMessage(&first, 240, 67); });
    bool entered = false;
    {
        std::unique_lock<std::mutex> lock(g_gateMutex);
        entered = g_gate.wait_for(lock, std::chrono::seconds(5), [] { return g_entries == 1; });
    }
    if (!entered) {
        // Fail cleanly: a joinable thread must not be left behind by the early return.
        a.join();
        FAIL() << "the first hand-off never reached the callback";
    }
    std::thread b([&] { CSearchDeviceClient::HandleDeviceMessage(&second, 240, 1900); });
    a.join();
    b.join();

    EXPECT_EQ(g_entries, 2);
    EXPECT_EQ(g_mostInside, 1) << "the callback was entered by two threads at once";
    // The second wrote its first line before it waited, and took the mutex only after the
    // first had written its last.
    const std::vector<std::string> a4 = HandOffLines(67, "FIRST", "10.0.0.1");
    const std::vector<std::string> b4 = HandOffLines(1900, "SECOND", "10.0.0.2");
    std::vector<std::string> order;
    for (const std::string& m : log.Messages())
        if (m.compare(0, 7, "Handle ") == 0)
            order.push_back(m);
    const std::vector<std::string> expected = {a4[0], a4[1], a4[2], b4[0],
                                               a4[3], b4[1], b4[2], b4[3]};
    EXPECT_EQ(order, expected);
}

std::atomic<int> g_busy{0};
std::atomic<int> g_mostBusy{0};
std::atomic<int> g_perPort[4];

int CountingCallback(void*, int port) {
    const int now = ++g_busy;
    int most = g_mostBusy.load();
    while (now > most && !g_mostBusy.compare_exchange_weak(most, now)) {
    }
    std::this_thread::yield();
    ++g_perPort[(port - 1530) / 20];
    --g_busy;
    return 0;
}

TEST_F(HandOffTest, ManyWorkersAtOnceAreServedOneAfterAnother) {
    CSearchDeviceClient::SetResultCallback(&CountingCallback);
    g_busy = g_mostBusy = 0;
    for (auto& n : g_perPort)
        n = 0;
    constexpr int kEach = 250;

    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([w, &go] {
            deviceinfo record = FullRecord("MANY", "10.0.0.3");
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < kEach; ++i)
                CSearchDeviceClient::HandleDeviceMessage(&record, 240, 1530 + 20 * w);
        });
    go = true;
    for (std::thread& t : workers)
        t.join();

    EXPECT_EQ(g_mostBusy.load(), 1) << "the callback was entered by two threads at once";
    for (int w = 0; w < 4; ++w)
        EXPECT_EQ(g_perPort[w].load(), kEach) << "port " << 1530 + 20 * w;
}

// --- The record's origin, during the callback only ------------------------------------------

struct OriginSeen {
    int known = -1;
    searchdevice_origin origin{};
};
OriginSeen g_origin;

int OriginCallback(void*, int) {
    g_origin.known = search_dll_record_origin(&g_origin.origin);
    return 0;
}

int ThrowingOriginCallback(void* info, int port) {
    OriginCallback(info, port);
    throw std::runtime_error("callback failed");
}

// The datagram's origin as the receive loop noted it, with the port of the hand-off; outside
// a callback (also after one that threw) there is none.
TEST_F(HandOffTest, TheCallbackAloneSeesTheRecordsOrigin) {
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, "10.77.2.10", &sender.sin_addr), 1);
    in_addr local{};
    ASSERT_EQ(inet_pton(AF_INET, "10.77.2.1", &local), 1);
    deviceinfo record = FullRecord("ORIGIN", "10.77.2.10");

    for (SearchDeviceCallBack callback : {&OriginCallback, &ThrowingOriginCallback}) {
        CSearchDeviceClient::SetResultCallback(callback);
        g_origin = OriginSeen();
        CSearchDeviceClient::NoteDatagramOrigin(sender, local.s_addr, 0,
                                                SEARCHDEVICE_PROTOCOL_SSDP);
        try {
            CSearchDeviceClient::HandleDeviceMessage(&record, 240, 1550);
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(g_origin.known, 1);
        EXPECT_STREQ(g_origin.origin.sender, "10.77.2.10");
        EXPECT_STREQ(g_origin.origin.local_ip, "10.77.2.1");
        EXPECT_STREQ(g_origin.origin.interface_name, "") << "no interface index was known";
        EXPECT_EQ(g_origin.origin.interface_index, 0);
        EXPECT_EQ(g_origin.origin.port, 1550);
        EXPECT_EQ(g_origin.origin.protocol, SEARCHDEVICE_PROTOCOL_SSDP);

        searchdevice_origin after{};
        after.port = -1;
        EXPECT_EQ(search_dll_record_origin(&after), 0);
        EXPECT_EQ(after.port, -1);
    }
    EXPECT_EQ(search_dll_record_origin(nullptr), 0);
}

// --- The lock on every way out -------------------------------------------------------------

int ThrowingCallback(void*, int) {
    throw std::runtime_error("callback failed");
}

TEST_F(HandOffTest, AnExceptionFromTheCallbackReleasesTheMutex) {
    CSearchDeviceClient::SetResultCallback(&ThrowingCallback);
    deviceinfo record = FullRecord("THROW", "10.0.0.4");

    EXPECT_THROW(CSearchDeviceClient::HandleDeviceMessage(&record, 240, 67), std::runtime_error);

    ASSERT_TRUE(CSearchDeviceClient::m_SearchMutex.try_lock()) << "the mutex stayed locked";
    CSearchDeviceClient::m_SearchMutex.unlock();
}

} // namespace
