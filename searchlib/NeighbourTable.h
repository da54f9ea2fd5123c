// NeighbourTable.h - the MAC addresses the kernel has learnt for its IPv4 neighbours.
//
// Reads the ARP table of the calling process's network namespace (/proc/net/arp). Only
// complete Ethernet entries count: an entry still being resolved or failed (flags without
// ATF_COM, all-zero address) and a published proxy entry (our own MAC, not the neighbour's)
// give no MAC. Nothing is sent on the network: a neighbour the kernel has not heard from is
// simply not known.
//
// Threads: plain functions over their arguments and the file; safe from any thread.
#pragma once

#include <string>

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

} // namespace NeighbourTable
