// SearchDeviceSenders.h - which senders the workers listen to: those on a directly attached
// subnet, and the unicast targets. Anyone beyond a router can only have been asked by address;
// a sender on no local subnet that was not asked is a forger or a flood.
//
// Threads: any. The subnets are a snapshot replaced as a whole (Refresh, on the controlling
// thread at set-up and before every probe round; Admits relists at most once a second when a
// sender it does not know comes, so that a subnet added between rounds is heard at once).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CSearchDeviceSenders {

// One directly attached subnet: an interface address and its mask (network byte order).
struct Subnet {
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
};

// The subnets of the interfaces that are up (loopback included: its senders are this host).
// Throws std::system_error when the interfaces cannot be listed.
std::vector<Subnet> ListSubnets();

// Lists the subnets anew; a listing that fails keeps the last one.
void Refresh();
// Puts a list of subnets in place of the system's (tests): kept until Reset, never listed anew.
// Until the first listing or list, every sender is admitted: a search that cannot see its
// subnets refuses nothing.
void SetSubnets(const std::vector<Subnet>& subnets);
// The unicast targets (network byte order), admitted wherever they are.
void SetTargets(const std::vector<std::uint32_t>& targets);
// Forgets subnets and targets (tests).
void Reset();

// Whether sender (network byte order) is on a directly attached subnet.
bool OnLocalSubnet(std::uint32_t sender);
// Whether a worker takes a datagram from sender: on a local subnet, or one of the targets. A
// refusal is counted.
bool Admits(std::uint32_t sender);
// Datagrams refused so far by Admits.
std::uint64_t Refused();

// Whether address (network byte order) is the broadcast address of a directly attached subnet
// of at most /30 (lists the subnets when none are known yet).
bool IsSubnetBroadcast(std::uint32_t address);

} // namespace CSearchDeviceSenders
