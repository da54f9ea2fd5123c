// DeviceDiff.h - the changes between two copies of the device list, for --watch.
//
// Threads: a plain function over its arguments; safe from any thread.
#pragma once

#include "SearchDeviceOpt.h"

#include <vector>

struct DeviceChange {
    enum class Kind { Added, Changed, Removed };
    Kind kind;
    deviceinfo device; // the new state; for Removed, the last state seen
};

const char* DeviceChangeName(DeviceChange::Kind kind);

// Entries are matched by ip, which the registry keeps unique. An entry whose ip is new is
// Added; one whose content differs (compare(), so not a mere lifetime refresh) is Changed;
// one whose ip is gone is Removed. Added and Changed come in the new list's order, then
// Removed in the old list's order.
std::vector<DeviceChange> DiffDeviceLists(const std::vector<deviceinfo>& vOld,
                                          const std::vector<deviceinfo>& vNew);
