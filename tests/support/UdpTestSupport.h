// UdpTestSupport.h - the UDP sockets bound in this network namespace, and one datagram received
// with a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace udptest {

struct BoundSocket {
    std::string ip; // dotted local address, "0.0.0.0" for the wildcard
    int port;
    bool operator==(const BoundSocket& o) const { return ip == o.ip && port == o.port; }
};

// Every IPv4 UDP socket bound in this network namespace (from /proc/net/udp).
inline std::vector<BoundSocket> BoundUdpSockets() {
    std::ifstream in("/proc/net/udp");
    std::vector<BoundSocket> sockets;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        // "  sl  local_address rem_address ...", local_address is "AAAAAAAA:PPPP" in hex: the
        // address as the kernel's 32-bit word in host order, the port in ordinary order.
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        const auto colon = local.find(':');
        if (colon == std::string::npos)
            continue;
        in_addr addr{};
        addr.s_addr = static_cast<in_addr_t>(std::stoul(local.substr(0, colon), nullptr, 16));
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr, text, sizeof text);
        sockets.push_back(
            {text, static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16))});
    }
    return sockets;
}

struct Datagram {
    std::string bytes;
    std::string ip; // the sender's dotted address
    int port;       // the sender's port
};

// The next datagram on fd, or nothing when none arrives before the deadline.
inline std::optional<Datagram> ReceiveDatagram(int fd, std::chrono::milliseconds deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(deadline.count())) != 1)
        return std::nullopt;
    char buffer[2048];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n =
        ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0)
        return std::nullopt;
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    return Datagram{std::string(buffer, static_cast<std::size_t>(n)), ip, ntohs(from.sin_port)};
}

} // namespace udptest
