// WsdSearch.h - the WS-Discovery search: a Probe to 239.255.255.250:3702 and [ff02::c]:3702
// on every interface; each computer or storage device that answers is asked once for its
// metadata (computer name, maker, model) at its transport address, only on the answering
// address itself.
//
// Threads: SearchWsd runs on the calling thread; calls on different threads are independent.
#pragma once

#include "LocalInterfaces.h"
#include "StorageBox.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace AllStorage {

inline constexpr std::uint16_t kWsdPort = 3702;

struct WsdResult {
    std::vector<StorageBox> vBoxes;
    std::vector<std::string> vNotes;
};

WsdResult SearchWsd(const std::vector<LocalInterface>& vInterfaces,
                    std::chrono::steady_clock::time_point deadline);

} // namespace AllStorage
