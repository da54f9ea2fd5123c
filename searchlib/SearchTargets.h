// SearchTargets.h - the addresses a search also probes by unicast, from what a person types:
// an IPv4 address, a host name, or a CIDR block of at most /22. Shared by the command-line
// finder (--target) and the window ("Add address...").
//
// Threads: plain functions over their arguments; safe from any thread. The default resolver
// calls getaddrinfo, which may ask the system's name service and block until it answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace SearchTargets {

// The widest block a target may name: a /22 has 1022 host addresses, a sweep of a few seconds.
constexpr int kWidestPrefix = 22;
// The most addresses all targets together may expand to: two /22 blocks. More would stretch
// one probe round far beyond a search at the library's pace.
constexpr std::size_t kMaxAddresses = 2048;

// Resolves a host name to its IPv4 addresses (host byte order). On failure returns false and
// says why in strError, in words for a person ("Name or service not known").
using Resolver = std::function<bool(const std::string& strName, std::vector<std::uint32_t>& vOut,
                                    std::string& strError)>;

// getaddrinfo for IPv4 only.
bool ResolveWithSystem(const std::string& strName, std::vector<std::uint32_t>& vOut,
                       std::string& strError);

// One target text, expanded to its addresses (host byte order) in ascending order, or false
// with one line that says what is wrong and what is accepted. Blanks around the text are
// ignored. A block is given by any address inside it ("10.77.3.9/24" is 10.77.3.0/24) and
// expands to its host addresses: without the network and broadcast address up to /30, both
// addresses of a /31, the one of a /32. Only unicast addresses are targets: 0.0.0.0/8,
// multicast, 240.0.0.0/4 and 255.255.255.255 are refused, also inside a block.
bool ParseTarget(const std::string& strText, std::vector<std::uint32_t>& vOut,
                 std::string& strError, const Resolver& resolve = ResolveWithSystem);

// All targets, each parsed as above, joined in the order given without repeats, as dotted
// texts. False with the first error, naming the target, or when the union exceeds
// kMaxAddresses.
bool ExpandTargets(const std::vector<std::string>& vTexts, std::vector<std::string>& vOut,
                   std::string& strError, const Resolver& resolve = ResolveWithSystem);

// Dotted text of an address given in host byte order.
std::string FormatAddress(std::uint32_t nAddress);

} // namespace SearchTargets
