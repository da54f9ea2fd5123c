// Which senders count as on the interface's subnet: the trust rule for every answer.
#include "LocalInterfaces.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

using AllStorage::InterfaceAddress;
using AllStorage::LocalInterface;

// The host's own interface as the cases see it: one IPv4 address on a /24, a link-local and a
// unique local IPv6 address on /64s. Index 7 matters as much as the prefixes, because link-local
// senders are matched by scope too.
LocalInterface Lan() {
    LocalInterface lan;
    lan.strName = "lan1";
    lan.nIndex = 7;
    InterfaceAddress v4;
    inet_pton(AF_INET, "10.77.1.1", &v4.v4);
    v4.nPrefix = 24;
    InterfaceAddress ll;
    ll.bIpv6 = true;
    inet_pton(AF_INET6, "fe80::1", &ll.v6);
    ll.nPrefix = 64;
    InterfaceAddress ula;
    ula.bIpv6 = true;
    inet_pton(AF_INET6, "fd77::1", &ula.v6);
    ula.nPrefix = 64;
    lan.vAddresses = {v4, ll, ula};
    return lan;
}

// The text is tried as IPv4 first, and that family is set when inet_pton returns 1. Other text is
// written as IPv6 together with the scope, so nScope has no effect on an IPv4 sender.
sockaddr_storage Sender(const char* strAddress, unsigned nScope = 0) {
    sockaddr_storage s{};
    if (inet_pton(AF_INET, strAddress, &reinterpret_cast<sockaddr_in&>(s).sin_addr) == 1) {
        s.ss_family = AF_INET;
        return s;
    }
    auto& v6 = reinterpret_cast<sockaddr_in6&>(s);
    v6.sin6_family = AF_INET6;
    v6.sin6_scope_id = nScope;
    inet_pton(AF_INET6, strAddress, &v6.sin6_addr);
    return s;
}

TEST(LocalInterfaces, SenderOnSubnet) {
    struct Case {
        const char* strSender;
        unsigned nScope;
        bool bOn;
    };
    const LocalInterface lan = Lan();
    for (const Case& c : {
             Case{"10.77.1.20", 0, true},
             Case{"10.77.1.255", 0, true},
             Case{"10.77.2.20", 0, false},
             Case{"10.77.1.1", 0, false}, // this host itself
             Case{"fe80::20", 7, true},
             Case{"fe80::20", 8, false}, // link-local heard on another interface
             Case{"fe80::1", 7, false},
             Case{"fd77::20", 0, true},
             Case{"fd78::20", 0, false},
             Case{"::ffff:10.77.1.20", 0, false},
             Case{"ff02::c", 7, false},
         }) {
        EXPECT_EQ(AllStorage::SenderOnSubnet(lan, Sender(c.strSender, c.nScope)), c.bOn)
            << c.strSender << "%" << c.nScope;
    }
}

TEST(LocalInterfaces, AddressesAndUrlHosts) {
    const AllStorage::BoxAddress v4 = AllStorage::ToBoxAddress(Sender("10.77.1.20"), "lan1");
    EXPECT_EQ(AllStorage::UrlHost(v4), "10.77.1.20");
    const AllStorage::BoxAddress ll = AllStorage::ToBoxAddress(Sender("fe80::20", 7), "lan1");
    EXPECT_TRUE(ll.bLinkLocal);
    // The zone's percent sign is itself escaped as %25 inside a URL. The unique local address
    // below gets brackets but no zone, although the same interface name was passed.
    EXPECT_EQ(AllStorage::UrlHost(ll), "[fe80::20%25lan1]");
    const AllStorage::BoxAddress ula = AllStorage::ToBoxAddress(Sender("fd77::20"), "lan1");
    EXPECT_EQ(AllStorage::UrlHost(ula), "[fd77::20]");
}

} // namespace
