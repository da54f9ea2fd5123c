// SsdpWorkerTest.cpp - the multicast worker's duplicate rule, hand-off and log lines, driven
// through HandleReceiveInfo directly (no socket is opened), and the stop and send lines of a
// worker that has no socket.
#include "SearchDeviceMultiCommandThread.h"
#include "SearchDeviceMulticastThread.h"
#include "SsdpTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using SsdpTest::LogReader;
using SsdpTest::RecordSink;

// Gives a test the worker's number without a socket set-up.
template <class Worker> class Numbered : public Worker {
public:
    explicit Numbered(int port) { this->nPort = port; }
};

std::string Message(char which) {
    const std::string head = "LOCATION: http://192.168.1.20:5000/d.xml\r\n"
                             "SERVER: ZEPH/4.2, UPnP/1.0, Kolda/nas-01/K200/1.3\r\n";
    switch (which) {
    case 'A': // an answer of device 0011
        return "HTTP/1.1 200 OK\r\n" + head + "USN: uuid:0011::urn:x\r\n\r\n";
    case 'B': // an answer of device 0022
        return "HTTP/1.1 200 OK\r\n" + head + "USN: uuid:0022::urn:x\r\n\r\n";
    case 'L': // alive of device 0011
        return "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n" + head +
               "USN: uuid:0011::upnp:rootdevice\r\n\r\n";
    case 'Y': // byebye of device 0011
        return "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nNTS: ssdp:byebye\r\n" + head +
               "USN: uuid:0011::upnp:rootdevice\r\n\r\n";
    default: // 'X': a message the grammar drops (no USN)
        return "HTTP/1.1 200 OK\r\n" + head + "\r\n";
    }
}

int TypeOf(char which) {
    return which == 'L' ? 2 : which == 'Y' ? 4 : 1;
}

struct SequenceCase {
    const char* name;
    const char* events; // A, B, L, Y, X: a datagram; C: ClearOldDeviceInfo (before a search)
    const char* handed; // the datagrams that reach the callback, in order
    const char* lines;  // per datagram: S Success line, F Fail line, - neither
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

class SsdpDuplicateRule : public ::testing::TestWithParam<SequenceCase> {
protected:
    void SetUp() override {
        RecordSink::Instance().Install();
        RecordSink::Instance().Reset();
    }
};

TEST_P(SsdpDuplicateRule, HandsOnAndLogs) {
    const SequenceCase& c = GetParam();
    Numbered<CSearchDeviceMulticastThread> worker(1900);
    const std::size_t mark = LogReader::Instance().Mark();

    std::string expectedLines;
    for (const char* e = c.events; *e; ++e) {
        if (*e == 'C') {
            worker.ClearOldDeviceInfo();
            continue;
        }
        // The receive loop's buffer: the datagram followed by zero bytes.
        std::string text = Message(*e);
        std::vector<char> buffer(1025, '\0');
        std::copy(text.begin(), text.end(), buffer.begin());
        std::string sender = "192.0.2.30";
        worker.HandleReceiveInfo(buffer.data(), static_cast<int>(text.size()), sender);
    }

    const std::vector<SsdpTest::Delivery> got = RecordSink::Instance().Deliveries();
    const std::string handed = c.handed;
    ASSERT_EQ(got.size(), handed.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].port, 1900);
        EXPECT_EQ(got[i].record.type, TypeOf(handed[i])) << i;
        EXPECT_STREQ(got[i].record.id, handed[i] == 'B' ? "0022" : "0011") << i;
    }

    // The lines of this class, in order, with their trailing blanks.
    std::vector<std::string> want;
    std::size_t datagram = 0;
    for (const char* e = c.events; *e; ++e) {
        if (*e == 'C')
            continue;
        want.push_back("SendThread 1900 : Handle Mulitcast Recive Information  ");
        const char line = c.lines[datagram++];
        const std::string type = std::to_string(TypeOf(*e));
        if (line == 'S')
            want.push_back(
                "SendThread 1900 : Handle Mulitcast Recive Information Success, type = " + type +
                " ");
        else if (line == 'F')
            want.push_back(
                "SendThread 1900 : Handle Mulitcast Recive Information Fail : Old Device, type = " +
                type + " ");
    }
    std::vector<std::string> logged;
    for (const std::string& m : LogReader::Instance().MessagesSince(mark)) {
        if (m.rfind("SendThread 1900 : Handle Mulitcast", 0) == 0)
            logged.push_back(m);
    }
    EXPECT_EQ(logged, want);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SsdpDuplicateRule,
    ::testing::Values(
        // A duplicate clears the memory: identical messages go on alternately.
        SequenceCase{"SameThreeTimes", "AAA", "AA", "SFS"},
        SequenceCase{"SameFourTimes", "AAAA", "AA", "SFSF"},
        SequenceCase{"Alternating", "ABAB", "ABAB", "SSSS"},
        // A dropped message leaves the memory as it was.
        SequenceCase{"DropBetween", "AXA", "A", "S-F"},
        SequenceCase{"DropFirst", "XAA", "A", "-SF"},
        // The clear before each search lets the first answer to it through.
        SequenceCase{"ClearBeforeSearch", "ACA", "AA", "SS"},
        SequenceCase{"ClearAfterDuplicate", "AACA", "AA", "SFS"},
        // The type takes part in the comparison: alive then bye are both handed on.
        SequenceCase{"AliveThenBye", "LY", "LY", "SS"},
        SequenceCase{"AnswerThenAlive", "AL", "AL", "SS"},
        SequenceCase{"AliveTwice", "LL", "L", "SF"}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) {
        return std::string(info.param.name);
    });

// The record handed on is the parser's, with the worker's number as the port.
TEST(SsdpMulticastWorker, HandsOnParsedRecordWithItsPort) {
    RecordSink::Instance().Install();
    RecordSink::Instance().Reset();
    Numbered<CSearchDeviceMultiCommandThead> worker(1550);
    std::string text = Message('A');
    std::vector<char> buffer(1025, '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    std::string sender = "10.1.1.1";
    worker.HandleReceiveInfo(buffer.data(), static_cast<int>(text.size()), sender);

    const std::vector<SsdpTest::Delivery> got = RecordSink::Instance().Deliveries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].port, 1550);
    EXPECT_STREQ(got[0].record.id, "0011");
    EXPECT_STREQ(got[0].record.ip, "192.168.1.20");
    EXPECT_STREQ(got[0].record.factory, "Kolda");
    EXPECT_STREQ(got[0].record.host, "nas-01");
    EXPECT_STREQ(got[0].record.product, "K200");
    EXPECT_STREQ(got[0].record.firmware, "1.3");
    EXPECT_STREQ(got[0].record.os_version, "4.2");
    EXPECT_EQ(got[0].record.lifetime, 60);
}

// A worker without a socket (its set-up failed for good) sends, and stops, without harm.
TEST(SsdpMulticastWorker, WithoutSocketSendAndExitLogTheirErrors) {
    Numbered<CSearchDeviceMulticastThread> worker(1907);
    const std::size_t mark = LogReader::Instance().Mark();
    dhcppacket packet{};
    EXPECT_EQ(worker.SendSearchCommandToDevice(packet), 0);
    worker.ExitSearchThread();

    const std::vector<std::string> m = LogReader::Instance().MessagesSince(mark);
    ASSERT_GE(m.size(), 4u);
    EXPECT_EQ(m[0], "SendThread 1907 : Send Search Device Command  ");
    EXPECT_EQ(m[1].rfind("SendThread 1907 : Send Search Device Error : ", 0), 0u) << m[1];
    EXPECT_EQ(m[1].substr(m[1].size() - 3), "   ");
    // The leave fails on the closed socket; its line ends with two blanks, CR and LF.
    EXPECT_EQ(m[2].rfind("SendThread 1907 : Alter Device Mulitcast Group Error : ", 0), 0u) << m[2];
    EXPECT_EQ(m[2].substr(m[2].size() - 2), "  ");
    EXPECT_EQ(LogReader::Instance().CountSince(
                  mark, "SendThread 1907 : Exit Search Device Tread , bExitSock : 1  "),
              1u);
    EXPECT_EQ(LogReader::Instance().CountPrefixSince(mark, "SendThread 1907 : Leave"), 0u);
}

// The per-interface worker's stop has no group to leave: no Leave and no Alter line.
TEST(SsdpMultiCommandWorker, ExitLeavesNoGroup) {
    Numbered<CSearchDeviceMultiCommandThead> worker(1570);
    const std::size_t mark = LogReader::Instance().Mark();
    worker.ExitSearchThread();
    const std::vector<std::string> m = LogReader::Instance().MessagesSince(mark);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], "SendThread 1570 : Exit Search Device Tread , bExitSock : 1  ");
}

} // namespace
