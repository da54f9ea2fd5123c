// DeviceDiff.cpp - added, changed and removed entries between the shown list and the list now.
#include "DeviceDiff.h"

#include "DeviceView.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

bool SameSlot(const char (&a)[32], const char (&b)[32]) {
    return std::strncmp(a, b, sizeof a) == 0;
}

std::string IpKey(const deviceinfo& device) {
    return std::string(device.ip, strnlen(device.ip, sizeof device.ip));
}

// Each entry by its ip, the first one where an ip repeats: one lookup per entry instead of a
// walk of the list, so that a list of thousands is compared in one pass.
std::unordered_map<std::string, const deviceinfo*> ByIp(const std::vector<deviceinfo>& vList) {
    std::unordered_map<std::string, const deviceinfo*> index;
    index.reserve(vList.size());
    for (const deviceinfo& entry : vList)
        index.emplace(IpKey(entry), &entry);
    return index;
}

const deviceinfo* Find(const std::unordered_map<std::string, const deviceinfo*>& index,
                       const deviceinfo& device) {
    const auto it = index.find(IpKey(device));
    return it == index.end() ? nullptr : it->second;
}

// The entry as it is to be shown: an empty firmware or os_version is filled from what was shown
// for the same device before.
deviceinfo WithLastKnown(const deviceinfo& now, const deviceinfo* pShown) {
    deviceinfo shown = now;
    if (pShown == nullptr || !SameSlot(pShown->id, now.id))
        return shown;
    if (now.firmware[0] == '\0')
        std::memcpy(shown.firmware, pShown->firmware, sizeof shown.firmware);
    if (now.os_version[0] == '\0')
        std::memcpy(shown.os_version, pShown->os_version, sizeof shown.os_version);
    return shown;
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

std::vector<DeviceChange> DiffDeviceLists(std::vector<deviceinfo>& vShown,
                                          const std::vector<deviceinfo>& vNow) {
    std::vector<DeviceChange> vChanges;
    std::vector<deviceinfo> vNext;
    vNext.reserve(vNow.size());
    const auto shownByIp = ByIp(vShown);
    const auto nowByIp = ByIp(vNow);
    for (const deviceinfo& entry : vNow) {
        const deviceinfo* pShown = Find(shownByIp, entry);
        vNext.push_back(WithLastKnown(entry, pShown));
        if (pShown == nullptr)
            vChanges.push_back({DeviceChange::Kind::Added, vNext.back()});
        else if (!SameShownFields(*pShown, vNext.back()))
            vChanges.push_back({DeviceChange::Kind::Changed, vNext.back()});
    }
    for (const deviceinfo& entry : vShown) {
        if (Find(nowByIp, entry) == nullptr)
            vChanges.push_back({DeviceChange::Kind::Removed, entry});
    }
    vShown.swap(vNext);
    return vChanges;
}
