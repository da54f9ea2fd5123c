// wsd_fuzz - runs the WS-Discovery readers over arbitrary bytes: the ProbeMatches of our
// Probe (the seeds relate to kProbeId) and the metadata, with the checks that what they give
// stays within its bounds.
#include "StorageBox.h"
#include "WsDiscovery.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
const char* const kProbeId = "urn:uuid:00000000-0000-4000-8000-000000000000";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* pData = reinterpret_cast<const char*>(data);
    std::vector<AllStorage::WsdMatch> vMatches;
    if (AllStorage::ParseProbeMatches(pData, size, kProbeId, vMatches)) {
        if (vMatches.size() > AllStorage::kMaxProbeMatches)
            std::abort();
        for (const AllStorage::WsdMatch& m : vMatches) {
            if (m.strEndpoint.empty() || m.strEndpoint.size() > AllStorage::kMaxText ||
                m.strXAddrs.size() > AllStorage::kMaxText)
                std::abort();
            (void)AllStorage::WsdTypesAreStorage(m.strTypes);
        }
    }
    AllStorage::WsdMetadata metadata;
    if (AllStorage::ParseMetadata(pData, size, kProbeId, metadata) &&
        AllStorage::ComputerName(metadata.strComputer).size() > AllStorage::kMaxText)
        std::abort();
    return 0;
}
