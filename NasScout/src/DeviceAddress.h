// DeviceAddress.h - what the window may do with an address a device claims: which addresses are
// never opened, and when a claim is doubtful enough to ask the user first.
//
// A device names its own IP address in its text; the datagram's sender is what the network
// says. A claim is trusted when it is the sender, or on one of this machine's own subnets.
//
// Threads: plain functions over values; localNetworks() reads the machine's interfaces
// (getifaddrs) and is safe from any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace DeviceAddress {

// One IPv4 subnet of this machine, host byte order.
struct LocalNetwork {
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
    QString interfaceName;
};

// Why an address is never opened.
enum class Refusal {
    None,        // may be opened
    Unspecified, // 0.0.0.0/8
    Loopback,    // 127.0.0.0/8
    Multicast,   // 224.0.0.0/4
    Broadcast,   // 255.255.255.255, or the broadcast address of a local subnet
    Reserved,    // 240.0.0.0/4
};

// The address of a canonical dotted IPv4 text ("10.0.0.9"; not "010.0.0.9", "10.9", " 1.2.3.4"),
// host byte order; none for anything else.
std::optional<std::uint32_t> parse(const QString& text);

// The reason address (host order) is never opened, or Refusal::None.
Refusal refusal(std::uint32_t address, const std::vector<LocalNetwork>& networks);

// True when address is inside one of networks (a /32 holds only its own address).
bool onLocalSubnet(std::uint32_t address, const std::vector<LocalNetwork>& networks);

// True when address is one of this machine's own addresses.
bool isOwnAddress(std::uint32_t address, const std::vector<LocalNetwork>& networks);

// Why a claimed address needs the user's yes before it is opened.
enum class Doubt {
    None,
    OffSubnet,       // another sender claims an address on none of the local subnets
    OwnAddress,      // another sender claims one of this machine's own addresses
    PublishedRemote, // published by another site's finder, on none of the local subnets
    PublishedOwn,    // published by another site's finder with one of this machine's addresses
};

// The doubt about a claim: for a device found here (published false), when the sender is known
// and differs from the claim, and the claim is on none of the local subnets or is this
// machine's own address; for a device another site's finder published (whose sender is an
// address of that site's network, not of this one), whenever the claim is on none of the local
// subnets or is this machine's own address. Text that is no address is always doubtful.
Doubt claimDoubt(const QString& claimed, const QString& sender, bool published,
                 const std::vector<LocalNetwork>& networks);

// claimDoubt(claimed, sender, false, networks) != Doubt::None.
bool claimIsDoubtful(const QString& claimed, const QString& sender,
                     const std::vector<LocalNetwork>& networks);

// This machine's IPv4 subnets (interfaces that are up, loopback included); empty when they
// cannot be read.
std::vector<LocalNetwork> localNetworks();

} // namespace DeviceAddress
