// WakeOnLan.h - waking a sleeping device with a Wake-on-LAN magic packet.
//
// The magic packet is 6 bytes 0xFF and then the device's MAC address 16 times, 102 bytes, sent
// as one UDP datagram to port 9 (discard) at the broadcast address of the subnet the device
// was last seen on, from that subnet's interface, so that the device's network card sees it
// whatever its IP address is now.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace WakeOnLan {

inline constexpr std::uint16_t kWakePort = 9;
inline constexpr std::size_t kMagicPacketSize = 102;

// "aa:bb:cc:dd:ee:ff" or "aa-bb-cc-dd-ee-ff" (one separator throughout), hex digits in either
// case; nothing else. Leaves mac alone and returns false for any other text.
bool ParseMac(const std::string& text, std::array<unsigned char, 6>& mac);

// "aa:bb:cc:dd:ee:ff", lower case.
std::string FormatMac(const std::array<unsigned char, 6>& mac);

std::array<unsigned char, kMagicPacketSize> MagicPacket(const std::array<unsigned char, 6>& mac);

struct Result {
    bool ok = false;
    std::string error;         // why nothing was sent, in words for the user; "" when ok
    std::string broadcast;     // the address the packet went to (dotted quad), when known
    std::string interfaceName; // the interface it went out on, when known
};

// Sends the magic packet for mac (as ParseMac reads it) to the broadcast address of
// interfaceName; when interfaceName is empty, of the interface whose subnet holds lastAddress.
// An interface with several IPv4 addresses (labelled eth0:1 or not) uses the one whose subnet
// holds lastAddress, else the first of the name given. Fails with a reason when mac is not a
// device's address, when neither the interface nor lastAddress says where, or when the send fails.
Result Wake(const std::string& mac, const std::string& interfaceName,
            const std::string& lastAddress);

// One IPv4 address of a local interface, as getifaddrs gives it (addresses in network order).
struct InterfaceAddress {
    std::string name;
    unsigned flags = 0;        // IFF_*
    std::uint32_t address = 0; // the interface's own address
    std::uint32_t netmask = 0;
    std::uint32_t broadcast = 0; // ifa_broadaddr; meaningful only with IFF_BROADCAST
    unsigned index = 0;          // the interface's kernel index
};

// Where a magic packet goes.
struct Target {
    std::string interfaceName;
    unsigned index = 0;
    std::uint32_t local = 0;     // the interface's address the packet is sent from
    std::uint32_t broadcast = 0; // the destination, network order
};

// The choice Wake makes, over a list of addresses instead of the machine's own: the broadcast
// address (IFF_BROADCAST's, else the subnet's), never on a loopback interface, an interface
// that is down or a /31 or /32 subnet. False with a reason in error when there is none.
bool ChooseTarget(const std::vector<InterfaceAddress>& addresses, const std::string& interfaceName,
                  const std::string& lastAddress, Target& target, std::string& error);

// The machine's IPv4 addresses (getifaddrs); empty with a reason in error when it fails.
std::vector<InterfaceAddress> LocalAddresses(std::string& error);

} // namespace WakeOnLan
