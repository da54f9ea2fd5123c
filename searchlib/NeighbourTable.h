// NeighbourTable.h - the MAC addresses the kernel has learnt for its IPv4 neighbours.
//
// Reads the ARP table of the calling process's network namespace (/proc/net/arp). Only
// complete Ethernet entries count: an entry still being resolved or failed (flags without
// ATF_COM, all-zero address) and a published proxy entry (our own MAC, not the neighbour's)
// give no MAC. Nothing is sent on the network: a neighbour the kernel has not heard from is
// simply not known.
//
// Threads: plain functions over their arguments and the file, and a Snapshot only read after
// it is made; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace NeighbourTable {

// The kernel's table of the current network namespace.
inline constexpr const char* kArpTablePath = "/proc/net/arp";

// The MAC address ("aa:bb:cc:dd:ee:ff", lower case) of the neighbour ipv4, from the kernel's
// table; "" when it is not known or not complete. With interfaceName (or an address label of
// it, such as eth0:1), only that interface's entries count; without it, an address known on
// two interfaces with different MACs gives "".
std::string MacForAddress(const std::string& ipv4, const std::string& interfaceName = "");

// The same, from a file in the layout of /proc/net/arp (for tests and other namespaces).
std::string MacForAddressIn(const std::string& tablePath, const std::string& ipv4,
                            const std::string& interfaceName = "");

// The same, from the table's text itself: one entry per line; the header line and any line
// that is not an entry are passed over.
std::string MacForAddressInText(const std::string& tableText, const std::string& ipv4,
                                const std::string& interfaceName = "");

// A table read once, for many lookups: listing a thousand devices reads and parses the
// kernel's table once, not once per device. Answers as the functions above do.
class Snapshot {
public:
    // From the table's text (the layout of /proc/net/arp).
    explicit Snapshot(const std::string& tableText);
    std::string MacFor(const std::string& ipv4, const std::string& interfaceName = "") const;

private:
    struct Entry {
        std::uint32_t nAddress; // network byte order
        std::string strDevice;
        std::string strMac;
    };
    std::vector<Entry> m_vEntries; // the complete Ethernet entries, by address
};

// The table in the file at tablePath (the kernel's by default); empty when it cannot be read.
Snapshot ReadSnapshot(const std::string& tablePath = kArpTablePath);

} // namespace NeighbourTable
