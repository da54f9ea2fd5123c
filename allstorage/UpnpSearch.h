// UpnpSearch.h - the standard UPnP search: ssdp:all (and the finder's own device type) to
// 239.255.255.250:1900 and [ff02::c]:1900 on every interface; each storage device's
// description fetched once from its LOCATION for its name, maker, model and admin page.
//
// A device counts as storage when one of its search targets or its description's device type
// names storage (NAS, storage, media server, file server). Descriptions come only from the
// answer's own sender (HttpFetch); a presentation URL on another host is left out.
//
// Threads: SearchUpnp runs on the calling thread; calls on different threads are independent.
#pragma once

#include "LocalInterfaces.h"
#include "StorageBox.h"

#include <chrono>
#include <string>
#include <vector>

namespace AllStorage {

inline constexpr std::uint16_t kSsdpPort = 1900;

// The M-SEARCH datagram for the search target, for the IPv4 or the IPv6 group.
std::string MSearchRequest(const std::string& strTarget, bool bIpv6);

// True when a UPnP device type or search target names storage.
bool UpnpTypeIsStorage(const std::string& strType);

struct UpnpResult {
    std::vector<StorageBox> vBoxes;
    std::vector<std::string> vNotes; // for the diagnostics: counts and problems
};

UpnpResult SearchUpnp(const std::vector<LocalInterface>& vInterfaces,
                      std::chrono::steady_clock::time_point deadline);

} // namespace AllStorage
