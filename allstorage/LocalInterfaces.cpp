/*
 * Lists this host's usable network interfaces with their addresses and prefix lengths, and judges
 * received addresses against them. ReadLocalInterfaces builds the list, SenderOnSubnet then tells
 * whether a sender is a neighbour on one of those interfaces, and ToBoxAddress and UrlHost turn an
 * accepted sender into text for display and for URLs. Addresses stay in network byte order
 * throughout, so prefixes can be compared byte by byte from the front.
 */
#include "LocalInterfaces.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>

namespace AllStorage {
namespace {

unsigned PrefixLength(const unsigned char* pMask, std::size_t nBytes) {
    unsigned nBits = 0;
    for (std::size_t i = 0; i < nBytes; ++i) {
        for (int b = 7; b >= 0; --b) {
            if ((pMask[i] >> b & 1U) == 0)
                return nBits;
            ++nBits;
        }
    }
    return nBits;
}

// Compares whole bytes first, then the bits left over. For 20 bits that is 2 bytes and the top 4
// bits of the third, with mask 0xF0.
bool SamePrefix(const unsigned char* a, const unsigned char* b, unsigned nBits) {
    const unsigned nBytes = nBits / 8;
    if (std::memcmp(a, b, nBytes) != 0)
        return false;
    const unsigned nRest = nBits % 8;
    // Returning here also avoids reading past the end: with 32 bits of an IPv4 address, a[nBytes]
    // would be a fifth byte.
    if (nRest == 0)
        return true;
    const auto mask = static_cast<unsigned char>(0xFFU << (8 - nRest));
    return (a[nBytes] & mask) == (b[nBytes] & mask);
}

} // namespace

bool LocalInterface::HasIpv4() const {
    return std::any_of(vAddresses.begin(), vAddresses.end(),
                       [](const InterfaceAddress& a) { return !a.bIpv6; });
}

bool LocalInterface::HasIpv6() const {
    return std::any_of(vAddresses.begin(), vAddresses.end(),
                       [](const InterfaceAddress& a) { return a.bIpv6; });
}

// An empty vOnly means every interface. The result is empty both when getifaddrs fails and when
// nothing qualifies.
std::vector<LocalInterface> ReadLocalInterfaces(const std::vector<std::string>& vOnly) {
    std::vector<LocalInterface> vInterfaces;
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0)
        return vInterfaces;
    for (const ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
        // An interface may be listed without an address, so the pointers are checked before the
        // family is read.
        if (p->ifa_addr == nullptr || p->ifa_netmask == nullptr || p->ifa_name == nullptr)
            continue;
        if ((p->ifa_flags & IFF_UP) == 0 || (p->ifa_flags & IFF_LOOPBACK) != 0 ||
            (p->ifa_flags & IFF_MULTICAST) == 0)
            continue;
        const std::string strName = p->ifa_name;
        if (!vOnly.empty() && std::find(vOnly.begin(), vOnly.end(), strName) == vOnly.end())
            continue;
        InterfaceAddress address;
        if (p->ifa_addr->sa_family == AF_INET) {
            address.v4 = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr;
            const auto& mask = reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr;
            address.nPrefix = PrefixLength(reinterpret_cast<const unsigned char*>(&mask), 4);
        } else if (p->ifa_addr->sa_family == AF_INET6) {
            address.bIpv6 = true;
            address.v6 = reinterpret_cast<const sockaddr_in6*>(p->ifa_addr)->sin6_addr;
            const auto& mask = reinterpret_cast<const sockaddr_in6*>(p->ifa_netmask)->sin6_addr;
            address.nPrefix = PrefixLength(mask.s6_addr, 16);
        } else {
            continue;
        }
        // getifaddrs gives one entry for each address, so an interface with IPv4 and IPv6 comes up
        // several times; the entries are gathered under its name.
        auto it =
            std::find_if(vInterfaces.begin(), vInterfaces.end(),
                         [&strName](const LocalInterface& i) { return i.strName == strName; });
        if (it == vInterfaces.end()) {
            LocalInterface iface;
            iface.strName = strName;
            iface.nIndex = if_nametoindex(p->ifa_name);
            vInterfaces.push_back(iface);
            it = vInterfaces.end() - 1;
        }
        it->vAddresses.push_back(address);
    }
    freeifaddrs(pList);
    return vInterfaces;
}

// True for a neighbour on this interface's subnet or link; an unknown family gives false.
bool SenderOnSubnet(const LocalInterface& iface, const sockaddr_storage& sender) {
    if (sender.ss_family == AF_INET) {
        const in_addr from = reinterpret_cast<const sockaddr_in&>(sender).sin_addr;
        for (const InterfaceAddress& a : iface.vAddresses) {
            if (a.bIpv6)
                continue;
            if (from.s_addr == a.v4.s_addr)
                return false;
            if (SamePrefix(reinterpret_cast<const unsigned char*>(&from),
                           reinterpret_cast<const unsigned char*>(&a.v4), a.nPrefix))
                return true;
        }
        return false;
    }
    if (sender.ss_family != AF_INET6)
        return false;
    const auto& from6 = reinterpret_cast<const sockaddr_in6&>(sender);
    // All own IPv6 addresses are checked before any prefix, since each of them would match its own
    // subnet.
    for (const InterfaceAddress& a : iface.vAddresses) {
        if (a.bIpv6 && std::memcmp(&a.v6, &from6.sin6_addr, sizeof a.v6) == 0)
            return false;
    }
    // Every link uses the same fe80::/10 range, so a prefix says nothing about which link it is;
    // the scope id decides.
    if (IN6_IS_ADDR_LINKLOCAL(&from6.sin6_addr))
        return from6.sin6_scope_id == iface.nIndex;
    if (IN6_IS_ADDR_V4MAPPED(&from6.sin6_addr) || IN6_IS_ADDR_MULTICAST(&from6.sin6_addr))
        return false;
    for (const InterfaceAddress& a : iface.vAddresses) {
        // The interface's own link-local addresses are skipped, as link-local senders were settled
        // above.
        if (a.bIpv6 && !IN6_IS_ADDR_LINKLOCAL(&a.v6) &&
            SamePrefix(from6.sin6_addr.s6_addr, a.v6.s6_addr, a.nPrefix))
            return true;
    }
    return false;
}

// For a family other than IPv4 and IPv6, strAddress is left empty.
BoxAddress ToBoxAddress(const sockaddr_storage& sender, const std::string& strInterface) {
    BoxAddress address;
    address.strInterface = strInterface;
    char strText[INET6_ADDRSTRLEN] = {};
    if (sender.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(sender).sin_addr, strText,
                  sizeof strText);
    } else if (sender.ss_family == AF_INET6) {
        const auto& from6 = reinterpret_cast<const sockaddr_in6&>(sender);
        inet_ntop(AF_INET6, &from6.sin6_addr, strText, sizeof strText);
        address.bIpv6 = true;
        address.bLinkLocal = IN6_IS_ADDR_LINKLOCAL(&from6.sin6_addr);
    }
    address.strAddress = strText;
    return address;
}

// IPv6 needs brackets in a URL, and a link-local one its interface too, with the "%" escaped as
// "%25": fe80::1 on eth0 gives "[fe80::1%25eth0]". ParseHttpUrl accepts this form.
std::string UrlHost(const BoxAddress& address) {
    if (!address.bIpv6)
        return address.strAddress;
    if (address.bLinkLocal && !address.strInterface.empty())
        return "[" + address.strAddress + "%25" + address.strInterface + "]";
    return "[" + address.strAddress + "]";
}

} // namespace AllStorage
