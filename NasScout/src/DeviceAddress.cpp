// DeviceAddress.cpp - address checks before the window hands a device's address to the desktop.
#include "DeviceAddress.h"
#include "LocalIpv4.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>

namespace DeviceAddress {

// Reads the text into an address, writes that address back as text, and accepts the input only
// when both texts are equal.
std::optional<std::uint32_t> parse(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    if (bytes.isEmpty() || bytes.size() >= INET_ADDRSTRLEN || text.size() != bytes.size() ||
        bytes.contains('\0'))
        return std::nullopt;
    in_addr address{};
    if (inet_pton(AF_INET, bytes.constData(), &address) != 1)
        return std::nullopt;
    char canonical[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, canonical, sizeof canonical) == nullptr ||
        bytes != QByteArray(canonical))
        return std::nullopt;
    return ntohl(address.s_addr);
}

Refusal refusal(std::uint32_t address, const std::vector<LocalNetwork>& networks) {
    if ((address >> 24) == 0)
        return Refusal::Unspecified;
    if ((address >> 24) == 127)
        return Refusal::Loopback;
    if ((address >> 28) == 0xE)
        return Refusal::Multicast;
    if (address == 0xFFFFFFFFu)
        return Refusal::Broadcast;
    if ((address >> 28) == 0xF)
        return Refusal::Reserved;
    for (const LocalNetwork& network : networks) {
        // A /31 or /32 has no broadcast address of its own.
        if (network.netmask >= 0xFFFFFFFEu)
            continue;
        if ((address & network.netmask) == (network.address & network.netmask) &&
            (address | network.netmask) == 0xFFFFFFFFu)
            return Refusal::Broadcast;
    }
    return Refusal::None;
}

bool onLocalSubnet(std::uint32_t address, const std::vector<LocalNetwork>& networks) {
    for (const LocalNetwork& network : networks) {
        if ((address & network.netmask) == (network.address & network.netmask))
            return true;
    }
    return false;
}

bool isOwnAddress(std::uint32_t address, const std::vector<LocalNetwork>& networks) {
    for (const LocalNetwork& network : networks) {
        if (network.address == address)
            return true;
    }
    return false;
}

Doubt claimDoubt(const QString& claimed, const QString& sender, bool published,
                 const std::vector<LocalNetwork>& networks) {
    // Only a device found here can leave at this point; for a published one the sender is not
    // consulted at all.
    if (!published && (sender.isEmpty() || sender == claimed))
        return Doubt::None;
    const std::optional<std::uint32_t> address = parse(claimed);
    if (!address || !onLocalSubnet(*address, networks))
        return published ? Doubt::PublishedRemote : Doubt::OffSubnet;
    // An own address lies in its own subnet and so passes the check above; it needs this test of
    // its own.
    if (isOwnAddress(*address, networks))
        return published ? Doubt::PublishedOwn : Doubt::OwnAddress;
    return Doubt::None;
}

bool claimIsDoubtful(const QString& claimed, const QString& sender,
                     const std::vector<LocalNetwork>& networks) {
    return claimDoubt(claimed, sender, false, networks) != Doubt::None;
}

std::vector<LocalNetwork> localNetworks() {
    std::vector<LocalNetwork> networks;
    std::vector<LocalIpv4::Address> addresses;
    if (!LocalIpv4::Read(addresses))
        return networks;
    for (const LocalIpv4::Address& a : addresses) {
        // Without a netmask there is no subnet to compare with, and an interface that is down is
        // left out.
        if (!a.hasNetmask || (a.flags & IFF_UP) == 0)
            continue;
        LocalNetwork network;
        network.address = ntohl(a.address);
        network.netmask = ntohl(a.netmask);
        network.interfaceName = QString::fromLocal8Bit(a.label.c_str());
        networks.push_back(network);
    }
    return networks;
}

} // namespace DeviceAddress
