// WakeOnLan.cpp - the magic packet and where it goes.
#include "WakeOnLan.h"
#include "LocalIpv4.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Wakes a device by sending one magic packet, built from its MAC, to the broadcast address of a
// local subnet. Wake leads through the steps in order: ParseMac, LocalAddresses, ChooseTarget,
// then a socket bound to the chosen address and a single sendmsg. Addresses stay in network byte
// order and are turned to host order only for mask arithmetic. ChooseTarget asks the system
// nothing about interfaces, so its choice follows from its arguments alone. A failure at any step
// ends the call with a reason in the result's error text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Takes network order, unlike SearchTargets::FormatAddress, which takes host order; mixing them up
// would reverse the four numbers on a little-endian machine.
std::string Dotted(std::uint32_t nAddress) {
    in_addr a{};
    a.s_addr = nAddress;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Addresses are kept in network order; masks and subnets are compared in host order.
std::uint32_t Host(std::uint32_t nNetwork) {
    return ntohl(nNetwork);
}

bool SubnetHolds(const WakeOnLan::InterfaceAddress& a, std::uint32_t nAddress) {
    return (Host(a.address) & Host(a.netmask)) == (Host(nAddress) & Host(a.netmask));
}

// The broadcast address of one interface address: the one configured, else the subnet's.
// An address added without one shows its own address in that place (getifaddrs gives
// IFA_ADDRESS there), so a configured value counts only when it is another address of the
// subnet. False for a subnet too small to have one (/31, /32).
bool BroadcastOf(const WakeOnLan::InterfaceAddress& a, std::uint32_t& nBroadcast) {
    const std::uint32_t nMask = Host(a.netmask);
    // The inverted mask is 3 for a /30, the smallest subnet that passes, 1 for a /31 and 0 for a
    // /32.
    if ((~nMask) < 3) // /31 and /32: no host part left for a broadcast address
        return false;
    if ((a.flags & IFF_BROADCAST) != 0 && a.broadcast != 0 && a.broadcast != a.address &&
        SubnetHolds(a, a.broadcast)) {
        nBroadcast = a.broadcast;
        return true;
    }
    nBroadcast = htonl(Host(a.address) | ~nMask);
    return true;
}

// The interface an address label (eth0:1) belongs to; a plain name is its own.
std::string DeviceOf(const std::string& strName) {
    // Without a colon find returns npos, and substr then keeps the whole name.
    return strName.substr(0, strName.find(':'));
}

// For failures before a target is chosen; later ones go into a Result that already names the
// broadcast address and interface.
WakeOnLan::Result Failure(std::string strError) {
    WakeOnLan::Result r;
    r.error = std::move(strError);
    return r;
}

} // namespace

namespace WakeOnLan {

// The exact length of 17 keeps every index below inside the text. The third character sets the
// separator for the whole text, so a mix of ':' and '-' is refused, and mac is written only when
// all six bytes were read.
bool ParseMac(const std::string& text, std::array<unsigned char, 6>& mac) {
    if (text.size() != 17)
        return false;
    const char cSeparator = text[2];
    if (cSeparator != ':' && cSeparator != '-')
        return false;
    std::array<unsigned char, 6> parsed{};
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        // Pair i starts at 3 * i with its separator just before it: the last pair is at 15 and 16,
        // its separator at 14.
        const std::size_t nPos = i * 3;
        if (i > 0 && text[nPos - 1] != cSeparator)
            return false;
        const int nHigh = HexDigit(text[nPos]);
        const int nLow = HexDigit(text[nPos + 1]);
        if (nHigh < 0 || nLow < 0)
            return false;
        parsed[i] = static_cast<unsigned char>(nHigh * 16 + nLow);
    }
    mac = parsed;
    return true;
}

std::string FormatMac(const std::array<unsigned char, 6>& mac) {
    // Six pairs and five colons are 17 characters, and one more holds the final NUL.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

std::array<unsigned char, kMagicPacketSize> MagicPacket(const std::array<unsigned char, 6>& mac) {
    std::array<unsigned char, kMagicPacketSize> packet{};
    for (std::size_t i = 0; i < 6; ++i)
        packet[i] = 0xFF;
    // Copy n starts at 6 + 6 * n, so the sixteenth fills bytes 96 to 101 and ends the packet.
    for (std::size_t n = 0; n < 16; ++n)
        std::memcpy(packet.data() + 6 + n * mac.size(), mac.data(), mac.size());
    return packet;
}

bool ChooseTarget(const std::vector<InterfaceAddress>& addresses, const std::string& interfaceName,
                  const std::string& lastAddress, Target& target, std::string& error) {
    in_addr last{};
    // A last address that cannot be parsed counts as unknown and is no error by itself: a named
    // interface is enough to go on.
    const bool bLastKnown =
        !lastAddress.empty() && inet_pton(AF_INET, lastAddress.c_str(), &last) == 1;

    // The candidates: the named interface's addresses (with their labels, eth0:1), or those
    // whose subnet holds the last address. The first that holds the last address wins, else
    // the first of exactly the name given, else the first one.
    const std::string strDevice = DeviceOf(interfaceName);
    std::vector<const InterfaceAddress*> vCandidates;
    for (const InterfaceAddress& a : addresses) {
        // A given name alone decides who is a candidate; the last address then only ranks them.
        // Without a name, the subnet of the last address decides.
        if (!interfaceName.empty() ? DeviceOf(a.name) == strDevice
                                   : bLastKnown && SubnetHolds(a, last.s_addr))
            vCandidates.push_back(&a);
    }
    if (vCandidates.empty()) {
        if (!interfaceName.empty())
            error = "there is no interface '" + interfaceName + "' with an IPv4 address";
        else if (bLastKnown)
            error = "no interface of this machine is on the subnet of " + lastAddress +
                    ", where the device was last seen";
        else if (!lastAddress.empty())
            error = "neither the interface nor a valid last address ('" + lastAddress +
                    "') of the device is known";
        else
            error = "neither the interface nor the last address of the device is known";
        return false;
    }

    const InterfaceAddress* pChosen = nullptr;
    std::uint32_t nBroadcast = 0;
    std::string strRefused;
    for (int nPass = 0; nPass < 3 && pChosen == nullptr; ++nPass) {
        for (const InterfaceAddress* a : vCandidates) {
            if (nPass == 0 && !(bLastKnown && SubnetHolds(*a, last.s_addr)))
                continue;
            if (nPass == 1 && a->name != interfaceName)
                continue;
            if ((a->flags & IFF_LOOPBACK) != 0) {
                strRefused = "'" + a->name + "' is the loopback interface, not a network";
            } else if ((a->flags & IFF_UP) == 0) {
                strRefused = "interface '" + a->name + "' is down";
            } else if (!BroadcastOf(*a, nBroadcast)) {
                strRefused = "interface '" + a->name + "' (" + Dotted(a->address) +
                             ") has no broadcast address: its subnet is a single link";
            } else {
                // BroadcastOf has just filled nBroadcast for this candidate; stopping here keeps
                // the two together.
                pChosen = a;
                break;
            }
        }
    }
    if (pChosen == nullptr) {
        error = strRefused;
        return false;
    }
    target.interfaceName = pChosen->name;
    target.index = pChosen->index;
    target.local = pChosen->address;
    target.broadcast = nBroadcast;
    return true;
}

// An empty list can also mean that no address was found, so the caller must tell failure by the
// error text, which is not cleared here and has to come in empty.
std::vector<InterfaceAddress> LocalAddresses(std::string& error) {
    std::vector<InterfaceAddress> vAddresses;
    std::vector<LocalIpv4::Address> vLocal;
    if (!LocalIpv4::Read(vLocal)) {
        error = std::string("cannot list the network interfaces: ") + std::strerror(errno);
        return vAddresses;
    }
    for (const LocalIpv4::Address& local : vLocal) {
        InterfaceAddress a;
        a.name = local.label;
        a.flags = local.flags;
        a.address = local.address;
        a.netmask = local.netmask;
        a.broadcast = local.broadcast;
        // The index belongs to the device, so a label such as eth0:1 is cut to eth0 first. A name
        // that is not found gives 0, which Wake takes as no index.
        a.index = if_nametoindex(DeviceOf(a.name).c_str());
        vAddresses.push_back(a);
    }
    return vAddresses;
}

Result Wake(const std::string& mac, const std::string& interfaceName,
            const std::string& lastAddress) {
    std::array<unsigned char, 6> bytes{};
    if (!ParseMac(mac, bytes))
        return Failure("'" + mac + "' is not a MAC address (write it as aa:bb:cc:dd:ee:ff)");
    // The lowest bit of the first byte marks a group address, as in 01:00:5e:00:00:01, which no
    // single card has as its own.
    if (bytes == std::array<unsigned char, 6>{} || (bytes[0] & 0x01) != 0)
        return Failure(FormatMac(bytes) + " is not the address of a network card (it is " +
                       (bytes[0] & 0x01 ? "a group address)" : "all zero)"));

    std::string strError;
    const std::vector<InterfaceAddress> vAddresses = LocalAddresses(strError);
    if (!strError.empty())
        return Failure(strError);
    Target target;
    if (!ChooseTarget(vAddresses, interfaceName, lastAddress, target, strError))
        return Failure(strError);

    // Filled in before the socket is opened, so that the later failures still tell where the
    // packet was meant to go.
    Result result;
    result.broadcast = Dotted(target.broadcast);
    result.interfaceName = target.interfaceName;
    const std::string strWhere =
        result.broadcast + " port " + std::to_string(kWakePort) + " on " + target.interfaceName;

    const int nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (nSocket < 0) {
        result.error = std::string("cannot open a UDP socket: ") + std::strerror(errno);
        return result;
    }
    const int nOn = 1;
    // The port stays 0, so the system picks a free one; binding to the chosen address makes it the
    // source address.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = target.local;
    std::string strStep;
    // Linux refuses a send to a broadcast address with EACCES unless this option is set first.
    if (setsockopt(nSocket, SOL_SOCKET, SO_BROADCAST, &nOn, sizeof nOn) != 0)
        strStep = "cannot allow broadcast on the socket";
    else if (bind(nSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        strStep = "cannot send from " + Dotted(target.local);
    if (!strStep.empty()) {
        // The error text is made before close, which may change errno.
        result.error = strStep + ": " + std::strerror(errno);
        close(nSocket);
        return result;
    }

    const std::array<unsigned char, kMagicPacketSize> packet = MagicPacket(bytes);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kWakePort);
    to.sin_addr.s_addr = target.broadcast;
    iovec iov{};
    // iov_base is not const because receiving uses the same structure; sendmsg only reads from it.
    iov.iov_base = const_cast<unsigned char*>(packet.data());
    iov.iov_len = packet.size();
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    // The interface is named too, so that a subnet known on two interfaces goes out on the
    // chosen one.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    // With index 0 no control data is attached, and the system's routes choose the interface.
    if (target.index != 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // CMSG_FIRSTHDR reads msg_controllen and gives null when it is too small, so the buffer
        // and its length must be set before. The buffer is sized with CMSG_SPACE, which counts the
        // padding, while cmsg_len takes CMSG_LEN, which does not.
        cmsghdr* pHeader = CMSG_FIRSTHDR(&message);
        pHeader->cmsg_level = IPPROTO_IP;
        pHeader->cmsg_type = IP_PKTINFO;
        pHeader->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(target.index);
        info.ipi_spec_dst.s_addr = target.local;
        std::memcpy(CMSG_DATA(pHeader), &info, sizeof info);
    }
    const ssize_t nSent = sendmsg(nSocket, &message, 0);
    // Kept now, since close may overwrite errno before the message is made.
    const int nErrno = errno;
    close(nSocket);
    // A negative count is a failed send with a reason in errno; a short one sets no errno and so
    // gets words of its own.
    if (nSent != static_cast<ssize_t>(packet.size())) {
        result.error = "sending to " + strWhere +
                       " failed: " + (nSent < 0 ? std::strerror(nErrno) : "the datagram was cut");
        return result;
    }
    // This says only that the system took the whole datagram: nothing is awaited from the device,
    // so whether it woke is not known here.
    result.ok = true;
    return result;
}

} // namespace WakeOnLan
