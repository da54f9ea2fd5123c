// RegistryConstants.h - the device registry's own limits: ageing and refresh.
//
// The vendor whitelist and the record kinds are protocol constants and live in SearchProtocol.h.
#pragma once

#include <cstdint>

namespace RegistryConstants {

// Every ageing pass takes this much off an entry's lifetime...
constexpr std::int64_t kAgeingStep = 10;
// ...and keeps it only while the result is at least this (so it must have been >= 56).
constexpr std::int64_t kAgeingKeepFrom = 46;

// The refresh loop probes, waits this long for answers, then runs the ageing pass.
constexpr unsigned kRefreshPeriodSeconds = 10;

} // namespace RegistryConstants
