// NeighbourProbe.cpp - one empty datagram to a neighbour's discard port.
#include "NeighbourProbe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace NeighbourProbe {

std::string NeighbourInterface(const std::vector<WakeOnLan::InterfaceAddress>& addresses,
                               std::uint32_t ipv4) {
    const std::uint32_t host = ntohl(ipv4);
    for (const WakeOnLan::InterfaceAddress& a : addresses) {
        if ((a.flags & IFF_UP) == 0 || (a.flags & IFF_LOOPBACK) != 0)
            continue;
        const std::uint32_t mask = ntohl(a.netmask);
        const std::uint32_t own = ntohl(a.address);
        if (mask == 0 || (~mask) < 3) // no subnet, or /31 and /32
            continue;
        if ((host & mask) != (own & mask) || host == own)
            continue;
        if ((host & ~mask) == 0 || (host & ~mask) == ~mask)
            continue; // the subnet's network or broadcast address
        return a.name;
    }
    return "";
}

bool Probe(const std::string& ipv4, std::string& error) {
    in_addr address{};
    if (inet_pton(AF_INET, ipv4.c_str(), &address) != 1) {
        error = "not an IPv4 address: " + ipv4;
        return false;
    }
    const std::vector<WakeOnLan::InterfaceAddress> addresses = WakeOnLan::LocalAddresses(error);
    if (addresses.empty())
        return false;
    if (NeighbourInterface(addresses, address.s_addr).empty()) {
        error = ipv4 + " is not on a local subnet";
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDiscardPort);
    to.sin_addr = address;
    // Never routed: a neighbour is reached directly or not at all.
    const ssize_t n = sendto(fd, "", 0, MSG_DONTWAIT | MSG_DONTROUTE,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const int sendErrno = errno;
    close(fd);
    if (n < 0) {
        error = std::string("send: ") + std::strerror(sendErrno);
        return false;
    }
    return true;
}

} // namespace NeighbourProbe
