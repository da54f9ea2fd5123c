// RegistryConstants.h - the device registry's own limits: ageing, refresh and the list's bounds.
//
// The vendor whitelist and the record kinds are protocol constants and live in SearchProtocol.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace RegistryConstants {

// Every ageing pass takes this much off an entry's lifetime...
constexpr std::int64_t kAgeingStep = 10;
// ...and keeps it only while the result is at least this (so it must have been >= 56).
constexpr std::int64_t kAgeingKeepFrom = 46;

// The refresh loop probes, waits this long for answers, then runs the ageing pass.
constexpr unsigned kRefreshPeriodSeconds = 10;

// Most entries the list holds: far above any real LAN's storage devices, small enough that a
// flood of made-up devices cannot stall the front ends' one-second copies (about 1 MiB).
constexpr std::size_t kMaxDevices = 4096;
// Most entries one sender address may hold: a device claims its own address and perhaps one
// more (an SSDP location on a second interface); more than this from one sender is a flood.
constexpr std::size_t kMaxEntriesPerSender = 8;

// How many distinct refused vendor names, and refused sender addresses, the counters name.
constexpr std::size_t kNamedRefusals = 8;

// Removed entries leave holes in the ordered list; it is closed up once there are at least
// this many holes and more holes than entries (the ageing pass always closes it up).
constexpr std::size_t kCompactFromHoles = 32;

} // namespace RegistryConstants
