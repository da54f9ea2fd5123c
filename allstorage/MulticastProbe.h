// MulticastProbe.h - sends one protocol's probe to its multicast group on every interface,
// IPv4 (239.255.255.250) and IPv6 link-local (ff02::c), and hands on the answers that come
// back from the interface's own subnet until the deadline.
//
// One socket per interface and family, bound to an ephemeral port: the answers come back to
// it by unicast, so the interface an answer came in on is known. The probe is sent twice, the
// second time a second later (or halfway to the deadline), for a datagram lost on the way.
// Answers from senders off the interface's subnet are counted and dropped.
//
// Threads: one call runs on the calling thread; calls on different threads are independent.
#pragma once

#include "LocalInterfaces.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace AllStorage {

inline constexpr const char* kSsdpGroup4 = "239.255.255.250";
inline constexpr const char* kSsdpGroup6 = "ff02::c";

struct ProbePlan {
    std::uint16_t nPort = 0;
    // The datagrams to send to the group of the family (bIpv6) on each interface.
    std::function<std::vector<std::string>(bool bIpv6)> payloads;
    // Called for each answer from an on-subnet sender; may take its time (the deadline holds).
    std::function<void(const LocalInterface& iface, const sockaddr_storage& sender,
                       const char* pData, std::size_t nSize)>
        onAnswer;
};

struct ProbeCounts {
    unsigned nSockets = 0;              // sockets that sent at least once
    unsigned nAnswers = 0;              // handed on
    unsigned nOffSubnet = 0;            // dropped: not from the interface's subnet
    std::vector<std::string> vProblems; // "lan1 IPv6: cannot send: ..." and the like
};

ProbeCounts RunMulticastProbe(const std::vector<LocalInterface>& vInterfaces, const ProbePlan& plan,
                              std::chrono::steady_clock::time_point deadline);

} // namespace AllStorage
