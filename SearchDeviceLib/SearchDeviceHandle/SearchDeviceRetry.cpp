// SearchDeviceRetry.cpp - the spaced second search of a probe round.
#include "SearchDeviceRetry.h"

#include "SearchDeviceClient.h"
#include "SearchDeviceMulticastThread.h"
#include "SearchProtocol.h"
#include "ShowLog.h"

#include <boost/thread/lock_guard.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

using SearchDeviceShowLog::io_printf;

namespace {

// Nothing below reads this flag except Enabled, so switching it off does not cancel a round that
// is already waiting.
std::atomic<bool> g_enabled{false};
// A round is waiting for its retry: the hand-off notes answers only then.
std::atomic<bool> g_watching{false};

// The state of the retry, under g_mutex.
std::mutex g_mutex;
std::condition_variable g_changed;
std::thread g_thread;
bool g_running = false;         // the retry thread exists
bool g_stopping = false;        // Stop was called
bool g_pending = false;         // a round waits for its retry
std::uint64_t g_generation = 0; // raised by every round
std::chrono::steady_clock::time_point g_due;
std::vector<CSearchDeviceRetry::Searched> g_searched;
std::minstd_rand g_random(static_cast<std::minstd_rand::result_type>(
    std::chrono::steady_clock::now().time_since_epoch().count()));
std::chrono::milliseconds g_firstDelay{CSearchDeviceRetry::kFirstDelayMs};
std::chrono::milliseconds g_lastDelay{CSearchDeviceRetry::kLastDelayMs};
// Goes up once for a round the retry thread finishes with, one replaced while still waiting, or
// one dropped by Stop. A round whose thread could not be started is not counted.
std::uint64_t g_decided = 0;
int g_lastRetryCount = 0;
std::condition_variable g_decidedChanged;

// Under g_mutex.
std::chrono::milliseconds DrawDelayLocked(std::minstd_rand& random) {
    // Both ends can be drawn, 300 and 600 by default. The distribution needs first <= last, which
    // SetDelayRange keeps true.
    std::uniform_int_distribution<long long> delay(g_firstDelay.count(), g_lastDelay.count());
    return std::chrono::milliseconds(delay(random));
}

// Only compares the pointer and never follows it, because the worker may have been freed since the
// round began.
bool InRegistry(const CSearchDeviceThread* worker) {
    for (const IPANDSEARCHTHREAD& e : CSearchDeviceClient::m_vSearchDeviceThread)
        if (e.pSearchThread == worker)
            return true;
    return false;
}

// The running group worker, or null.
CSearchDeviceMulticastThread* RunningGroupWorker() {
    for (const IPANDSEARCHTHREAD& e : CSearchDeviceClient::m_vSearchDeviceThread) {
        if (e.pSearchThread->WorkerKind() != SEARCHDEVICE_WORKER_MULTICAST)
            continue;
        searchdevice_worker_status status;
        e.pSearchThread->GetStatus(status);
        if (status.state == SEARCHDEVICE_STATE_RUNNING)
            return dynamic_cast<CSearchDeviceMulticastThread*>(e.pSearchThread);
    }
    return nullptr;
}

// Searches again where the round's workers heard nothing; returns how many searches went out
// (or failed). Under m_RoundMutex: the workers stay as they are meanwhile.
int RetrySilent(const std::vector<CSearchDeviceRetry::Searched>& silent) {
    CSearchDeviceMulticastThread* group = RunningGroupWorker();
    dhcppacket unused;
    std::memset(&unused, 0, sizeof unused);
    int count = 0;
    for (const CSearchDeviceRetry::Searched& s : silent) {
        // Freed since (its address went away) or replaced: nothing to search for.
        if (!InRegistry(s.worker))
            continue;
        // Counted before the send, so a search that fails still counts towards the result.
        ++count;
        // With the group worker running, a silent interface worker with index 3 is searched for
        // through interface 3. With index 0, or no group worker, it sends for itself below, as a
        // silent group worker does.
        if (s.kind == SEARCHDEVICE_WORKER_INTERFACE && group != nullptr && s.interfaceIndex != 0) {
            const int error = group->SendSearchOnInterface(s.interfaceIndex, s.localIP);
            if (error > 0)
                io_printf("Search Retry : Send Error, IP : %s : %s  ", s.localIP.c_str(),
                          std::strerror(error));
            continue;
        }
        s.worker->SendSearchCommandToDevice(unused);
    }
    return count;
}

void RetryLoop() {
    std::unique_lock<std::mutex> lock(g_mutex);
    for (;;) {
        // The predicate also catches a round or a stop that was set before this thread began to
        // wait, when the notification itself would have been missed.
        g_changed.wait(lock, [] { return g_stopping || g_pending; });
        if (g_stopping)
            return;
        const std::uint64_t generation = g_generation;
        // Until it is due (a test may bring the time forward), a newer round has taken its
        // place, or Stop.
        while (!g_stopping && g_generation == generation &&
               std::chrono::steady_clock::now() < g_due) {
            // Copied because wait_until takes the time by reference and releases g_mutex while it
            // sleeps, when MakeDueNow or StartRound may write g_due.
            const std::chrono::steady_clock::time_point due = g_due;
            g_changed.wait_until(lock, due);
        }
        if (g_stopping)
            return;
        // If this thread slept on generation 4 and StartRound raised it to 5, g_pending is still
        // true, so the wait at the top passes at once and the new due time is used.
        if (g_generation != generation)
            continue; // the newer round is pending now
        // Copied under the lock, since g_searched may be replaced once it is released. An answer
        // noted after this point no longer prevents the second search.
        std::vector<CSearchDeviceRetry::Searched> silent;
        for (const CSearchDeviceRetry::Searched& s : g_searched)
            if (!s.answered)
                silent.push_back(s);
        // From here a new StartRound or Stop does not count this round as decided; the end of this
        // loop does.
        g_pending = false;
        g_watching.store(false, std::memory_order_release);
        // StartRound runs with m_RoundMutex held and then takes g_mutex. Keeping g_mutex while
        // waiting for m_RoundMutex would reverse that order and could deadlock.
        lock.unlock();

        int sent = 0;
        bool current = false;
        try {
            boost::lock_guard<boost::mutex> round(CSearchDeviceClient::m_RoundMutex);
            {
                // A round that began while this one waited for the lock has searched anew.
                std::lock_guard<std::mutex> check(g_mutex);
                // g_mutex is released again before sending, so the receive threads can note
                // records meanwhile.
                current = !g_stopping && g_generation == generation;
            }
            if (current && !silent.empty())
                sent = RetrySilent(silent);
        } catch (const std::exception& e) {
            io_printf("Search Retry : Error : %s  ", e.what());
        }
        if (current) {
            if (sent > 0)
                io_printf("Search Retry : No Answer Yet, %d Searches Again  ", sent);
            else
                io_printf("Search Retry : Every Search Answered  ");
        }

        lock.lock();
        // A round found outdated after the wait for m_RoundMutex stores 0 here and still counts as
        // decided.
        g_lastRetryCount = sent;
        ++g_decided;
        g_decidedChanged.notify_all();
    }
}

} // namespace

void CSearchDeviceRetry::SetEnabled(bool on) {
    g_enabled.store(on);
}

bool CSearchDeviceRetry::Enabled() {
    return g_enabled.load();
}

// Draws from the caller's generator, so a fixed seed gives a repeatable sequence and g_random is
// not advanced.
std::chrono::milliseconds CSearchDeviceRetry::DrawDelay(std::minstd_rand& random) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return DrawDelayLocked(random);
}

void CSearchDeviceRetry::SetDelayRange(std::chrono::milliseconds first,
                                       std::chrono::milliseconds last) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Affects later draws only; a waiting round keeps its due time. A reversed range collapses to
    // its first value: 500 and 200 give exactly 500.
    g_firstDelay = first;
    g_lastDelay = std::max(first, last);
}

void CSearchDeviceRetry::MakeDueNow() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // With no round waiting this has no lasting effect, as the next StartRound sets g_due anew.
    g_due = std::chrono::steady_clock::now();
    g_changed.notify_all();
}

void CSearchDeviceRetry::StartRound(const std::vector<Searched>& searched) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // An empty list leaves a round that is already waiting untouched.
    if (searched.empty())
        return;
    if (g_pending)
        ++g_decided; // replaced: the new round's searches have gone out meanwhile
    ++g_generation;
    g_searched = searched;
    for (Searched& s : g_searched)
        s.answered = false;
    g_due = std::chrono::steady_clock::now() + DrawDelayLocked(g_random);
    g_pending = true;
    // Lets a round start after Stop, which has joined the old thread by then, so that thread
    // cannot miss its stop flag.
    g_stopping = false;
    g_watching.store(true, std::memory_order_release);
    if (!g_running) {
        try {
            // The new thread blocks on g_mutex until this method returns, so it sees the round
            // complete.
            g_thread = std::thread(&RetryLoop);
            g_running = true;
        } catch (const std::exception& e) {
            g_pending = false;
            g_watching.store(false);
            io_printf("Search Retry : Error : %s  ", e.what());
            return;
        }
    }
    // Wakes the thread whether it is idle or asleep on the replaced round's due time.
    g_changed.notify_all();
    g_decidedChanged.notify_all();
}

void CSearchDeviceRetry::NoteRecord(int port, int type) {
    if (type != SearchProtocol::kTypeAnswer || !g_watching.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Marks every entry with this port, without stopping at the first.
    for (Searched& s : g_searched)
        if (s.port == port)
            s.answered = true;
}

void CSearchDeviceRetry::Stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Keeps WaitForRoundsDecided from waiting out its deadline for a round that will not be
        // retried.
        if (g_pending)
            ++g_decided;
        g_pending = false;
        g_watching.store(false);
        g_decidedChanged.notify_all();
        if (!g_running)
            return;
        g_stopping = true;
        g_running = false;
        // The handle moves to a local so that the join happens without g_mutex, which the retry
        // thread needs in order to finish. That thread may also be waiting for m_RoundMutex, so
        // the caller must not hold it.
        thread.swap(g_thread);
    }
    g_changed.notify_all();
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach(); // never the case: the retry thread calls no entry point
    else
        thread.join();
}

std::uint64_t CSearchDeviceRetry::RoundsDecided() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_decided;
}

bool CSearchDeviceRetry::WaitForRoundsDecided(std::uint64_t count,
                                              std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(g_mutex);
    // The count is a running total: read RoundsDecided first, say 4, then wait for 5. Returns at
    // once if the total is already reached.
    return g_decidedChanged.wait_for(lock, deadline, [count] { return g_decided >= count; });
}

int CSearchDeviceRetry::LastRetryCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Rounds replaced or dropped while waiting leave this value as it was.
    return g_lastRetryCount;
}
