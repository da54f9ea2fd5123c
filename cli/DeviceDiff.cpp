// DeviceDiff.cpp - added, changed and removed entries between two list copies.
#include "DeviceDiff.h"

#include <cstring>

namespace {

const deviceinfo* FindByIp(const std::vector<deviceinfo>& vList, const deviceinfo& device) {
    for (const deviceinfo& entry : vList) {
        if (std::strncmp(entry.ip, device.ip, sizeof entry.ip) == 0)
            return &entry;
    }
    return nullptr;
}

} // namespace

const char* DeviceChangeName(DeviceChange::Kind kind) {
    switch (kind) {
    case DeviceChange::Kind::Added:
        return "added";
    case DeviceChange::Kind::Changed:
        return "changed";
    case DeviceChange::Kind::Removed:
        return "removed";
    }
    return "";
}

std::vector<DeviceChange> DiffDeviceLists(const std::vector<deviceinfo>& vOld,
                                          const std::vector<deviceinfo>& vNew) {
    std::vector<DeviceChange> vChanges;
    for (const deviceinfo& entry : vNew) {
        const deviceinfo* pOld = FindByIp(vOld, entry);
        if (pOld == nullptr)
            vChanges.push_back({DeviceChange::Kind::Added, entry});
        else if (!pOld->compare(entry))
            vChanges.push_back({DeviceChange::Kind::Changed, entry});
    }
    for (const deviceinfo& entry : vOld) {
        if (FindByIp(vNew, entry) == nullptr)
            vChanges.push_back({DeviceChange::Kind::Removed, entry});
    }
    return vChanges;
}
