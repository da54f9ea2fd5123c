// Wake-on-LAN without the network: the MAC notation, the packet, and the choice of interface
// and broadcast address over a made-up list of local addresses.
#include "WakeOnLan.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using WakeOnLan::InterfaceAddress;

// Three table-driven or byte-by-byte tests call the library's functions directly, with no socket
// opened. Address and Dotted convert between dotted text and the network-order word the interface
// records hold, so the tables stay readable and failures print as addresses. The parser test also
// runs its result back through FormatMac, and the target test feeds one fixed interface list to
// ChooseTarget under many name and address pairs. Table rows are independent of each other, and
// SCOPED_TRACE names the failing one.
std::uint32_t Address(const char* strDotted) {
    in_addr a{};
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value; a mistyped literal in a table still fails the test.
    EXPECT_EQ(inet_pton(AF_INET, strDotted, &a), 1) << strDotted;
    return a.s_addr;
}

// The inverse of Address: the word is taken in network byte order, with no swapping. The buffer
// starts empty, so a failed conversion would give an empty string and not stray bytes.
std::string Dotted(std::uint32_t nAddress) {
    in_addr a{};
    a.s_addr = nAddress;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

TEST(WakeOnLanTest, ParseMacTakesTwoNotationsAndNothingElse) {
    struct Case {
        const char* strText;
        bool bOk;
    };
    const Case cases[] = {
        {"02:1a:2B:3c:4D:5e", true},
        {"02-1A-2B-3C-4D-5E", true},
        {"ff:ff:ff:ff:ff:ff", true},   // a valid notation; Wake refuses it, not the parser
        {"02:1a:2b:3c:4d:5", false},   // 16 characters
        {"02:1a:2b:3c:4d:5e:", false}, // 18
        {"02:1a:2b:3c:4d:5e6", false}, // 18
        {"021a2b3c4d5e", false},       // no separators
        {"02:1a-2b:3c:4d:5e", false},  // mixed separators
        {"02.1a.2b.3c.4d.5e", false},
        {"021a.2b3c.4d5e", false},
        {"02:1a:2b:3c:4d:5g", false},
        {"2:1a:2b:3c:4d:5e0", false}, // 17 characters, a separator out of place
        {" 2:1a:2b:3c:4d:5e", false},
        {"02:1a:2b:3c:4d:5 ", false},
        {"0x:1a:2b:3c:4d:5e", false},
        {"", false},
        {"02:1a:2b:3c:4d:5e\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strText);
        // Filled with a value that no accepted row contains, so that a refused parse which had
        // already stored some bytes shows up in the comparison below.
        std::array<unsigned char, 6> mac = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(WakeOnLan::ParseMac(c.strText, mac), c.bOk);
        if (c.bOk)
            EXPECT_EQ(WakeOnLan::FormatMac(mac), [&] {
                // Builds the expected text from the input: lower case, with colons.
                // "02-1A-2B-3C-4D-5E" must come back as "02:1a:2b:3c:4d:5e", which checks the
                // parsed bytes and their order together with the formatting.
                std::string s = c.strText;
                for (char& ch : s)
                    ch = ch == '-' ? ':' : static_cast<char>(std::tolower(ch));
                return s;
            }());
        else
            EXPECT_EQ(mac, (std::array<unsigned char, 6>{9, 9, 9, 9, 9, 9})); // untouched
    }
}

TEST(WakeOnLanTest, MagicPacketIsSixFfThenTheMacSixteenTimes) {
    // Six different bytes, so a shifted or rotated copy can't match. They include 0x00, which
    // would end a C string, and values with the high bit set.
    const std::array<unsigned char, 6> mac = {0x02, 0xFF, 0x00, 0x80, 0x7F, 0x01};
    const auto packet = WakeOnLan::MagicPacket(mac);
    // 6 + 16 * 6 = 102. Fatal, because the first loop indexes bytes 0 to 5 without looking at the
    // size.
    ASSERT_EQ(packet.size(), 102u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(packet[i], 0xFF) << i;
    // The offset restarts with each copy of the address: i = 6 gives 0, i = 11 gives 5, i = 12
    // gives 0 again, and the last, i = 101, gives 95 % 6 = 5.
    for (std::size_t i = 6; i < packet.size(); ++i)
        EXPECT_EQ(packet[i], mac[(i - 6) % 6]) << i;
}

TEST(WakeOnLanTest, ChooseTargetFindsTheInterfaceAndItsBroadcast) {
    const unsigned kUp = IFF_UP | IFF_BROADCAST;
    // Builds one record per address, not per interface: an interface with two addresses appears
    // twice with the same index, as eth2 does.
    auto A = [](const char* strName, unsigned nFlags, const char* strAddress, const char* strMask,
                const char* strBroadcast, unsigned nIndex) {
        InterfaceAddress a;
        a.name = strName;
        a.flags = nFlags;
        a.address = Address(strAddress);
        a.netmask = Address(strMask);
        a.broadcast = Address(strBroadcast);
        a.index = nIndex;
        return a;
    };
    const std::vector<InterfaceAddress> addresses = {
        A("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0", "0.0.0.0", 1),
        A("eth0", kUp, "192.168.1.5", "255.255.255.0", "192.168.1.255", 2),
        // Added without a broadcast address: its own address stands in that place.
        A("lan1", kUp, "10.77.1.1", "255.255.255.0", "10.77.1.1", 3),
        A("wlan0", IFF_BROADCAST, "172.16.0.2", "255.255.0.0", "172.16.255.255", 4), // down
        A("ppp0", IFF_UP | IFF_POINTOPOINT, "100.64.0.1", "255.255.255.255", "0.0.0.0", 5),
        // Two subnets on one interface.
        A("eth2", kUp, "10.1.0.1", "255.255.0.0", "10.1.255.255", 6),
        A("eth2", kUp, "10.2.0.1", "255.255.255.0", "10.2.0.255", 6),
        // A broadcast address outside its own subnet is not believed.
        A("eth3", kUp, "10.3.0.1", "255.255.255.0", "10.9.9.255", 7),
        A("eth4", IFF_UP, "10.4.0.1", "255.255.252.0", "0.0.0.0", 8), // no IFF_BROADCAST
        A("p2p", kUp, "10.5.0.0", "255.255.255.254", "0.0.0.0", 9),   // a /31 link
        // The same subnet as eth0 on a later interface: the first one holding it wins.
        A("eth5", kUp, "192.168.1.6", "255.255.255.0", "192.168.1.255", 10),
        // An address with a label of its own.
        A("eth6", kUp, "10.6.0.1", "255.255.255.0", "10.6.0.255", 11),
        A("eth6:1", kUp, "10.7.0.1", "255.255.255.0", "10.7.0.255", 11),
    };
    struct Case {
        // Empty when no interface is named.
        const char* strInterface;
        // The device's last known address, empty when there is none. It picks among a named
        // interface's addresses, or finds the interface when no name is given.
        const char* strLast;
        const char* strChosen; // nullptr: no target
        const char* strBroadcast;
        const char* strLocal;
        // Must be set whenever strChosen is null, since it is then passed to find().
        const char* strError; // with no target: part of the reason
    };
    const Case cases[] = {
        {"eth0", "", "eth0", "192.168.1.255", "192.168.1.5", nullptr},
        {"", "192.168.1.77", "eth0", "192.168.1.255", "192.168.1.5", nullptr},
        {"eth5", "192.168.1.77", "eth5", "192.168.1.255", "192.168.1.6", nullptr},
        {"eth0", "10.77.1.10", "eth0", "192.168.1.255", "192.168.1.5", nullptr}, // named wins
        {"lan1", "", "lan1", "10.77.1.255", "10.77.1.1", nullptr},
        {"", "10.77.1.10", "lan1", "10.77.1.255", "10.77.1.1", nullptr},
        {"eth2", "", "eth2", "10.1.255.255", "10.1.0.1", nullptr},
        {"eth2", "10.2.0.9", "eth2", "10.2.0.255", "10.2.0.1", nullptr},
        {"", "10.2.0.9", "eth2", "10.2.0.255", "10.2.0.1", nullptr},
        {"", "10.1.200.3", "eth2", "10.1.255.255", "10.1.0.1", nullptr},
        {"eth3", "", "eth3", "10.3.0.255", "10.3.0.1", nullptr},
        {"eth4", "", "eth4", "10.4.3.255", "10.4.0.1", nullptr},
        {"", "10.4.2.7", "eth4", "10.4.3.255", "10.4.0.1", nullptr},
        {"eth6", "", "eth6", "10.6.0.255", "10.6.0.1", nullptr},
        {"eth6", "10.7.0.9", "eth6:1", "10.7.0.255", "10.7.0.1", nullptr},
        {"eth6:1", "", "eth6:1", "10.7.0.255", "10.7.0.1", nullptr},
        {"eth6:1", "10.6.0.9", "eth6", "10.6.0.255", "10.6.0.1", nullptr},
        {"", "10.7.0.9", "eth6:1", "10.7.0.255", "10.7.0.1", nullptr},
        {"lo", "", nullptr, nullptr, nullptr, "loopback"},
        {"", "127.0.0.5", nullptr, nullptr, nullptr, "loopback"},
        {"wlan0", "", nullptr, nullptr, nullptr, "'wlan0' is down"},
        {"", "172.16.3.3", nullptr, nullptr, nullptr, "'wlan0' is down"},
        {"ppp0", "", nullptr, nullptr, nullptr, "no broadcast address"},
        {"p2p", "10.5.0.1", nullptr, nullptr, nullptr, "no broadcast address"},
        {"eth9", "", nullptr, nullptr, nullptr, "no interface 'eth9'"},
        {"eth9", "192.168.1.77", nullptr, nullptr, nullptr, "no interface 'eth9'"},
        {"", "10.99.0.1", nullptr, nullptr, nullptr, "on the subnet of 10.99.0.1"},
        {"", "", nullptr, nullptr, nullptr, "neither the interface nor the last address"},
        {"", "nas.local", nullptr, nullptr, nullptr, "'nas.local'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.strInterface + "' '" + c.strLast + "'");
        // Fresh for each row, so a result or message can't carry over from the row before.
        WakeOnLan::Target target;
        std::string strError;
        const bool bOk =
            WakeOnLan::ChooseTarget(addresses, c.strInterface, c.strLast, target, strError);
        // Fatal, because the branches below read expectations that are null for the opposite
        // outcome.
        ASSERT_EQ(bOk, c.strChosen != nullptr) << strError;
        if (bOk) {
            EXPECT_EQ(target.interfaceName, c.strChosen);
            EXPECT_EQ(Dotted(target.broadcast), c.strBroadcast);
            EXPECT_EQ(Dotted(target.local), c.strLocal);
        } else {
            // Only a fragment is matched, so the rest of the message may be reworded without
            // touching the table.
            EXPECT_NE(strError.find(c.strError), std::string::npos) << strError;
        }
    }
}

} // namespace
