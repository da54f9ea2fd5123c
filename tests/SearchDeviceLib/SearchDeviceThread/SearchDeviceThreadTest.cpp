// Tests of the worker base with a worker that records what its receive loop hands on. Opens
// sockets: runs only inside a network namespace of its own, loopback traffic only.
#include "SearchDeviceThread.h"
#include "ShowLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kExitDeadline = 1s;    // a stopped loop must end within this
constexpr auto kArrivalDeadline = 2s; // a loopback datagram reaches the handler within this

// A worker whose parser records every call; optionally it holds each call until released, or
// throws from it.
class RecordingWorker : public CSearchDeviceThread {
public:
    struct Call {
        std::string bytes; // data[0, length)
        std::string rest;  // data[length, 1025): must be all zero
        int length;
        std::string sender;
        std::thread::id thread;
    };

    void HandleReceiveInfo(char* data, int length, std::string& sender) override {
        const int inside = ++inside_;
        int seen = maxInside_.load();
        while (inside > seen && !maxInside_.compare_exchange_weak(seen, inside)) {
        }
        Call call{std::string(data, static_cast<std::size_t>(length)),
                  std::string(data + length, static_cast<std::size_t>(1025 - length)), length,
                  sender, std::this_thread::get_id()};
        std::unique_lock<std::mutex> lock(mutex_);
        calls_.push_back(call);
        changed_.notify_all();
        if (holdCalls_) {
            changed_.wait_for(lock, 5s, [this] { return released_ >= calls_.size(); });
        }
        --inside_;
        if (throwFromParser_) {
            throw std::runtime_error("parser gave up");
        }
    }

    int HandleProtocolInfo() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_ = true;
            tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
            changed_.notify_all();
        }
        const int result = CSearchDeviceThread::HandleProtocolInfo();
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
        return result;
    }

    template <class Pred> bool WaitFor(std::chrono::milliseconds deadline, Pred pred) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, deadline, pred);
    }
    bool WaitForCalls(std::size_t n, std::chrono::milliseconds deadline = kArrivalDeadline) {
        return WaitFor(deadline, [&] { return calls_.size() >= n; });
    }
    bool WaitForLastCall(const std::string& bytes, std::chrono::milliseconds deadline) {
        return WaitFor(deadline, [&] { return !calls_.empty() && calls_.back().bytes == bytes; });
    }
    bool WaitEnded(std::chrono::milliseconds deadline = kExitDeadline) {
        return WaitFor(deadline, [&] { return ended_; });
    }
    bool WaitStarted() {
        return WaitFor(kArrivalDeadline, [&] { return started_; });
    }
    void ReleaseCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = static_cast<std::size_t>(-1);
        holdCalls_ = false;
        changed_.notify_all();
    }
    void ReleaseOneCall() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++released_;
        changed_.notify_all();
    }

    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    bool Started() {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_;
    }
    bool Ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }
    pid_t ReceiveThreadId() {
        std::lock_guard<std::mutex> lock(mutex_);
        return tid_;
    }

    void HoldCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        holdCalls_ = true;
    }
    // Something done to the bound socket before the receive thread starts.
    void BeforeReceiving(std::function<void(int)> step) { beforeReceiving_ = std::move(step); }
    void ThrowFromParser() { throwFromParser_ = true; }
    int MaxConcurrentCalls() const { return maxInside_.load(); }

    const std::string& Ip() const { return strIP; }
    int Port() const { return nPort; }
    int TestCount() const { return testCount; }
    bool ExitFlag() const { return bExitSock; }
    bool RetryFlag() const { return bRetryNextPort; }
    bool SocketOpen() const { return udpSocket.is_open(); }
    int NativeHandle() { return udpSocket.native_handle(); }

    bool Replace(const deviceinfo& record, bool forget = false) {
        return ReplaceOldDeviceInfo(record, forget);
    }
    deviceinfo OldRecord() {
        boost::lock_guard<boost::mutex> lock(m_OldDeviceMutex);
        return oldDeviceInfo;
    }

protected:
    void AfterBind() override {
        if (beforeReceiving_)
            beforeReceiving_(udpSocket.native_handle());
    }

private:
    std::function<void(int)> beforeReceiving_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    bool started_ = false;
    bool ended_ = false;
    pid_t tid_ = 0;
    bool holdCalls_ = false;
    std::size_t released_ = 0;
    std::atomic<bool> throwFromParser_{false};
    std::atomic<int> inside_{0};
    std::atomic<int> maxInside_{0};
};

// Sends datagrams to 127.0.0.1 from a port of its own.
class Sender {
public:
    Sender() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~Sender() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool Send(int port, const std::string& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<unsigned short>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                        sizeof to) == static_cast<ssize_t>(bytes.size());
    }

private:
    int fd_;
};

// Holds a UDP port on the wildcard address, so that a worker's bind to it fails.
class PortBlocker {
public:
    explicit PortBlocker(int port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<unsigned short>(port));
        at.sin_addr.s_addr = htonl(INADDR_ANY);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    }
    ~PortBlocker() { ::close(fd_); }
    bool Bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

// Distinct bytes, none of them zero, so a cut or a stale byte shows.
std::string Pattern(std::size_t n, int seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(1 + (i * 7 + static_cast<std::size_t>(seed)) % 255);
    }
    return s;
}

// ExitSearchThread with a deadline. A stop that does not return leaves a wedged worker behind
// that no later case could survive, so the run ends right there with the reason.
void StopWithin(RecordingWorker* w, std::chrono::milliseconds deadline = kExitDeadline) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread([w, done] {
        w->ExitSearchThread();
        done->set_value();
    }).detach();
    if (returned.wait_for(deadline) != std::future_status::ready) {
        std::fprintf(stderr, "FATAL: ExitSearchThread on port %d did not return within %lld ms\n",
                     w->Port(), static_cast<long long>(deadline.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
}

// True once the thread sits in a receive system call (it has nowhere else to block).
bool WaitBlockedInReceive(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    const auto until = Clock::now() + kArrivalDeadline;
    while (Clock::now() < until) {
        std::ifstream in(path);
        long number = -1;
        if (in >> number && (number == SYS_recvmsg || number == SYS_recvfrom)) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// True once a datagram waits in the socket's receive queue.
bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 1000) == 1 && (p.revents & POLLIN) != 0;
}

// Bytes waiting in the receive queue of the UDP socket bound to port, from /proc/net/udp's
// "tx_queue:rx_queue" column; -1 when there is no such socket.
long ReceiveQueueBytes(int port) {
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const std::size_t colon = local.find(':');
        const std::size_t queueColon = queues.find(':');
        if (colon == std::string::npos || queueColon == std::string::npos)
            continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            return std::stol(queues.substr(queueColon + 1), nullptr, 16);
    }
    return -1;
}

bool WaitReceiveQueueEmpty(int port) {
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
        if (ReceiveQueueBytes(port) == 0)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// True once the worker has counted that many failed receives.
bool WaitReceiveErrors(const CSearchDeviceThread& w, std::uint64_t count) {
    const auto until = Clock::now() + kArrivalDeadline;
    while (Clock::now() < until) {
        searchdevice_worker_status status{};
        w.GetStatus(status);
        if (status.receive_errors >= count)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

// Every case logs into a fresh directory, so its log lines can be read back. A worker whose
// receive thread did not end is left alive on purpose: destroying it would pull the worker
// from under a running thread.
class WorkerBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/nasscout-worker-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr) << std::strerror(errno);
        dir_ = std::string(pattern) + "/";
        ASSERT_EQ(SearchDeviceShowLog::io_log_init(true, dir_.c_str()), 1);
    }
    void TearDown() override {
        for (RecordingWorker* w : workers_) {
            if (w->Started() && !w->Ended()) {
                w->ReleaseCalls();
                StopWithin(w);
                if (!w->WaitEnded(5s)) {
                    continue; // leaked, see above
                }
            }
            delete w;
        }
        SearchDeviceShowLog::io_log_init(false, nullptr);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    RecordingWorker* NewWorker() {
        workers_.push_back(new RecordingWorker);
        return workers_.back();
    }
    // A running worker on the given port, its loop blocked in its first receive.
    RecordingWorker* RunningWorker(int port) {
        RecordingWorker* w = NewWorker();
        w->InitSearchThread(nullptr, port, false);
        EXPECT_TRUE(w->WaitStarted());
        EXPECT_TRUE(WaitBlockedInReceive(w->ReceiveThreadId()));
        return w;
    }

    std::string Log() const {
        SearchDeviceShowLog::io_log_flush();
        std::string text;
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (dirent* e = ::readdir(d)) {
                if (std::strstr(e->d_name, "SearchDeviceLog.txt") != nullptr) {
                    std::ifstream in(dir_ + e->d_name, std::ios::binary);
                    text.assign(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
                }
            }
            ::closedir(d);
        }
        return text;
    }

    std::string dir_;
    std::vector<RecordingWorker*> workers_;
};

// ---- set-up ----

TEST_F(WorkerBaseTest, InitStoresItsArgumentsAndLogsInOrder) {
    struct Case {
        const char* name;
        const char* ip;
        int port;
        bool retry;
        const char* storedIp;
    };
    const Case cases[] = {
        {"null address on port 67", nullptr, 67, false, ""},
        {"empty address", "", 41010, false, ""},
        {"an address and the retry flag", "127.0.0.1", 41011, true, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWorker* w = NewWorker();
        w->InitSearchThread(c.ip, c.port, c.retry);
        ASSERT_TRUE(w->WaitStarted());
        EXPECT_EQ(w->Ip(), c.storedIp);
        EXPECT_EQ(w->Port(), c.port);
        EXPECT_EQ(w->RetryFlag(), c.retry);
        EXPECT_EQ(w->TestCount(), 0);
        EXPECT_FALSE(w->ExitFlag());
        EXPECT_TRUE(w->SocketOpen());

        const std::string p = std::to_string(c.port);
        const std::string log = Log();
        const std::size_t init = log.find(
            "SendThread " + p + " : Init Search Device Work Thread Value, strIP : " + c.storedIp +
            ", nPort : " + p + "  *[");
        const std::size_t create =
            log.find("SendThread " + p + " : Create Search Device Work Thread   *[");
        ASSERT_NE(init, std::string::npos) << log;
        ASSERT_NE(create, std::string::npos) << log;
        EXPECT_LT(init, create);
        ASSERT_TRUE(WaitBlockedInReceive(w->ReceiveThreadId()));
        EXPECT_NE(Log().find("SendThread " + p + " : Begin Search Device Work Thread  *["),
                  std::string::npos);
        StopWithin(w);
        EXPECT_TRUE(w->WaitEnded());
    }
}

// The socket's kernel receive buffer is sized for a burst of answers, and the grant is logged.
// The tests run as root in their namespace, where the forced form passes net.core.rmem_max.
TEST_F(WorkerBaseTest, ReceiveBufferIsSizedForBurstsAndTheGrantLogged) {
    RecordingWorker* w = RunningWorker(41015);
    int granted = 0;
    socklen_t length = sizeof granted;
    ASSERT_EQ(::getsockopt(w->NativeHandle(), SOL_SOCKET, SO_RCVBUF, &granted, &length), 0);
    if (::geteuid() == 0) {
        EXPECT_GE(granted, CSearchDeviceThread::kWantedReceiveBuffer);
    }
    EXPECT_EQ(w->GrantedReceiveBuffer(), granted);
    const std::string log = Log();
    const std::size_t line = log.find(
        "SendThread 41015 : Receive Buffer Granted : " + std::to_string(granted) + " Bytes  *[");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_LT(log.find("SendThread 41015 : Create Search Device Work Thread   *["), line);
    StopWithin(w);
}

// Datagrams the kernel drops on a full receive buffer are counted: the loop is held in one
// call while far more datagrams arrive than the buffer holds.
TEST_F(WorkerBaseTest, DatagramsLostOnAFullBufferAreCounted) {
    constexpr int kPort = 41016;
    constexpr int kFlood = 40000; // about ten times what a 4 MiB buffer holds of 1-byte datagrams
    RecordingWorker* w = RunningWorker(kPort);
    w->HoldCalls();
    Sender sender;
    ASSERT_TRUE(sender.Send(kPort, "held"));
    ASSERT_TRUE(w->WaitForCalls(1));
    int sent = 0;
    for (int i = 0; i < kFlood; ++i)
        sent += sender.Send(kPort, "x") ? 1 : 0;
    w->ReleaseCalls();
    // The count comes with the next datagram received after the drops; it is sent once the
    // loop has emptied the buffer, so that it is not dropped itself.
    ASSERT_TRUE(WaitReceiveQueueEmpty(kPort)) << "the loop did not empty its buffer";
    ASSERT_TRUE(sender.Send(kPort, "after"));
    ASSERT_TRUE(w->WaitForLastCall("after", 10s)) << "the last datagram did not arrive";

    searchdevice_worker_status status{};
    w->GetStatus(status);
    EXPECT_GT(status.dropped_overflow, 0u);
    EXPECT_LE(status.received + status.dropped_overflow, static_cast<std::uint64_t>(sent) + 2u);
    EXPECT_EQ(status.receive_errors, 0u);
}

// ---- the receive buffer: at most 1024 bytes, always followed by zeros ----

TEST_F(WorkerBaseTest, DatagramSizesAndTheZeroAfterThem) {
    constexpr int kPort = 41020;
    RecordingWorker* w = RunningWorker(kPort);
    Sender sender;
    struct Case {
        const char* name;
        std::size_t sent;
        int received;
    };
    // Longest first: bytes left over from a longer datagram would show after a shorter one.
    const Case cases[] = {
        {"1500 bytes arrive as their first 1024", 1500, 1024},
        {"1025 bytes arrive as 1024", 1025, 1024},
        {"1024 bytes arrive whole", 1024, 1024},
        {"1023 bytes", 1023, 1023},
        {"a broadcast answer of 148 bytes", 148, 148},
        {"one byte", 1, 1},
    };
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Pattern(c.sent, static_cast<int>(n));
        ASSERT_TRUE(sender.Send(kPort, bytes));
        ASSERT_TRUE(w->WaitForCalls(++n));
        const RecordingWorker::Call call = w->Calls().back();
        EXPECT_EQ(call.length, c.received);
        EXPECT_EQ(call.bytes, bytes.substr(0, static_cast<std::size_t>(c.received)));
        EXPECT_EQ(call.rest, std::string(1025 - static_cast<std::size_t>(c.received), '\0'));
        EXPECT_EQ(call.sender, "127.0.0.1");
        EXPECT_NE(Log().find("SendThread 41020 : Recive Socket Protocol IP : 127.0.0.1, nLen : " +
                             std::to_string(c.received) + "  *["),
                  std::string::npos);
    }
}

TEST_F(WorkerBaseTest, EmptyDatagramIsLoggedButNotHandedOn) {
    constexpr int kPort = 41030;
    RecordingWorker* w = RunningWorker(kPort);
    Sender sender;
    ASSERT_TRUE(sender.Send(kPort, ""));
    ASSERT_TRUE(sender.Send(kPort, "marker"));
    ASSERT_TRUE(w->WaitForCalls(1));
    // The log line of the marker's receive comes before its hand-off, so both passes are in.
    const std::string log = Log();
    const std::vector<RecordingWorker::Call> calls = w->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].bytes, "marker");
    EXPECT_EQ(Count(log, "SendThread 41030 : Reciver Socket Protocol Info  *["), 2u) << log;
    EXPECT_EQ(Count(log, "SendThread 41030 : Recive Socket Protocol IP : "), 1u) << log;
    EXPECT_EQ(log.find("nLen : 0"), std::string::npos);
}

// ---- handling order ----

TEST_F(WorkerBaseTest, TwoDatagramsAreHandledOneAfterTheOther) {
    constexpr int kPort = 41040;
    RecordingWorker* w = RunningWorker(kPort);
    w->HoldCalls();
    Sender sender;
    ASSERT_TRUE(sender.Send(kPort, "first"));
    ASSERT_TRUE(w->WaitForCalls(1));
    ASSERT_TRUE(sender.Send(kPort, "second"));
    ASSERT_TRUE(WaitReadable(w->NativeHandle()));
    // The second datagram waits in the socket while the first call is held.
    EXPECT_FALSE(w->WaitForCalls(2, 200ms));
    w->ReleaseOneCall();
    ASSERT_TRUE(w->WaitForCalls(2));
    w->ReleaseCalls();

    const std::vector<RecordingWorker::Call> calls = w->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].bytes, "first");
    EXPECT_EQ(calls[1].bytes, "second");
    EXPECT_EQ(calls[0].thread, calls[1].thread);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(w->MaxConcurrentCalls(), 1);
}

// ---- the stop ----

TEST_F(WorkerBaseTest, ExitEndsABlockedLoopWithinOneSecond) {
    constexpr int kPort = 41050;
    RecordingWorker* w = RunningWorker(kPort);
    const auto start = Clock::now();
    StopWithin(w);
    ASSERT_TRUE(w->WaitEnded()) << "receive thread still blocked after ExitSearchThread";
    EXPECT_LT(Clock::now() - start, kExitDeadline);
    EXPECT_TRUE(w->ExitFlag());
    EXPECT_FALSE(w->SocketOpen());

    Sender sender;
    sender.Send(kPort, "too late");
    EXPECT_FALSE(w->WaitForCalls(1, 100ms));

    // The interrupted receive logs its pass line and nothing after it.
    const std::string log = Log();
    const std::size_t exit =
        log.find("SendThread 41050 : Exit Search Device Tread , bExitSock : 1  *[");
    ASSERT_NE(exit, std::string::npos) << log;
    EXPECT_EQ(Count(log, "SendThread 41050 : Reciver Socket Protocol Info  *["), 1u) << log;
    EXPECT_EQ(Count(log, "SendThread 41050 : Recive Socket Protocol IP"), 0u) << log;
}

TEST_F(WorkerBaseTest, NothingQueuedIsHandedOnAfterExit) {
    constexpr int kPort = 41060;
    RecordingWorker* w = RunningWorker(kPort);
    w->HoldCalls();
    Sender sender;
    ASSERT_TRUE(sender.Send(kPort, "in hand"));
    ASSERT_TRUE(w->WaitForCalls(1));
    ASSERT_TRUE(sender.Send(kPort, "queued"));
    ASSERT_TRUE(WaitReadable(w->NativeHandle()));

    // The stop waits for the call in hand to return; the datagram behind it is not handed on.
    std::future<void> stopped = std::async(std::launch::async, [w] { w->ExitSearchThread(); });
    EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout)
        << "the stop returned while a call was still in hand";
    w->ReleaseCalls();
    if (stopped.wait_for(kExitDeadline) != std::future_status::ready) {
        std::fprintf(stderr, "FATAL: ExitSearchThread did not return once the call returned\n");
        std::_Exit(1);
    }
    EXPECT_TRUE(w->Ended()) << "the stop returned before the receive thread ended";
    const std::vector<RecordingWorker::Call> calls = w->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].bytes, "in hand");
}

TEST_F(WorkerBaseTest, ExitTwiceIsHarmless) {
    RecordingWorker* w = RunningWorker(41070);
    StopWithin(w);
    StopWithin(w);
    EXPECT_TRUE(w->WaitEnded());
    EXPECT_EQ(Count(Log(), "SendThread 41070 : Exit Search Device Tread , bExitSock : 1  *["), 2u);
}

// ---- failed receives ----

// An ICMP-reported error is transient: counted, logged once, and the loop goes on receiving.
// (The worker's socket is connected here to a port nobody holds, so the kernel reports the
// port-unreachable of its send to the next receive.)
TEST_F(WorkerBaseTest, TransientReceiveErrorIsCountedAndTheLoopGoesOn) {
    constexpr int kPort = 41100;
    constexpr int kPeer = 41101;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(kPeer);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    RecordingWorker* w = NewWorker();
    w->BeforeReceiving([&peer](int fd) {
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer), 0);
    });
    w->InitSearchThread(nullptr, kPort, false);
    ASSERT_TRUE(w->WaitStarted());
    ASSERT_TRUE(WaitBlockedInReceive(w->ReceiveThreadId()));
    ASSERT_EQ(::send(w->NativeHandle(), "x", 1, 0), 1);
    ASSERT_TRUE(WaitReceiveErrors(*w, 1)) << "the port-unreachable was not reported";

    // The peer now exists and sends; the datagram arrives after the error.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
    sockaddr_in to = peer;
    to.sin_port = htons(kPort);
    ASSERT_EQ(::sendto(fd, "after", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
    ASSERT_TRUE(w->WaitForCalls(1));
    ::close(fd);
    EXPECT_EQ(w->Calls()[0].bytes, "after");

    searchdevice_worker_status status{};
    w->GetStatus(status);
    EXPECT_EQ(status.receive_errors, 1u);
    EXPECT_EQ(status.state, SEARCHDEVICE_STATE_RUNNING);
    const std::string log = Log();
    EXPECT_EQ(Count(log, "SendThread 41100 : Recive Socket Error : Connection refused, 1 Times, "
                         "Wait 1 ms  *["),
              1u)
        << log;
    EXPECT_EQ(Count(log, "SendThread 41100 : Recive Socket Recovered After 1 Errors  *["), 1u);
    EXPECT_EQ(Count(log, "Stop Receiving"), 0u);
}

// Any other error ends the receive thread with one line, at once: the socket is of no more
// use to it (the worker's descriptor is made to be no socket at all here).
TEST_F(WorkerBaseTest, FatalReceiveErrorEndsTheReceiveWithOneLine) {
    constexpr int kPort = 41110;
    RecordingWorker* w = NewWorker();
    w->BeforeReceiving([](int fd) {
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::dup2(null, fd), fd);
        ::close(null);
    });
    w->InitSearchThread(nullptr, kPort, false);
    ASSERT_TRUE(w->WaitEnded(kArrivalDeadline)) << "the loop went on after a fatal error";

    searchdevice_worker_status status{};
    w->GetStatus(status);
    EXPECT_EQ(status.state, SEARCHDEVICE_STATE_RECEIVE_ENDED);
    EXPECT_EQ(status.receive_errors, 1u);
    const std::string log = Log();
    EXPECT_EQ(Count(log, "SendThread 41110 : Recive Socket Error, Stop Receiving : Socket "
                         "operation on non-socket  *["),
              1u)
        << log;
    StopWithin(w);
}

// ---- a failed set-up ----

TEST_F(WorkerBaseTest, WorkerWhoseSetUpFailedSurvivesEveryOperation) {
    constexpr int kPort = 41080;
    PortBlocker blocker(kPort);
    ASSERT_TRUE(blocker.Bound());
    RecordingWorker* w = NewWorker();
    w->InitSearchThread(nullptr, kPort, false);
    EXPECT_FALSE(w->SocketOpen());
    EXPECT_FALSE(w->Started());
    const std::string log = Log();
    EXPECT_NE(log.find("SendThread 41080 : Create Search Device Work Thread Error : "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Begin Search Device Work Thread"), std::string::npos);

    w->ClearOldDeviceInfo();
    dhcppacket probe{};
    probe.op = 11;
    EXPECT_EQ(w->SendSearchCommandToDevice(probe), 0);
    w->ExitSearchThread();
    w->ExitSearchThread();
    EXPECT_TRUE(w->ExitFlag());
    EXPECT_FALSE(w->SocketOpen());
    EXPECT_FALSE(w->Started());
    EXPECT_EQ(Count(Log(), "SendThread 41080 : Exit Search Device Tread , bExitSock : 1  *["), 2u);
}

// ---- an exception out of the parser ends the receive thread, not the worker ----

TEST_F(WorkerBaseTest, ExceptionFromTheParserEndsOnlyTheReceiveThread) {
    constexpr int kPort = 41090;
    RecordingWorker* w = RunningWorker(kPort);
    w->ThrowFromParser();
    Sender sender;
    ASSERT_TRUE(sender.Send(kPort, "bad"));
    ASSERT_TRUE(w->WaitEnded(kArrivalDeadline));
    EXPECT_NE(Log().find("SendThread 41090 : Create Socket Protocolt Server Error : parser gave "
                         "up  *["),
              std::string::npos);
    EXPECT_TRUE(w->SocketOpen());
    StopWithin(w);
    EXPECT_FALSE(w->SocketOpen());
}

// ---- the last record handed on ----

deviceinfo Record(const char* id, int type) {
    deviceinfo d;
    std::strncpy(d.id, id, 31);
    std::strncpy(d.ip, "10.0.0.7", 31);
    d.type = type;
    return d;
}

bool SameState(const deviceinfo& a, const deviceinfo& b) {
    return a.compare(b) && a.lifetime == b.lifetime;
}

TEST_F(WorkerBaseTest, LastRecordReplaceAndClear) {
    RecordingWorker* w = NewWorker();
    const deviceinfo x = Record("x", 1);
    deviceinfo xOlder = x;
    xOlder.lifetime = 10;
    const deviceinfo xAlive = Record("x", 2);
    const deviceinfo empty;

    struct Step {
        const char* name;
        const deviceinfo* record; // null: ClearOldDeviceInfo
        bool forget;
        bool handOn;
        const deviceinfo* after;
    };
    const Step steps[] = {
        {"a first record is new", &x, false, true, &x},
        {"the same record again is not", &x, false, false, &x},
        {"a lifetime change alone is not", &xOlder, false, false, &x},
        {"a changed type is", &xAlive, false, true, &xAlive},
        {"a duplicate with forgetting clears", &xAlive, true, false, &empty},
        {"after forgetting it is new again", &xAlive, false, true, &xAlive},
        {"the clear before a probe", nullptr, false, false, &empty},
        {"after the clear the same record is new", &xAlive, false, true, &xAlive},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.record == nullptr) {
            w->ClearOldDeviceInfo();
        } else {
            EXPECT_EQ(w->Replace(*s.record, s.forget), s.handOn);
        }
        EXPECT_TRUE(SameState(w->OldRecord(), *s.after));
    }
}

// The clear on the controlling thread and the parser's compare-and-replace never interleave:
// every state seen is one whole record or the empty one.
TEST_F(WorkerBaseTest, ClearNeverTearsTheLastRecord) {
    RecordingWorker* w = NewWorker();
    deviceinfo a;
    deviceinfo b;
    for (char* slot : {a.id, a.ip, a.host, a.product, a.firmware, a.os_version, a.factory}) {
        std::memset(slot, 'a', 31);
    }
    for (char* slot : {b.id, b.ip, b.host, b.product, b.firmware, b.os_version, b.factory}) {
        std::memset(slot, 'b', 31);
    }
    a.type = 1;
    b.type = 2;
    const deviceinfo empty;
    std::atomic<bool> stop{false};
    std::thread parser([&] {
        for (int i = 0; !stop; ++i) {
            w->Replace(i % 2 == 0 ? a : b);
        }
    });
    int torn = 0;
    for (int i = 0; i < 200000; ++i) {
        w->ClearOldDeviceInfo();
        const deviceinfo seen = w->OldRecord();
        if (!seen.compare(a) && !seen.compare(b) && !seen.compare(empty)) {
            ++torn;
        }
    }
    stop = true;
    parser.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
