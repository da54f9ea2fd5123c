// ProbePacket.h - the probe a host program sends when it passes no packet of its own.
#pragma once

#include "SearchDeviceOpt.h"

#include <cstring>

inline dhcppacket DefaultProbe() {
    dhcppacket probe;
    std::memset(&probe, 0, sizeof probe);
    probe.op = 11;
    probe.type = 1;
    std::memset(probe.xid, 0xff, sizeof probe.xid);
    return probe;
}
