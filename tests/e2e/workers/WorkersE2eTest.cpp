// The discovery workers on real sockets against devsim devices on the sandbox LAN:
//   host 10.77.1.1 (default and multicast route) -- devices 10.77.1.10 (A1), 10.77.1.11 (B2)
//   host 10.77.2.1                               -- device  10.77.2.10 (C3)
// Workers are created directly, each test stops its own; records arrive at call_backup.
// Runs only inside tests/net/sandbox (see CMakeLists.txt); without it every test is skipped.
#include "CallbackEntries.h"
#include "CommonStruct.h"
#include "SearchDeviceBroadcastThread.h"
#include "SearchDeviceClient.h"
#include "SearchDeviceMultiCommandThread.h"
#include "SearchDeviceMulticastThread.h"
#include "ShowLog.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = 5s; // for anything that should take milliseconds

// --- Records at the callback ------------------------------------------------------------

struct Record {
    deviceinfo info;
    int port;
    std::string Id() const { return std::string(info.id, strnlen(info.id, 32)); }
    std::string Ip() const { return std::string(info.ip, strnlen(info.ip, 32)); }
};

// Keeps every record the library hands over, and watches that the callback is never entered
// by two threads at once. An optional hold inside the callback widens the window for that.
class Collector {
public:
    static Collector& Instance() {
        static Collector c;
        return c;
    }

    static int Callback(void* info, int port) {
        Record r{};
        std::memcpy(&r.info, info, sizeof r.info);
        r.port = port;
        // The hold is the window another worker's record must wait out.
        Instance().records_.Add(r);
        return 0;
    }

    void Reset(std::chrono::milliseconds hold = 0ms) {
        records_.Reset();
        records_.SetHold(hold);
        CSearchDeviceClient::SetResultCallback(&Collector::Callback);
    }

    // The records once done(records) holds, or whatever came when the deadline passed.
    std::vector<Record> WaitFor(const std::function<bool(const std::vector<Record>&)>& done,
                                std::chrono::milliseconds deadline = kDeadline) {
        return records_.WaitFor(done, deadline);
    }

    std::vector<Record> Snapshot() { return records_.Snapshot(); }

    int MaxInside() const { return records_.MaxInside(); }

private:
    CallbackEntries<Record> records_;
};

std::vector<Record> OfPort(const std::vector<Record>& all, int port) {
    std::vector<Record> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [port](const Record& r) { return r.port == port; });
    return out;
}

std::function<bool(const std::vector<Record>&)> AtLeast(int port, std::size_t n) {
    return [port, n](const std::vector<Record>& all) { return OfPort(all, port).size() >= n; };
}

const Record* FindId(const std::vector<Record>& records, const std::string& id) {
    for (const Record& r : records)
        if (r.Id() == id)
            return &r;
    return nullptr;
}

struct Want {
    const char* id;
    const char* ip;
    const char* host;
    const char* product;
    const char* firmware;
    const char* os_version;
    const char* factory;
    int type;
};

void ExpectRecord(const std::vector<Record>& records, const Want& w) {
    SCOPED_TRACE(w.id);
    const Record* r = FindId(records, w.id);
    ASSERT_NE(r, nullptr) << "no record with id " << w.id;
    EXPECT_STREQ(r->info.ip, w.ip);
    EXPECT_STREQ(r->info.host, w.host);
    EXPECT_STREQ(r->info.product, w.product);
    EXPECT_STREQ(r->info.firmware, w.firmware);
    EXPECT_STREQ(r->info.os_version, w.os_version);
    EXPECT_STREQ(r->info.factory, w.factory);
    EXPECT_EQ(r->info.type, w.type);
    EXPECT_EQ(r->info.lifetime, 60);
}

// --- The library's log, read back -----------------------------------------------------------

// The log goes to a directory of the sandbox run. Messages are log lines without their
// "*[DD::HH:MM:SS]" stamp and CR LF, trailing blanks kept.
class Log {
public:
    static Log& Instance() {
        static Log log;
        return log;
    }

    bool Ready() const { return !dir_.empty(); }
    std::size_t Mark() const { return Messages().size(); }

    std::vector<std::string> Since(std::size_t mark) const {
        std::vector<std::string> all = Messages();
        return std::vector<std::string>(
            all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
    }

    std::size_t Count(std::size_t mark, const std::string& message) const {
        const auto all = Since(mark);
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
    }

    std::size_t CountPrefix(std::size_t mark, const std::string& prefix) const {
        std::size_t n = 0;
        for (const std::string& m : Since(mark))
            n += m.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }

    // Waits until done() holds (the log is written by the receive threads).
    bool WaitFor(const std::function<bool()>& done) const {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(10ms); // the log has no event to wait on; poll it
        }
        return true;
    }

private:
    Log() {
        const char* sandbox = std::getenv("NASSCOUT_SANDBOX_DIR");
        if (sandbox == nullptr)
            return;
        dir_ = std::string(sandbox) + "/library-log/";
        if (::mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST) {
            dir_.clear();
            return;
        }
        SearchDeviceShowLog::io_log_init(true, dir_.c_str());
    }

    std::vector<std::string> Messages() const {
        SearchDeviceShowLog::io_log_flush();
        std::vector<std::string> out;
        DIR* d = opendir(dir_.c_str());
        if (d == nullptr)
            return out;
        std::string path;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 19 && name.compare(name.size() - 19, 19, "SearchDeviceLog.txt") == 0)
                path = dir_ + name;
        }
        closedir(d);
        std::ifstream in(path, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::size_t stamp = line.rfind("*[");
            out.push_back(stamp == std::string::npos ? line : line.substr(0, stamp));
        }
        return out;
    }

    std::string dir_;
};

// --- The sandbox --------------------------------------------------------------------------

std::string SandboxDir() {
    const char* dir = std::getenv("NASSCOUT_SANDBOX_DIR");
    return dir ? dir : "";
}

void SignalDevsim(int sig) {
    std::ifstream pids(SandboxDir() + "/devsim.pids");
    int pid = 0;
    while (pids >> pid)
        ::kill(pid, sig);
}

dhcppacket DefaultProbe() {
    dhcppacket p;
    std::memset(&p, 0, sizeof p);
    p.op = 11;
    p.type = 1;
    std::memset(&p.xid, 0xFF, sizeof p.xid);
    return p;
}

std::string Hex(const void* data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<const unsigned char*>(data)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A socket that holds a port as another program would. It allows address reuse, so that only
// a worker that sets no reuse option of its own is kept off the port.
class PortHolder {
public:
    explicit PortHolder(unsigned short port) : socket_(io_) {
        socket_.open(boost::asio::ip::udp::v4());
        socket_.set_option(boost::asio::socket_base::reuse_address(true));
        socket_.bind(boost::asio::ip::udp::endpoint(boost::asio::ip::udp::v4(), port));
    }

private:
    boost::asio::io_context io_;
    boost::asio::ip::udp::socket socket_;
};

// Workers are never destroyed (their detached receive threads use them); each test stops
// the ones it started, which frees their ports for the next test.
template <class Worker> Worker* Start(const char* ip, int port, bool retry) {
    // Kept reachable for the life of the process, so a leak checker does not count them.
    static auto* const kept = new std::vector<CSearchDeviceThread*>();
    auto* w = new Worker();
    kept->push_back(w);
    w->InitSearchThread(ip, port, retry);
    return w;
}

class WorkersE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (SandboxDir().empty() || !Log::Instance().Ready())
            GTEST_SKIP() << "runs only inside tests/net/sandbox";
        Collector::Instance().Reset();
        mark_ = Log::Instance().Mark();
    }
    void TearDown() override {
        for (CSearchDeviceThread* w : started_)
            w->ExitSearchThread();
    }
    template <class Worker> Worker* Run(const char* ip, int port, bool retry) {
        Worker* w = Start<Worker>(ip, port, retry);
        started_.push_back(w);
        return w;
    }
    void Search(CSearchDeviceThread* w) {
        dhcppacket probe = DefaultProbe();
        w->ClearOldDeviceInfo();
        EXPECT_EQ(w->SendSearchCommandToDevice(probe), 0);
    }

    std::size_t mark_ = 0;
    std::vector<CSearchDeviceThread*> started_;
};

const Want kA1Broadcast{"A1", "10.77.1.10", "nas1", "NS100", "", "", "QEV", 1};
const Want kB2Broadcast{"B2", "10.77.1.11", "nas two", "K2", "", "", "KOLDA", 7};
const Want kA1Ssdp{"A1", "10.77.1.10", "nas1", "NS100", "1.2", "2.1", "QEV", 1};
const Want kB2Ssdp{"B2", "10.77.1.11", "nas two", "K2", "3.0.1", "2.0", "KOLDA", 1};
const Want kC3Ssdp{"C3", "10.77.2.10", "nas3", "B4", "0.9", "2.0", "BREMU", 1};

// The probe leaves port 67 unchanged for 255.255.255.255:68; both devices of the first subnet
// answer, and their records carry port 67 and the sender's address.
TEST_F(WorkersE2e, BroadcastAnswersCarryPort67AndTheSendersAddress) {
    auto* w = Run<CSearchDeviceBroadcastThread>(nullptr, 67, false);
    Search(w);
    const auto records = Collector::Instance().WaitFor(AtLeast(67, 2));
    ASSERT_EQ(OfPort(records, 67).size(), 2u);
    ExpectRecord(records, kA1Broadcast);
    ExpectRecord(records, kB2Broadcast);

    const dhcppacket probe = DefaultProbe();
    std::ifstream capture(SandboxDir() + "/probes.hex");
    std::string line;
    std::vector<std::string> captured;
    while (std::getline(capture, line))
        captured.push_back(line);
    EXPECT_EQ(captured, std::vector<std::string>{Hex(&probe, sizeof probe)});
}

// The group worker's search is answered with records on port 1900; its own request, looped
// back to it, gets only the entry line and goes no further.
TEST_F(WorkersE2e, MulticastAnswersCarryPort1900AndOwnSearchIsDropped) {
    auto* w = Run<CSearchDeviceMulticastThread>(nullptr, 1900, false);
    Search(w);
    const auto records = Collector::Instance().WaitFor(AtLeast(1900, 2));
    ASSERT_EQ(OfPort(records, 1900).size(), 2u);
    ExpectRecord(records, kA1Ssdp);
    ExpectRecord(records, kB2Ssdp);

    const std::string entry = "SendThread 1900 : Handle Mulitcast Recive Information  ";
    const std::string success =
        "SendThread 1900 : Handle Mulitcast Recive Information Success, type = 1 ";
    Log& log = Log::Instance();
    EXPECT_TRUE(log.WaitFor([&] { return log.Count(mark_, entry) >= 3; }));
    EXPECT_EQ(log.Count(mark_, entry), 3u) << "two answers and the own request";
    EXPECT_EQ(log.Count(mark_, success), 2u);
    EXPECT_EQ(log.CountPrefix(mark_, "SendThread 1900 : Handle Mulitcast Recive Information Fail"),
              0u);
    EXPECT_EQ(Collector::Instance().Snapshot().size(), 2u);

    // The devices saw the request itself: 129 bytes, without the text's NUL.
    const std::string request = "M-SEARCH * HTTP/1.1\r\n"
                                "HOST: 239.143.255.250:1900\r\n"
                                "ST: urn:schemas-upnp-org:device:HomeNasDevice:1\r\n"
                                "MAN: \"ssdp:discover\"\r\n"
                                "MX: 3\r\n"
                                "\r\n";
    ASSERT_EQ(request.size(), 129u);
    std::ifstream capture(SandboxDir() + "/searches.hex");
    std::string line;
    std::vector<std::string> captured;
    while (std::getline(capture, line))
        captured.push_back(line);
    EXPECT_EQ(captured, std::vector<std::string>{Hex(request.data(), request.size())});
}

// A per-interface worker gets the answers to its own request, with its own port, and not the
// announcements sent to the group; those reach the group worker. The second subnet's worker
// reaches the second subnet's device.
TEST_F(WorkersE2e, PerInterfaceWorkerGetsItsAnswersNotTheAnnouncements) {
    auto* group = Run<CSearchDeviceMulticastThread>(nullptr, 1900, false);
    (void)group;
    auto* first = Run<CSearchDeviceMultiCommandThead>("10.77.1.1", 1530, true);
    auto* second = Run<CSearchDeviceMultiCommandThead>("10.77.2.1", 1550, true);
    Search(first);
    Search(second);
    auto records = Collector::Instance().WaitFor([](const std::vector<Record>& all) {
        return OfPort(all, 1530).size() >= 2 && OfPort(all, 1550).size() >= 1;
    });
    ExpectRecord(OfPort(records, 1530), kA1Ssdp);
    ExpectRecord(OfPort(records, 1530), kB2Ssdp);
    ExpectRecord(OfPort(records, 1550), kC3Ssdp);
    EXPECT_EQ(OfPort(records, 1900).size(), 0u) << "answers go to the searcher's port only";

    SignalDevsim(SIGUSR1); // one alive round from every device
    records = Collector::Instance().WaitFor(AtLeast(1900, 2));
    const auto alive = OfPort(records, 1900);
    ASSERT_EQ(alive.size(), 2u);
    for (const Record& r : alive)
        EXPECT_EQ(r.info.type, 2) << r.Id();
    // The announcements reached the host together; give the other receive threads a moment.
    records = Collector::Instance().WaitFor(
        [](const std::vector<Record>& all) { return all.size() > 5; }, 300ms);
    EXPECT_EQ(OfPort(records, 1530).size(), 2u);
    EXPECT_EQ(OfPort(records, 1550).size(), 1u);
    EXPECT_EQ(records.size(), 5u);
}

// An alive and then a bye from the same device reach the group worker as type 2, then 4.
TEST_F(WorkersE2e, AliveThenByebyeGiveType2Then4) {
    Run<CSearchDeviceMulticastThread>(nullptr, 1900, false);
    SignalDevsim(SIGUSR1);
    Collector::Instance().WaitFor(AtLeast(1900, 2));
    SignalDevsim(SIGTERM); // devsim says byebye for every device and ends
    const auto records = Collector::Instance().WaitFor(AtLeast(1900, 4));
    for (const char* id : {"A1", "B2"}) {
        std::vector<int> types;
        for (const Record& r : records)
            if (r.Id() == id)
                types.push_back(r.info.type);
        EXPECT_EQ(types, (std::vector<int>{2, 4})) << id;
    }
    const Record* bye = nullptr;
    for (const Record& r : records)
        if (r.Id() == "A1" && r.info.type == 4)
            bye = &r;
    ASSERT_NE(bye, nullptr);
    EXPECT_STREQ(bye->info.ip, "10.77.1.10") << "a bye without LOCATION takes the sender";
}

// Port 1900 held by another socket: the worker moves to 1901, logs the Test line, and its
// records carry 1901.
TEST_F(WorkersE2e, Port1900HeldMovesTheWorkerTo1901) {
    PortHolder holder(1900);
    auto* w = Run<CSearchDeviceMulticastThread>(nullptr, 1900, true);
    Log& log = Log::Instance();
    EXPECT_EQ(log.CountPrefix(mark_, "SendThread 1900 : Create Search Device Work Thread Error : "),
              1u);
    EXPECT_EQ(log.Count(mark_, "SendThread 1900 : Handle Create Search Device Work Thread Error  "),
              1u);
    EXPECT_EQ(log.Count(mark_, "SendThread 1901 : Test Create Search Device Work Thread, "
                               "testCount = 1, port = 1901  "),
              1u);
    EXPECT_EQ(log.CountPrefix(mark_, "SendThread 1901 : Create Search Device Work Thread Error"),
              0u);
    Search(w);
    const auto records = Collector::Instance().WaitFor(AtLeast(1901, 2));
    EXPECT_EQ(OfPort(records, 1901).size(), 2u);
    EXPECT_EQ(OfPort(records, 1900).size(), 0u);
}

// Port 67 held: one error line, no retry on any other port, and the probe fails at sending.
TEST_F(WorkersE2e, Port67HeldGivesTheErrorLineAndNoRetry) {
    PortHolder holder(67);
    auto* w = Run<CSearchDeviceBroadcastThread>(nullptr, 67, false);
    Log& log = Log::Instance();
    EXPECT_EQ(log.CountPrefix(mark_, "SendThread 67 : Create Search Device Work Thread Error : "),
              1u);
    for (const std::string& m : log.Since(mark_)) {
        EXPECT_EQ(m.find("Test Create"), std::string::npos) << m;
        EXPECT_EQ(m.rfind("SendThread 68 ", 0), std::string::npos) << m;
    }
    Search(w);
    EXPECT_EQ(log.CountPrefix(mark_, "SendThread 67 : Send Broadcast Search Error : "), 1u);
    EXPECT_TRUE(Collector::Instance().Snapshot().empty());
}

// Four workers receive at the same moment; the callback, which dwells a little, is never
// entered twice at once, and every record still arrives.
TEST_F(WorkersE2e, CallbackIsNeverEnteredTwiceAtOnce) {
    Collector::Instance().Reset(30ms);
    std::vector<CSearchDeviceThread*> workers = {
        Run<CSearchDeviceBroadcastThread>(nullptr, 67, false),
        Run<CSearchDeviceMulticastThread>(nullptr, 1900, false),
        Run<CSearchDeviceMultiCommandThead>("10.77.1.1", 1530, true),
        Run<CSearchDeviceMultiCommandThead>("10.77.2.1", 1550, true)};
    for (CSearchDeviceThread* w : workers)
        Search(w);
    const auto records = Collector::Instance().WaitFor(
        [](const std::vector<Record>& all) { return all.size() >= 7; });
    EXPECT_EQ(OfPort(records, 67).size(), 2u);
    EXPECT_EQ(OfPort(records, 1900).size(), 2u);
    EXPECT_EQ(OfPort(records, 1530).size(), 2u);
    EXPECT_EQ(OfPort(records, 1550).size(), 1u);
    EXPECT_EQ(Collector::Instance().MaxInside(), 1);
    // In the log, too, each hand-off holds the mutex alone: between one worker's "have
    // Mutex" and its "Success Handle" no other worker has it.
    Log& log = Log::Instance();
    const std::string done = "Thread Find Device Success Handle  ";
    auto ends = [&] {
        std::size_t n = 0;
        for (const std::string& m : log.Since(mark_))
            n +=
                m.size() > done.size() && m.compare(m.size() - done.size(), done.size(), done) == 0;
        return n;
    };
    EXPECT_TRUE(log.WaitFor([&] { return ends() >= 7; }));
    int holder = 0;
    std::size_t handOffs = 0, waitedWhileHeld = 0;
    for (const std::string& m : log.Since(mark_)) {
        int port = 0, again = 0;
        char rest[64] = {};
        if (std::sscanf(m.c_str(), "Handle %d : Search %d Thread Find Device %63[^\n]", &port,
                        &again, rest) != 3)
            continue;
        const std::string what = rest;
        if (what == "and wait for mutex  " && holder != 0 && holder != port)
            ++waitedWhileHeld;
        if (what == "have Mutex  ") {
            EXPECT_EQ(holder, 0) << "port " << port << " has the mutex while " << holder
                                 << " holds it";
            holder = port;
        } else if (what == "Success Handle  ") {
            EXPECT_EQ(holder, port);
            holder = 0;
            ++handOffs;
        }
    }
    EXPECT_EQ(handOffs, 7u);
    EXPECT_GT(waitedWhileHeld, 0u) << "no two records met at the mutex; the case proves nothing";
}

} // namespace
