// LocalIpv4.h - the one walk over the local IPv4 addresses (getifaddrs), for the library's
// search client and for the front ends' interface lists, Wake-on-LAN and address checks.
// Header-only: the library and the programs each compile it, none links the other for it.
//
// Threads: a plain function; safe from any thread.
#pragma once

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace LocalIpv4 {

// One IPv4 address of a local interface. Addresses in network byte order; 0 when not given.
struct Address {
    std::string label;  // as the system names it: the interface ("eth0") or a label ("eth0:1")
    std::string device; // the interface it belongs to: the label up to its ":"
    unsigned flags = 0; // IFF_*
    in_addr_t address = 0;
    in_addr_t netmask = 0;
    in_addr_t broadcast = 0; // only with IFF_BROADCAST (the place holds a peer otherwise)
    bool hasNetmask = false;

    // The address as dotted text.
    std::string Text() const {
        char text[INET_ADDRSTRLEN] = {};
        in_addr in{};
        in.s_addr = address;
        return ::inet_ntop(AF_INET, &in, text, sizeof text) != nullptr ? text : "";
    }
};

// Every local IPv4 address, in the system's order, loopback and interfaces that are down
// included (the caller chooses); false, with errno, when the system cannot list them.
inline bool Read(std::vector<Address>& out) {
    out.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    // Freed on every way out, also when push_back throws.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, &::freeifaddrs);
    for (const ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET || p->ifa_name == nullptr)
            continue;
        Address a;
        a.label = p->ifa_name;
        a.device = a.label.substr(0, a.label.find(':'));
        a.flags = p->ifa_flags;
        a.address = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr;
        if (p->ifa_netmask != nullptr && p->ifa_netmask->sa_family == AF_INET) {
            a.netmask = reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr.s_addr;
            a.hasNetmask = true;
        }
        if ((p->ifa_flags & IFF_BROADCAST) != 0 && p->ifa_broadaddr != nullptr &&
            p->ifa_broadaddr->sa_family == AF_INET)
            a.broadcast = reinterpret_cast<const sockaddr_in*>(p->ifa_broadaddr)->sin_addr.s_addr;
        out.push_back(std::move(a));
    }
    return true;
}

} // namespace LocalIpv4
