// DeviceDiff.h - the changes between the list as --watch last showed it and the list now.
//
// Threads: a plain function over its arguments; safe from any thread.
#pragma once

#include "SearchDeviceOpt.h"

#include <vector>

struct DeviceChange {
    enum class Kind { Added, Changed, Removed };
    Kind kind;
    deviceinfo device; // the state shown from now on; for Removed, the last state shown
};

const char* DeviceChangeName(DeviceChange::Kind kind);

// Compares vNow, the registry's list, with vShown, what was shown so far, and makes vShown the
// new shown state. Entries are matched by ip, which the registry keeps unique.
//
// A device that answers both protocols flips between two forms of one entry: the broadcast
// answer (type 1, no firmware, no OS version) and the SSDP-style answer or alive (type 1 or 2,
// with both). So an empty firmware or os_version keeps the value last shown for the same id,
// and type 1 against 2 is no difference; lifetime is never one. A change is reported only when
// a shown field (id, ip, host, product, vendor, firmware, os_version) really changes.
//
// Added and Changed come in vNow's order, then Removed in vShown's order.
std::vector<DeviceChange> DiffDeviceLists(std::vector<deviceinfo>& vShown,
                                          const std::vector<deviceinfo>& vNow);
