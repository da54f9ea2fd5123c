// MergedList.cpp - local first, remote beside it, local wins for the same id.
#include "MergedList.h"

#include "DeviceFormat.h"

#include <set>

// Works in two passes: local records are converted with SlotText and their ids gathered in a set,
// then remote records are copied unless the set holds their id. The local pass has to finish
// first, because the remote one relies on the full set. Local ids A, B and remote ids B, C give A,
// B, C, with B taken from the local record.
std::vector<MergedDevice> MergeDeviceLists(const std::vector<deviceinfo>& vLocal,
                                           const std::vector<RemoteDevice>& vRemote) {
    std::vector<MergedDevice> vMerged;
    vMerged.reserve(vLocal.size() + vRemote.size());
    std::set<std::string> localIds;
    const TextTarget t = TextTarget::Json;
    for (const deviceinfo& d : vLocal) {
        MergedDevice m;
        m.strId = SlotText(d.id, t);
        m.strIp = SlotText(d.ip, t);
        m.strHost = SlotText(d.host, t);
        m.strProduct = SlotText(d.product, t);
        m.strVendor = SlotText(d.factory, t);
        m.strFirmware = SlotText(d.firmware, t);
        localIds.insert(m.strId);
        vMerged.push_back(std::move(m));
    }
    for (const RemoteDevice& r : vRemote) {
        // Only local ids enter the set, so one id reported by two sites stays as two entries.
        if (localIds.count(r.strId) != 0)
            continue;
        MergedDevice m;
        m.bLocal = false;
        m.strSite = r.strSite;
        m.siteState = r.siteState;
        m.strId = r.strId;
        m.strIp = r.strIp;
        m.strHost = r.strHost;
        m.strProduct = r.strProduct;
        m.strVendor = r.strVendor;
        m.strFirmware = r.strFirmware;
        vMerged.push_back(std::move(m));
    }
    return vMerged;
}
