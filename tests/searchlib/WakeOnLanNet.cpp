// Wake-on-LAN's real sends. Interfaces made inside the test's own network namespace take the
// packets: veth ends whose peers stay down, so nothing comes back from the wire, while the
// kernel hands a copy of every broadcast sent to local sockets, where a listener on port 9
// sees each datagram with its destination and interface.
#include "WakeOnLan.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// True only in a namespace like the one the test runner makes: loopback is the only interface,
// and it is not PID 1's namespace. The machine's own interfaces are never touched.
bool InOwnNetworkNamespace() {
    struct stat self {};
    struct stat init {};
    if (stat("/proc/self/ns/net", &self) == 0 && stat("/proc/1/ns/net", &init) == 0 &&
        self.st_ino == init.st_ino && self.st_dev == init.st_dev)
        return false;
    struct if_nameindex* names = if_nameindex();
    if (names == nullptr)
        return false;
    bool bOnlyLoopback = true;
    for (const struct if_nameindex* i = names; i->if_index != 0; ++i)
        bOnlyLoopback = bOnlyLoopback && std::string(i->if_name) == "lo";
    if_freenameindex(names);
    return bOnlyLoopback;
}

// wa0: 10.77.8.1/24, 10.77.7.1/24 (no broadcast address given) and 10.77.5.1/24 (labelled
// wa0:1); wb0: 10.77.9.1/24;
// wc0: 10.77.6.1/24, down. Their peers wa1, wb1, wc1 stay down.
class NamespaceSetup : public ::testing::Environment {
public:
    void SetUp() override {
        if (!InOwnNetworkNamespace()) {
            std::fprintf(stderr, "SKIP: not inside a network namespace of its own (loopback "
                                 "only): run it through the test runner\n");
            std::exit(77);
        }
        const char* commands[] = {
            "ip link set lo up",
            "ip link add wa0 type veth peer name wa1",
            "ip addr add 10.77.8.1/24 brd + dev wa0",
            "ip addr add 10.77.7.1/24 dev wa0",
            "ip addr add 10.77.5.1/24 brd + label wa0:1 dev wa0",
            "ip link set wa0 up",
            "ip link add wb0 type veth peer name wb1",
            "ip addr add 10.77.9.1/24 brd + dev wb0",
            "ip link set wb0 up",
            "ip link add wc0 type veth peer name wc1",
            "ip addr add 10.77.6.1/24 brd + dev wc0",
        };
        for (const char* c : commands) {
            if (std::system(c) != 0) {
                std::fprintf(stderr, "SKIP: '%s' failed in the test's namespace\n", c);
                std::exit(77);
            }
        }
    }
};

[[maybe_unused]] ::testing::Environment* const kSetup =
    ::testing::AddGlobalTestEnvironment(new NamespaceSetup);

struct Received {
    std::string bytes;
    std::string source;      // sender address
    std::string destination; // the address the datagram was sent to
    std::string interfaceName;
};

std::string Dotted(in_addr a) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// A socket on port 9 of every address, which reports each datagram's destination.
class Listener {
public:
    Listener() : m_nFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        const int nOn = 1;
        setsockopt(m_nFd, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
        setsockopt(m_nFd, IPPROTO_IP, IP_PKTINFO, &nOn, sizeof nOn);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(WakeOnLan::kWakePort);
        m_bBound = bind(m_nFd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
    }
    ~Listener() { close(m_nFd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool Bound() const { return m_bBound; }

    // The next datagram, or nothing when none comes within the deadline.
    std::optional<Received> Next(int nDeadlineMillis = 5000) {
        pollfd p{m_nFd, POLLIN, 0};
        if (poll(&p, 1, nDeadlineMillis) != 1)
            return std::nullopt;
        char buffer[2048];
        alignas(cmsghdr) unsigned char control[256];
        sockaddr_in from{};
        iovec iov{buffer, sizeof buffer};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(m_nFd, &message, 0);
        if (n < 0)
            return std::nullopt;
        Received r;
        r.bytes.assign(buffer, static_cast<std::size_t>(n));
        r.source = Dotted(from.sin_addr);
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO)
                continue;
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            r.destination = Dotted(info.ipi_addr);
            char name[IF_NAMESIZE] = "";
            if (if_indextoname(static_cast<unsigned>(info.ipi_ifindex), name) != nullptr)
                r.interfaceName = name;
        }
        return r;
    }

private:
    int m_nFd;
    bool m_bBound = false;
};

// A marker datagram sent after the packet under test: once it is received, everything sent
// before it on that path has been received too.
void SendMarker(const char* strFrom, const char* strTo) {
    const int nFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int nOn = 1;
    setsockopt(nFd, SOL_SOCKET, SO_BROADCAST, &nOn, sizeof nOn);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, strFrom, &local.sin_addr);
    ASSERT_EQ(bind(nFd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(WakeOnLan::kWakePort);
    inet_pton(AF_INET, strTo, &to.sin_addr);
    ASSERT_EQ(sendto(nFd, "END", 3, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 3);
    close(nFd);
}

std::string Magic(const char* strMac) {
    std::array<unsigned char, 6> mac{};
    EXPECT_TRUE(WakeOnLan::ParseMac(strMac, mac));
    const auto packet = WakeOnLan::MagicPacket(mac);
    return std::string(packet.begin(), packet.end());
}

TEST(WakeOnLanNetTest, OneMagicPacketToTheChosenBroadcastAddress) {
    struct Case {
        const char* strInterface;
        const char* strLast;
        const char* strBroadcast;
        const char* strChosen; // the interface or address label reported
        const char* strSentOn; // the interface the packet leaves by
        const char* strSource;
    };
    const Case cases[] = {
        {"wa0", "", "10.77.8.255", "wa0", "wa0", "10.77.8.1"},
        {"", "10.77.9.40", "10.77.9.255", "wb0", "wb0", "10.77.9.1"},
        {"wb0", "10.77.8.40", "10.77.9.255", "wb0", "wb0", "10.77.9.1"}, // the interface wins
        // The second address of wa0, added without a broadcast address.
        {"wa0", "10.77.7.40", "10.77.7.255", "wa0", "wa0", "10.77.7.1"},
        {"", "10.77.7.40", "10.77.7.255", "wa0", "wa0", "10.77.7.1"},
        {"wa0", "10.77.5.40", "10.77.5.255", "wa0:1", "wa0", "10.77.5.1"},
        {"wa0:1", "", "10.77.5.255", "wa0:1", "wa0", "10.77.5.1"},
    };
    const char* const strMac = "02:1A:2b:3C:4d:5E";
    Listener listener;
    ASSERT_TRUE(listener.Bound());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.strInterface + "' '" + c.strLast + "'");
        const WakeOnLan::Result result = WakeOnLan::Wake(strMac, c.strInterface, c.strLast);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.broadcast, c.strBroadcast);
        EXPECT_EQ(result.interfaceName, c.strChosen);
        SendMarker(c.strSource, c.strBroadcast);

        const std::optional<Received> packet = listener.Next();
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(packet->bytes, Magic(strMac));
        EXPECT_EQ(packet->destination, c.strBroadcast);
        EXPECT_EQ(packet->source, c.strSource);
        EXPECT_EQ(packet->interfaceName, c.strSentOn);
        const std::optional<Received> marker = listener.Next();
        ASSERT_TRUE(marker.has_value());
        EXPECT_EQ(marker->bytes, "END") << "a second datagram came before the marker";
    }
}

TEST(WakeOnLanNetTest, NothingIsSentWhenItCannotBe) {
    struct Case {
        const char* strMac;
        const char* strInterface;
        const char* strLast;
        const char* strError;
    };
    const Case cases[] = {
        {"02:1a:2b:3c:4d", "wa0", "", "not a MAC address"},
        {"03:1a:2b:3c:4d:5e", "wa0", "", "group address"},
        {"ff:ff:ff:ff:ff:ff", "wa0", "", "group address"},
        {"00:00:00:00:00:00", "wa0", "", "all zero"},
        {"02:1a:2b:3c:4d:5e", "nothere0", "", "no interface 'nothere0'"},
        {"02:1a:2b:3c:4d:5e", "lo", "", "loopback"},
        {"02:1a:2b:3c:4d:5e", "wc0", "", "'wc0' is down"},
        {"02:1a:2b:3c:4d:5e", "", "10.77.6.9", "'wc0' is down"},
        {"02:1a:2b:3c:4d:5e", "", "10.78.0.1", "subnet of 10.78.0.1"},
        {"02:1a:2b:3c:4d:5e", "", "", "neither"},
    };
    Listener listener;
    ASSERT_TRUE(listener.Bound());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.strMac) + " '" + c.strInterface + "' '" + c.strLast + "'");
        const WakeOnLan::Result result = WakeOnLan::Wake(c.strMac, c.strInterface, c.strLast);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(c.strError), std::string::npos) << result.error;
    }
    // Nothing came before the marker.
    SendMarker("10.77.8.1", "10.77.8.255");
    const std::optional<Received> first = listener.Next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->bytes, "END");
}

} // namespace
