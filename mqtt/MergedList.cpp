// MergedList.cpp - local first, remote beside it, local wins for the same id.
#include "MergedList.h"

#include <set>

// Local ids go into a set first, so the pass over the remote list can drop every device also found
// here. Only local ids are checked: one id reported by two sites stays in the result twice, once
// for each site, in vRemote's order.
std::vector<MergedDevice> MergeDeviceLists(const std::vector<deviceinfo>& vLocal,
                                           const std::vector<RemoteDevice>& vRemote) {
    std::vector<MergedDevice> vMerged;
    vMerged.reserve(vLocal.size() + vRemote.size());
    std::set<std::string> localIds;
    for (const deviceinfo& d : vLocal) {
        MergedDevice m;
        static_cast<DeviceView&>(m) = ViewOf(d);
        localIds.insert(m.strId);
        vMerged.push_back(std::move(m));
    }
    for (const RemoteDevice& r : vRemote) {
        if (localIds.count(r.strId) != 0)
            continue;
        MergedDevice m;
        m.bLocal = false;
        m.strSite = r.strSite;
        m.siteState = r.siteState;
        static_cast<DeviceView&>(m) = r;
        vMerged.push_back(std::move(m));
    }
    return vMerged;
}
