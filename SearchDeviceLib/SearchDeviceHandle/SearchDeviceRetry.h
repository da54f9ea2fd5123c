// SearchDeviceRetry.h - the spaced second search, an option beside the two SSDP-style searches
// that every probe round sends at once (the group worker's and each per-interface worker's).
//
// With it on, a probe round sends one search per path at once: each per-interface worker's out
// of its own interface, or the group worker's alone when no per-interface worker runs. A
// jittered 300 to 600 ms later, only a worker that has had no answer since searches again:
// for a silent per-interface worker, the group worker sends its search out of that interface
// from port 1900 (so that answers the host lets in only on 1900 get through too), or the
// silent worker itself when the group worker is not running; a silent group worker sends its
// search again. A LAN that answers gets one search per round, so every device answers once;
// a lost answer is not made up for within the round (another device's answer came), which the
// second search at once does.
//
// Threads: SetEnabled and Enabled any thread; StartRound and Stop on the controlling thread,
// StartRound under CSearchDeviceClient::m_RoundMutex; NoteRecord on the receive threads (the
// hand-off). The retry waits and sends on a thread of its own, started with the first round
// it watches, and sends under m_RoundMutex, so never beside the controlling thread's work on
// the workers. Stop ends and joins it.
#pragma once

#include "CommonStruct.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

class CSearchDeviceThread;

class CSearchDeviceRetry {
public:
    // The wait between a round's first search and its retry, drawn evenly from this range.
    static constexpr int kFirstDelayMs = 300;
    static constexpr int kLastDelayMs = 600;

    // Off (the default): every SSDP-style worker searches at once, as always.
    static void SetEnabled(bool on);
    static bool Enabled();

    // One worker whose search went out in this round, and what the retry needs of it.
    struct Searched {
        CSearchDeviceThread* worker = nullptr;
        int kind = 0;                // SEARCHDEVICE_WORKER_MULTICAST or _INTERFACE
        int port = 0;                // its port, as the records it hands on carry it
        std::string localIP;         // a per-interface worker's address
        unsigned interfaceIndex = 0; // and its interface (0: not known)
        bool answered = false;
    };
    // After the first searches of a round: watches these workers for answers and retries
    // the silent ones after the jittered wait. Replaces a round still waiting for its retry
    // (the new round has searched anew). Nothing when the list is empty.
    static void StartRound(const std::vector<Searched>& searched);
    // From the hand-off: a record of this type reached the callback from the worker on port.
    // Cheap when no round is waiting.
    static void NoteRecord(int port, int type);
    // Drops the round waiting, if any, ends the retry thread and joins it: after it returns,
    // no retry is sent. A later StartRound starts again.
    static void Stop();

    // A wait drawn evenly from the delay range ([kFirstDelayMs, kLastDelayMs] unless a test
    // set another).
    static std::chrono::milliseconds DrawDelay(std::minstd_rand& random);

    // For tests: the range of the wait for the rounds that follow, and making the round that
    // waits due at once (so that a test decides when the retry looks at the answers).
    static void SetDelayRange(std::chrono::milliseconds first, std::chrono::milliseconds last);
    static void MakeDueNow();

    // For tests: rounds whose retry has been decided (sent, not needed, or replaced by a newer
    // round), and waiting for that count to reach at least count (false at the deadline).
    static std::uint64_t RoundsDecided();
    static bool WaitForRoundsDecided(std::uint64_t count, std::chrono::milliseconds deadline);
    // For tests: how many searches the last decided round sent again.
    static int LastRetryCount();
};
