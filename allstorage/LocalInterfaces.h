// LocalInterfaces.h - the local interfaces the all-storage search sends on, with their IPv4
// and IPv6 addresses and prefixes, and the on-subnet test for the senders of answers.
//
// Threads: plain functions and values; safe from any thread.
#pragma once

#include "StorageBox.h"

#include <netinet/in.h>

#include <string>
#include <vector>

namespace AllStorage {

struct InterfaceAddress {
    bool bIpv6 = false;
    in_addr v4{};
    in6_addr v6{};
    unsigned nPrefix = 0;
};

struct LocalInterface {
    std::string strName;
    unsigned nIndex = 0;
    std::vector<InterfaceAddress> vAddresses;
    bool HasIpv4() const;
    bool HasIpv6() const;
};

// The interfaces that are up, not loopback, and can multicast; only those named in vOnly
// when it is not empty.
std::vector<LocalInterface> ReadLocalInterfaces(const std::vector<std::string>& vOnly = {});

// True when a datagram from this sender, received on the interface, comes from the
// interface's own subnet: an IPv4 address inside one of its IPv4 prefixes; an IPv6 address
// that is link-local (heard on this interface) or inside one of its IPv6 prefixes. A sender
// that is one of the interface's own addresses is not on-subnet (it is this host).
bool SenderOnSubnet(const LocalInterface& iface, const sockaddr_storage& sender);

// The numeric address of sender with the interface name; empty strAddress for another family.
BoxAddress ToBoxAddress(const sockaddr_storage& sender, const std::string& strInterface);

// The URL host part for the address: "10.77.1.20", "[fd00::20]", "[fe80::20%25lan1]".
std::string UrlHost(const BoxAddress& address);

} // namespace AllStorage
