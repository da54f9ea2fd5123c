/*
 * Sends a plan's payloads to the multicast group from one socket per interface and family, then
 * gathers the answers on those sockets until the deadline. OpenSockets prepares a ProbeSocket for
 * each pair that works and notes the others as problems, so one broken interface does not stop the
 * rest. RunMulticastProbe then sends, polls and sends once more in a single loop on the calling
 * thread. An answer's socket tells its interface, against which the sender is checked before the
 * plan's onAnswer sees the datagram. ProbeCounts travels through all the steps and collects totals
 * and problems.
 */
#include "MulticastProbe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <poll.h>
#include <unistd.h>

namespace AllStorage {
namespace {

using Clock = std::chrono::steady_clock;

// pInterface points into the caller's interface list, which must stay unchanged while the probe
// runs. Copies share nFd, and no destructor closes it: RunMulticastProbe does that at its end.
struct ProbeSocket {
    int nFd = -1;
    const LocalInterface* pInterface = nullptr;
    bool bIpv6 = false;
    sockaddr_storage group{};
    socklen_t nGroupSize = 0;
};

std::string Describe(const ProbeSocket& s) {
    return s.pInterface->strName + (s.bIpv6 ? " IPv6" : " IPv4");
}

// A non-blocking UDP socket of the family; -1 with the reason.
int OpenUdp(int nFamily, std::string& strError) {
    const int nFd = socket(nFamily, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (nFd < 0)
        strError = std::strerror(errno);
    return nFd;
}

// nFd when its set-up succeeded (bSetUp); else it is closed and -1 comes with the reason.
int SetUp(int nFd, bool bSetUp, std::string& strError) {
    if (bSetUp)
        return nFd;
    // The reason is read before close, which may itself change errno.
    strError = std::strerror(errno);
    close(nFd);
    return -1;
}

// An IPv4 socket bound to the interface's first IPv4 address, sending on that interface.
int OpenIpv4(const LocalInterface& iface, std::string& strError) {
    // On an interface with several IPv4 addresses the first in the list becomes the source
    // address, so the answers come back to that one.
    const InterfaceAddress* pAddress = nullptr;
    for (const InterfaceAddress& a : iface.vAddresses) {
        if (!a.bIpv6) {
            pAddress = &a;
            break;
        }
    }
    if (pAddress == nullptr) {
        strError = "no IPv4 address";
        return -1;
    }
    const int nFd = OpenUdp(AF_INET, strError);
    if (nFd < 0)
        return -1;
    // sin_port stays 0, which lets the kernel choose a free port at bind.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = pAddress->v4;
    // Without this option the routing table would choose the outgoing interface, and on a host
    // with several the probe could leave by the wrong one.
    ip_mreqn multicastIf{};
    multicastIf.imr_ifindex = static_cast<int>(iface.nIndex);
    multicastIf.imr_address = pAddress->v4;
    // A TTL of 2 lets the datagram pass one router at most.
    const int nTtl = 2;
    // The chain is evaluated before SetUp is entered and stops at the first call that fails, so
    // errno still belongs to that call.
    return SetUp(
        nFd,
        bind(nFd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
            setsockopt(nFd, IPPROTO_IP, IP_MULTICAST_IF, &multicastIf, sizeof multicastIf) == 0 &&
            setsockopt(nFd, IPPROTO_IP, IP_MULTICAST_TTL, &nTtl, sizeof nTtl) == 0,
        strError);
}

// An IPv6 socket on an ephemeral port, sending to the link of the interface.
int OpenIpv6(const LocalInterface& iface, std::string& strError) {
    const int nFd = OpenUdp(AF_INET6, strError);
    if (nFd < 0)
        return -1;
    // IPV6_V6ONLY has to come before bind, as it cannot be changed on a bound socket. A hop limit
    // of 1 keeps the probe on the link.
    const int nOn = 1;
    const int nHops = 1;
    const unsigned nIndex = iface.nIndex;
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_any;
    return SetUp(nFd,
                 setsockopt(nFd, IPPROTO_IPV6, IPV6_V6ONLY, &nOn, sizeof nOn) == 0 &&
                     bind(nFd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
                     setsockopt(nFd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &nIndex, sizeof nIndex) ==
                         0 &&
                     setsockopt(nFd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &nHops, sizeof nHops) == 0,
                 strError);
}

std::vector<ProbeSocket> OpenSockets(const std::vector<LocalInterface>& vInterfaces,
                                     std::uint16_t nPort, ProbeCounts& counts) {
    std::vector<ProbeSocket> vSockets;
    for (const LocalInterface& iface : vInterfaces) {
        for (const bool bIpv6 : {false, true}) {
            if (bIpv6 ? !iface.HasIpv6() : !iface.HasIpv4())
                continue;
            ProbeSocket s;
            s.pInterface = &iface;
            s.bIpv6 = bIpv6;
            std::string strError;
            s.nFd = bIpv6 ? OpenIpv6(iface, strError) : OpenIpv4(iface, strError);
            if (s.nFd < 0) {
                counts.vProblems.push_back(Describe(s) + ": cannot open a socket: " + strError);
                continue;
            }
            if (bIpv6) {
                // sockaddr_storage has room for either family; nGroupSize keeps the size of the
                // address really stored, which sendto needs.
                auto& group = reinterpret_cast<sockaddr_in6&>(s.group);
                group.sin6_family = AF_INET6;
                group.sin6_port = htons(nPort);
                // A link-local group exists on every link, so the scope names the one that is
                // meant.
                group.sin6_scope_id = iface.nIndex;
                inet_pton(AF_INET6, kSsdpGroup6, &group.sin6_addr);
                s.nGroupSize = sizeof group;
            } else {
                auto& group = reinterpret_cast<sockaddr_in&>(s.group);
                group.sin_family = AF_INET;
                group.sin_port = htons(nPort);
                inet_pton(AF_INET, kSsdpGroup4, &group.sin_addr);
                s.nGroupSize = sizeof group;
            }
            vSockets.push_back(s);
        }
    }
    return vSockets;
}

// Asks the plan for the payloads anew for each socket. One payload sent is enough for a socket to
// count, even if another failed. With bCount false neither successes nor failures are recorded, so
// the second round does not count a socket twice or repeat its problem.
void SendAll(std::vector<ProbeSocket>& vSockets, const ProbePlan& plan, ProbeCounts& counts,
             bool bCount) {
    for (ProbeSocket& s : vSockets) {
        bool bSent = false;
        std::string strError;
        for (const std::string& strPayload : plan.payloads(s.bIpv6)) {
            if (sendto(s.nFd, strPayload.data(), strPayload.size(), 0,
                       reinterpret_cast<const sockaddr*>(&s.group), s.nGroupSize) >= 0)
                bSent = true;
            else
                strError = std::strerror(errno);
        }
        if (!bCount)
            continue;
        if (bSent)
            ++counts.nSockets;
        else
            counts.vProblems.push_back(Describe(s) + ": cannot send: " + strError);
    }
}

} // namespace

// Returns at once when no socket could be opened, otherwise after the deadline. A deadline already
// past still gets the first round of sending, but no answer is read. Both functions of the plan
// must be set.
ProbeCounts RunMulticastProbe(const std::vector<LocalInterface>& vInterfaces, const ProbePlan& plan,
                              Clock::time_point deadline) {
    ProbeCounts counts;
    std::vector<ProbeSocket> vSockets = OpenSockets(vInterfaces, plan.nPort, counts);
    if (vSockets.empty())
        return counts;
    const Clock::time_point start = Clock::now();
    SendAll(vSockets, plan, counts, true);
    // With 5 seconds to go the second round comes after min(1, 2.5) = 1 second; with 1.2 seconds
    // to go, after 0.6.
    Clock::time_point resend =
        std::min(start + std::chrono::seconds(1), start + (deadline - start) / 2);
    bool bResent = false;
    // Entry i of vPoll belongs to socket i of vSockets; the receiving loop finds the interface by
    // this index, so the two must keep the same order.
    std::vector<pollfd> vPoll;
    vPoll.reserve(vSockets.size());
    for (const ProbeSocket& s : vSockets)
        vPoll.push_back({s.nFd, POLLIN, 0});
    // Larger than the largest UDP payload, so no datagram is cut.
    std::vector<char> buffer(65536);
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            break;
        if (!bResent && now >= resend) {
            SendAll(vSockets, plan, counts, false);
            bResent = true;
        }
        const Clock::time_point wake = bResent ? deadline : std::min(deadline, resend);
        // Rounded up, so that poll does not wake just before the time: 2.3 ms left gives 3.
        // Rounding down would turn the last 0.4 ms into 0 and make the loop spin.
        const auto nMillis = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        const int n =
            poll(vPoll.data(), vPoll.size(), static_cast<int>(std::max<long long>(nMillis, 1)));
        // A timeout or an interrupted wait only leads back to the clock, which decides between
        // sending again, waiting and ending.
        if (n <= 0)
            continue;
        for (std::size_t i = 0; i < vPoll.size(); ++i) {
            if ((vPoll[i].revents & POLLIN) == 0)
                continue;
            sockaddr_storage sender{};
            socklen_t nSenderSize = sizeof sender;
            // Takes one datagram per ready socket and round; poll reports the socket again while
            // more are queued. As the socket is non-blocking, a datagram dropped after poll saw it
            // gives an error here, not a hang.
            const ssize_t nGot = recvfrom(vPoll[i].fd, buffer.data(), buffer.size(), 0,
                                          reinterpret_cast<sockaddr*>(&sender), &nSenderSize);
            if (nGot < 0)
                continue;
            const LocalInterface& iface = *vSockets[i].pInterface;
            if (!SenderOnSubnet(iface, sender)) {
                ++counts.nOffSubnet;
                continue;
            }
            ++counts.nAnswers;
            // The data lies in the buffer that the next recvfrom overwrites, so onAnswer must copy
            // what it wants to keep.
            plan.onAnswer(iface, sender, buffer.data(), static_cast<std::size_t>(nGot));
        }
    }
    for (const ProbeSocket& s : vSockets)
        close(s.nFd);
    return counts;
}

} // namespace AllStorage
