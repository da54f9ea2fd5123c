// PortProbe.h - can this process bind a UDP port? Used to explain, before the search starts,
// why the broadcast (67) or multicast (1900) search may be missing: the library only logs it.
//
// Threads: safe from any thread. Opens and closes one socket.
#pragma once

#include <cstdint>
#include <string>

enum class PortState { Free, NoPrivilege, InUse, Failed };

// Binds a UDP socket to 0.0.0.0:nPort without address reuse, as the library's workers bind,
// and closes it at once.
PortState ProbeUdpPort(std::uint16_t nPort);

// The one-time message for the ports that could not be bound, or "" when all were free: one
// line saying, per port, what the search loses and what to do. States are given per port as
// (port, state) in the order they were probed. The advice for a missing privilege names
// strProgramPath (quoted for the shell where needed), or $(command -v nasscout-cli) when that
// is empty.
std::string BindHint(std::uint16_t nBroadcastPort, PortState broadcastState,
                     std::uint16_t nMulticastPort, PortState multicastState,
                     const std::string& strProgramPath = "");

// strText as one word for a POSIX shell: unchanged when it holds only safe characters,
// otherwise in single quotes.
std::string ShellQuote(const std::string& strText);
