// Tests of the broadcast worker's receive rules without a socket: the datagrams are handed to
// HandleReceiveInfo directly, as the receive loop would, and the records are caught at the
// result callback. No socket is opened here.
#include "SearchDeviceBroadcastThread.h"

#include "LogTail.h"
#include "SearchDeviceClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The worker with its port set as InitSearchThread would, but without opening its socket.
class UnboundBroadcastWorker : public CSearchDeviceBroadcastThread {
public:
    explicit UnboundBroadcastWorker(int port) { nPort = port; }
};

struct Handed {
    std::string id, ip, host, factory, product;
    int type;
    int port;
};

std::mutex g_handedMutex;
std::vector<Handed> g_handed;

int RecordingCallback(void* info, int port) {
    const auto* record = static_cast<const deviceinfo*>(info);
    std::lock_guard<std::mutex> lock(g_handedMutex);
    g_handed.push_back({record->id, record->ip, record->host, record->factory, record->product,
                        record->type, port});
    return 0;
}

class BroadcastWorkerTest : public testing::Test {
protected:
    void SetUp() override {
        CSearchDeviceClient::SetResultCallback(&RecordingCallback);
        std::lock_guard<std::mutex> lock(g_handedMutex);
        g_handed.clear();
    }
    void TearDown() override { CSearchDeviceClient::SetResultCallback(nullptr); }

    static std::vector<Handed> HandedOn() {
        std::lock_guard<std::mutex> lock(g_handedMutex);
        return g_handed;
    }
};

// A datagram as the receive loop passes it: length bytes, then zeros to the end of the buffer.
struct Datagram {
    std::vector<char> buffer;
    int length;
};

Datagram Make(const std::string& options, unsigned char op = 12, unsigned char type = 1,
              int length = 148) {
    Datagram d{std::vector<char>(1025, '\0'), length};
    d.buffer[0] = static_cast<char>(op);
    d.buffer[1] = static_cast<char>(type);
    std::copy(options.begin(), options.end(), d.buffer.begin() + 20);
    return d;
}

void Deliver(CSearchDeviceBroadcastThread& worker, Datagram datagram, const std::string& from) {
    std::string sender = from;
    worker.HandleReceiveInfo(datagram.buffer.data(), datagram.length, sender);
}

// --- The Success/Fail sequence across probes ----------------------------------------------------

// Named datagrams a sequence is written with.
const std::map<std::string, Datagram>& Datagrams() {
    static const std::map<std::string, Datagram> named = {
        {"A", Make("id=A&host=ha&vendor=QEV&product=P")},
        {"A2", Make("id=A&host=ha&vendor=QEV&product=P", 12, 2)}, // A, other type byte
        {"B", Make("id=B&host=hb&vendor=QEV&product=P")},
        {"Probe", Make("", 11)},                     // op 11: another host's probe
        {"Short", Make("id=C&host=hc", 12, 1, 147)}, // not a dhcppacket
        {"Long", Make("id=C&host=hc", 12, 1, 149)},
    };
    return named;
}

struct Step {
    const char* datagram; // nullptr: the search client's ClearOldDeviceInfo before a probe
    const char* sender;
};

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    // One letter per datagram step: S handed on, F duplicate, N not a device, - no line.
    std::string outcome;
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

class BroadcastSequenceTest : public BroadcastWorkerTest,
                              public testing::WithParamInterface<SequenceCase> {};

TEST_P(BroadcastSequenceTest, HandsOnOnlyWhatDiffersFromTheLastRecord) {
    const SequenceCase& c = GetParam();
    UnboundBroadcastWorker worker(67);
    LogTail log;

    std::vector<std::string> expectedLines;
    std::vector<std::string> expectedIds;
    std::size_t letter = 0;
    for (const Step& step : c.steps) {
        if (step.datagram == nullptr) {
            worker.ClearOldDeviceInfo();
            continue;
        }
        ASSERT_LT(letter, c.outcome.size()) << "outcome shorter than the steps";
        Deliver(worker, Datagrams().at(step.datagram), step.sender);

        const char o = c.outcome[letter++];
        if (o != '-')
            expectedLines.push_back("SendThread 67 : Handle Broadcast Recive Information  ");
        if (o == 'S') {
            expectedLines.push_back("SendThread 67 : Handle Broadcast Recive Information Success ");
            expectedIds.push_back(std::string(step.datagram) + "@" + step.sender);
        } else if (o == 'F') {
            expectedLines.push_back("SendThread 67 : Handle Broadcast Recive Information Fail ");
        } else if (o == 'N') {
            expectedLines.push_back(std::string("SendThread 67 : Recive IP : ") + step.sender +
                                    " is not Device ");
        }
    }
    ASSERT_EQ(letter, c.outcome.size()) << "outcome longer than the steps";

    EXPECT_EQ(log.With("SendThread 67 : "), expectedLines);

    std::vector<std::string> handedIds;
    for (const Handed& h : HandedOn()) {
        EXPECT_EQ(h.port, 67);
        const std::string name = h.id + (h.type == 2 ? "2" : "");
        handedIds.push_back(name + "@" + h.ip);
    }
    EXPECT_EQ(handedIds, expectedIds);
}

const SequenceCase kSequenceCases[] = {
    // A duplicate leaves the memory in place: the third copy is still a duplicate.
    {"IdenticalAnswersInARow",
     {{"A", "10.0.0.1"}, {"A", "10.0.0.1"}, {"A", "10.0.0.1"}, {"A", "10.0.0.1"}},
     "SFFF"},
    {"ProbeMakesTheSameAnswerNewAgain",
     {{"A", "10.0.0.1"}, {"A", "10.0.0.1"}, {nullptr, ""}, {"A", "10.0.0.1"}, {"A", "10.0.0.1"}},
     "SFSF"},
    {"TwoDevicesAlternately",
     {{"A", "10.0.0.1"}, {"B", "10.0.0.2"}, {"A", "10.0.0.1"}, {"B", "10.0.0.2"}},
     "SSSS"},
    {"OnlyTheTypeByteDiffers", {{"A", "10.0.0.1"}, {"A2", "10.0.0.1"}, {"A2", "10.0.0.1"}}, "SSF"},
    {"SameAnswerFromAnotherSender", {{"A", "10.0.0.1"}, {"A", "10.0.0.9"}}, "SS"},
    {"NotADeviceInBetweenChangesNothing",
     {{"A", "10.0.0.1"}, {"Probe", "10.0.0.5"}, {"A", "10.0.0.1"}},
     "SNF"},
    {"WrongLengthsAreSilent",
     {{"Short", "10.0.0.3"}, {"A", "10.0.0.1"}, {"Long", "10.0.0.3"}, {"A", "10.0.0.1"}},
     "-S-F"},
    {"ClearBeforeTheFirstAnswer", {{nullptr, ""}, {"A", "10.0.0.1"}}, "S"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BroadcastSequenceTest, testing::ValuesIn(kSequenceCases),
                         [](const testing::TestParamInfo<SequenceCase>& info) {
                             return std::string(info.param.name);
                         });

// --- The record handed on --------------------------------------------------------------------

TEST_F(BroadcastWorkerTest, HandsOnTheParsedRecordWithTheSendersAddress) {
    UnboundBroadcastWorker worker(67);
    Deliver(worker, Make("product=P1&vendor=V1&id=A1&host=nas1", 12, 7), "192.0.2.44");

    const std::vector<Handed> handed = HandedOn();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].id, "A1");
    EXPECT_EQ(handed[0].ip, "192.0.2.44");
    EXPECT_EQ(handed[0].host, "nas1");
    EXPECT_EQ(handed[0].factory, "V1");
    EXPECT_EQ(handed[0].product, "P1");
    EXPECT_EQ(handed[0].type, 7);
    EXPECT_EQ(handed[0].port, 67);
}

// --- Two workers at the same moment ------------------------------------------------------------

std::atomic<int> g_inside{0};
std::atomic<int> g_mostInside{0};
std::atomic<int> g_calls{0};

int OverlapCallback(void*, int) {
    const int now = ++g_inside;
    int most = g_mostInside.load();
    while (now > most && !g_mostInside.compare_exchange_weak(most, now)) {
    }
    // Stay a moment, so that an unserialised second caller would be caught inside.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ++g_calls;
    --g_inside;
    return 0;
}

TEST_F(BroadcastWorkerTest, TwoWorkersNeverEnterTheCallbackAtOnce) {
    CSearchDeviceClient::SetResultCallback(&OverlapCallback);
    g_inside = 0;
    g_mostInside = 0;
    g_calls = 0;
    constexpr int kRounds = 200;

    UnboundBroadcastWorker first(67);
    UnboundBroadcastWorker second(1900);
    std::atomic<bool> go{false};
    auto drive = [&go](CSearchDeviceBroadcastThread& worker, const char* from) {
        while (!go)
            std::this_thread::yield();
        // Alternating devices: every datagram differs from the one before and is handed on.
        for (int i = 0; i < kRounds; ++i)
            Deliver(worker, Datagrams().at(i % 2 ? "B" : "A"), from);
    };
    std::thread a(drive, std::ref(first), "10.0.0.1");
    std::thread b(drive, std::ref(second), "10.0.0.2");
    go = true;
    a.join();
    b.join();

    EXPECT_EQ(g_calls.load(), 2 * kRounds);
    EXPECT_EQ(g_mostInside.load(), 1) << "the callback was entered by two threads at once";
}

} // namespace
