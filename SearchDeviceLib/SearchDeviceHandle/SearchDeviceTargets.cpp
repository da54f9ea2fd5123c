// SearchDeviceTargets.cpp - the paced sweep of the unicast targets.
#include "SearchDeviceTargets.h"

#include "SearchDeviceClient.h"
#include "SearchDeviceThread.h"
#include "ShowLog.h"

#include <boost/thread/lock_guard.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

using SearchDeviceShowLog::io_printf;

namespace {

// The state of the sweeps, under g_mutex.
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<std::uint32_t> g_targets;
std::thread g_sweeper;
bool g_running = false;  // the sweeper thread exists
bool g_stopping = false; // Stop was called: the sweeper ends at its next wait
bool g_pending = false;  // a round is waiting for its sweep
dhcppacket g_probe;      // the packet of the round waiting

// Sends one target its two datagrams, through the first running worker of each kind. The
// locks keep the workers in place and open while they are used.
void SendToTarget(const dhcppacket& probe, std::uint32_t address, int& sent, int& failed) {
    boost::lock_guard<boost::mutex> sending(CSearchDeviceClient::m_TargetSendMutex);
    boost::lock_guard<boost::mutex> lock(CSearchDeviceClient::m_WorkersMutex);
    bool broadcastDone = false;
    bool searchDone = false;
    for (const IPANDSEARCHTHREAD& entry : CSearchDeviceClient::m_vSearchDeviceThread) {
        CSearchDeviceThread* worker = entry.pSearchThread;
        const int kind = worker->WorkerKind();
        bool& done = kind == SEARCHDEVICE_WORKER_BROADCAST ? broadcastDone : searchDone;
        if (done ||
            (kind != SEARCHDEVICE_WORKER_BROADCAST && kind != SEARCHDEVICE_WORKER_MULTICAST))
            continue;
        const int error = worker->SendToTarget(probe, address);
        if (error < 0)
            continue; // not running: the next worker of this kind, if any
        done = true;
        if (error == 0) {
            ++sent;
        } else {
            if (failed == 0) {
                char text[INET_ADDRSTRLEN] = {};
                in_addr a{};
                a.s_addr = address;
                ::inet_ntop(AF_INET, &a, text, sizeof text);
                io_printf("Search Targets : Send Error, IP : %s : %s  ", text,
                          std::strerror(error));
            }
            ++failed;
        }
    }
}

// One sweep over a snapshot of the list, paced; false when Stop ended it.
bool Sweep(const std::vector<std::uint32_t>& targets, const dhcppacket& probe) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kStep =
        std::chrono::microseconds(1000000 / CSearchDeviceTargets::kAddressesPerSecond);
    io_printf("Search Targets : Begin, %d Addresses, %d Per Second  ",
              static_cast<int>(targets.size()), CSearchDeviceTargets::kAddressesPerSecond);
    int sent = 0;
    int failed = 0;
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            if (g_changed.wait_until(lock, start + kStep * static_cast<long>(i),
                                     [] { return g_stopping; }))
                return false;
        }
        SendToTarget(probe, targets[i], sent, failed);
    }
    io_printf("Search Targets : End, %d Sent, %d Failed  ", sent, failed);
    return true;
}

void SweeperLoop() {
    for (;;) {
        std::vector<std::uint32_t> targets;
        dhcppacket probe;
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            g_changed.wait(lock, [] { return g_stopping || g_pending; });
            if (g_stopping)
                return;
            g_pending = false;
            targets = g_targets;
            probe = g_probe;
        }
        try {
            if (!Sweep(targets, probe))
                return;
        } catch (const std::exception& e) {
            io_printf("Search Targets : Error : %s  ", e.what());
        }
    }
}

} // namespace

int CSearchDeviceTargets::SetTargets(const std::vector<std::uint32_t>& addresses) {
    std::vector<std::uint32_t> list;
    list.reserve(std::min(addresses.size(), kMaxTargets));
    for (std::uint32_t a : addresses) {
        if (list.size() >= kMaxTargets)
            break;
        if (std::find(list.begin(), list.end(), a) == list.end())
            list.push_back(a);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_targets.swap(list);
    return static_cast<int>(g_targets.size());
}

std::vector<std::uint32_t> CSearchDeviceTargets::Targets() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_targets;
}

void CSearchDeviceTargets::StartRound(const dhcppacket& probe) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_targets.empty())
        return;
    g_probe = probe;
    g_pending = true;
    g_stopping = false;
    if (!g_running) {
        try {
            g_sweeper = std::thread(&SweeperLoop);
            g_running = true;
        } catch (const std::exception& e) {
            g_pending = false;
            io_printf("Search Targets : Error : %s  ", e.what());
            return;
        }
    }
    g_changed.notify_all();
}

void CSearchDeviceTargets::Stop() {
    std::thread sweeper;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_running)
            return;
        g_stopping = true;
        g_pending = false;
        g_running = false;
        sweeper.swap(g_sweeper);
    }
    g_changed.notify_all();
    if (sweeper.get_id() == std::this_thread::get_id())
        sweeper.detach(); // never the case: the sweeper calls no entry point
    else
        sweeper.join();
}
