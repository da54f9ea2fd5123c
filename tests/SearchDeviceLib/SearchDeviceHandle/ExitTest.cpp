// ExitTest.cpp - search_dll_exit means done: it waits for a callback that is running, and once it
// has returned no callback runs, however many answers keep arriving.
//
// The library starts once per process, so this binary holds this one test. It opens the
// library's ports, so it runs inside a network namespace of its own (loopback only); the
// "devices" are a socket on loopback that keeps answering.
#include "SearchDeviceOpt.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_entered = false;  // the first callback has begun
bool g_released = false; // the test lets it return
std::atomic<int> g_inside{0};
std::atomic<int> g_calls{0};
std::atomic<bool> g_exitReturned{false};
std::atomic<int> g_callsAfterExit{0};

// The first call holds until the test releases it: a host doing slow work in its callback.
int SlowCallback(void*, int) {
    ++g_inside;
    ++g_calls;
    if (g_exitReturned)
        ++g_callsAfterExit;
    std::unique_lock<std::mutex> lock(g_mutex);
    if (!g_entered) {
        g_entered = true;
        g_changed.notify_all();
        g_changed.wait_for(lock, 10s, [] { return g_released; });
    }
    --g_inside;
    return 0;
}

std::string Answer(int n) {
    const std::string id = "exit-" + std::to_string(n);
    return "HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1:5000/d.xml\r\nSERVER: ZEPH/1.0, "
           "UPnP/1.0, QEV/nas/NS/1\r\nUSN: uuid:" +
           id + "::urn:schemas-upnp-org:device:HomeNasDevice:1\r\n\r\n";
}

TEST(ExitTest, ExitWaitsForTheCallbackAndNoneRunsAfterIt) {
    ASSERT_EQ(search_dll_init(&SlowCallback, false, nullptr, false), 0);

    // Answers to the group worker's port, a new device every millisecond, until told to stop.
    std::atomic<bool> stopSending{false};
    std::thread device([&stopSending] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(1900);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int n = 0; !stopSending; ++n) {
            const std::string a = Answer(n);
            ::sendto(fd, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(1ms);
        }
        ::close(fd);
    });

    bool entered = false;
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        entered = g_changed.wait_for(lock, 5s, [] { return g_entered; });
    }
    if (!entered) {
        stopSending = true;
        device.join();
        FAIL() << "no answer reached the callback";
    }

    std::future<void> exited = std::async(std::launch::async, [] {
        search_dll_exit();
        g_exitReturned = true;
    });
    EXPECT_EQ(exited.wait_for(200ms), std::future_status::timeout)
        << "search_dll_exit returned while a callback was running";
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_released = true;
    }
    g_changed.notify_all();
    if (exited.wait_for(10s) != std::future_status::ready) {
        std::fprintf(stderr, "FATAL: search_dll_exit did not return once the callback did\n");
        std::_Exit(1);
    }
    EXPECT_EQ(g_inside.load(), 0) << "a callback was still running when exit returned";

    // The answers keep coming for a while; none of them may reach the callback now.
    const int callsAtExit = g_calls;
    std::this_thread::sleep_for(200ms);
    stopSending = true;
    device.join();
    EXPECT_EQ(g_callsAfterExit.load(), 0);
    EXPECT_EQ(g_calls.load(), callsAtExit);
}

} // namespace
