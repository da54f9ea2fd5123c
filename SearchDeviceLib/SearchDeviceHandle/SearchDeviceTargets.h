// SearchDeviceTargets.h - unicast targets: addresses beyond the local subnets (behind a router,
// over a VPN) that every probe round also searches, one by one, at a bounded rate.
//
// With each round, every target gets the SSDP-style search at ADDRESS:1900 from the group
// worker's socket and the broadcast-format probe at ADDRESS:68 from the broadcast worker's
// (port 67), so the answers come back to those workers and go the same way as all others.
//
// Threads: SetTargets may be called from any thread; StartRound and Stop from the controlling
// thread. The sweep runs on a thread of its own, started with the first round that has
// targets; Stop ends and joins it.
#pragma once

#include "CommonStruct.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CSearchDeviceTargets {
public:
    // The most addresses one list holds: a /20, far more than the /22 a front end may sweep.
    static constexpr std::size_t kMaxTargets = SEARCHDEVICE_MAX_TARGETS;
    // The pace of a sweep: addresses per second (each gets two datagrams), so that a sweep
    // of a /22 takes about five seconds and never floods a link or a router.
    static constexpr int kAddressesPerSecond = SEARCHDEVICE_TARGET_RATE;

    // Replaces the list (addresses in network byte order, duplicates dropped, cut to
    // kMaxTargets). Returns how many addresses the list now holds.
    static int SetTargets(const std::vector<std::uint32_t>& addresses);
    // The list, in order.
    static std::vector<std::uint32_t> Targets();

    // One probe round: sweeps the list with this packet; if a sweep is under way, one more
    // follows it (with the latest packet). Nothing without targets.
    static void StartRound(const dhcppacket& probe);
    // Ends the sweep under way, if any, and joins its thread: after it returns nothing more
    // is sent. A later StartRound starts again.
    static void Stop();
};
