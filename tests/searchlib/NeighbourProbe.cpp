// NeighbourProbe.cpp - which addresses are probed as neighbours, over made-up interfaces.
#include "NeighbourProbe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <string>
#include <vector>

namespace {

std::uint32_t Address(const char* strDotted) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, strDotted, &a), 1) << strDotted;
    return a.s_addr;
}

WakeOnLan::InterfaceAddress Interface(const char* strName, unsigned nFlags, const char* strAddress,
                                      const char* strMask) {
    WakeOnLan::InterfaceAddress a;
    a.name = strName;
    a.flags = nFlags;
    a.address = Address(strAddress);
    a.netmask = Address(strMask);
    return a;
}

TEST(NeighbourProbeTest, OnlyNeighboursOnALocalSubnetAreProbed) {
    const unsigned kUp = IFF_UP | IFF_BROADCAST;
    const std::vector<WakeOnLan::InterfaceAddress> addresses = {
        Interface("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0"),
        Interface("lan1", kUp, "10.77.1.1", "255.255.255.0"),
        Interface("lan2", kUp, "10.77.2.1", "255.255.255.0"),
        Interface("wlan0", IFF_BROADCAST, "172.16.0.2", "255.255.0.0"), // down
        Interface("ppp0", IFF_UP | IFF_POINTOPOINT, "100.64.0.1", "255.255.255.255"),
        Interface("p2p", kUp, "10.5.0.0", "255.255.255.254"), // a /31 link
    };
    struct Case {
        const char* strAddress;
        const char* strInterface; // "" when not probed
    } const cases[] = {
        {"10.77.1.10", "lan1"}, {"10.77.2.254", "lan2"},
        {"10.77.1.1", ""},   // this machine's own address
        {"10.77.1.0", ""},   // the subnet's network address
        {"10.77.1.255", ""}, // its broadcast address
        {"10.77.3.10", ""},  // beyond a router: the table would hold the router's MAC
        {"127.0.0.2", ""},   // loopback
        {"172.16.0.9", ""},  // on an interface that is down
        {"100.64.0.2", ""},  // a point-to-point peer without a subnet
        {"10.5.0.1", ""},    // a /31 peer
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NeighbourProbe::NeighbourInterface(addresses, Address(c.strAddress)),
                  c.strInterface)
            << c.strAddress;
    }
}

TEST(NeighbourProbeTest, ProbeRefusesWhatIsNoNeighbour) {
    std::string error;
    EXPECT_FALSE(NeighbourProbe::Probe("not-an-address", error));
    EXPECT_NE(error.find("not an IPv4 address"), std::string::npos) << error;
    error.clear();
    // Loopback is never a neighbour: nothing is sent.
    EXPECT_FALSE(NeighbourProbe::Probe("127.0.0.1", error));
    EXPECT_FALSE(error.empty());
}

} // namespace
