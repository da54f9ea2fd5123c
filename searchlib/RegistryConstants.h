// RegistryConstants.h - fixed values of the device registry.
//
// The vendor whitelist is the registry's own copy of the names that the discovery protocol's
// devices report; the registry sees the library only through SearchDeviceOpt.h.
#pragma once

#include <cstdint>

namespace RegistryConstants {

// Vendors whose devices the registry keeps, in the order they are tested. Upper case: the
// registry upper-cases a record's vendor before it compares.
constexpr const char* kVendorWhitelist[] = {"QEV", "TANDO5", "BREMU", "KOLDA", "LINTERO"};

// Record kinds (deviceinfo.type) that the registry acts on.
constexpr std::int32_t kTypeAnswer = 1;
constexpr std::int32_t kTypeAlive = 2;
constexpr std::int32_t kTypeBye = 4;

// Every ageing pass takes this much off an entry's lifetime...
constexpr std::int64_t kAgeingStep = 10;
// ...and keeps it only while the result is at least this (so it must have been >= 56).
constexpr std::int64_t kAgeingKeepFrom = 46;

// The refresh loop probes, waits this long for answers, then runs the ageing pass.
constexpr unsigned kRefreshPeriodSeconds = 10;

} // namespace RegistryConstants
