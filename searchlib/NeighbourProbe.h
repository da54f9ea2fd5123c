// NeighbourProbe.h - making the kernel learn a neighbour's MAC address on purpose.
//
// A device that only announces itself to a multicast group is never sent anything, so the
// kernel never resolves its address and the neighbour table has no MAC for it. One empty UDP
// datagram to the device's discard port (9) makes the kernel resolve the address (ARP) before
// sending; the answer fills the table. Only addresses on a subnet of a local interface are
// probed: beyond a router the table holds the router's MAC, never the device's.
//
// Threads: plain functions; safe from any thread.
#pragma once

#include "WakeOnLan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace NeighbourProbe {

// The port the probe goes to: discard, which a device ignores.
inline constexpr std::uint16_t kDiscardPort = 9;

// The interface on whose subnet ipv4 (network order) lies as a neighbour: an up, non-loopback
// interface of a subnet wider than /31, ipv4 neither the interface's own address nor the
// subnet's network or broadcast address. "" when there is none.
std::string NeighbourInterface(const std::vector<WakeOnLan::InterfaceAddress>& addresses,
                               std::uint32_t ipv4);

// Sends the probe to ipv4 (a dotted text) when it is a neighbour on one of the machine's
// subnets. False with a reason in error when it is not, or the send failed.
bool Probe(const std::string& ipv4, std::string& error);

} // namespace NeighbourProbe
