// DeviceDiff.cpp - added, changed and removed entries between the shown list and the list now.
#include "DeviceDiff.h"

#include "SearchProtocol.h"

#include <cstdint>
#include <cstring>

namespace {

bool SameSlot(const char (&a)[32], const char (&b)[32]) {
    return std::strncmp(a, b, sizeof a) == 0;
}

const deviceinfo* FindByIp(const std::vector<deviceinfo>& vList, const deviceinfo& device) {
    for (const deviceinfo& entry : vList) {
        if (SameSlot(entry.ip, device.ip))
            return &entry;
    }
    return nullptr;
}

// Answer (1) and alive (2) are the same device seen through another message.
bool SameKind(std::int32_t nA, std::int32_t nB) {
    const auto bListed = [](std::int32_t n) {
        return n == SearchProtocol::kTypeAnswer || n == SearchProtocol::kTypeAlive;
    };
    return nA == nB || (bListed(nA) && bListed(nB));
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

bool SameShownFields(const deviceinfo& a, const deviceinfo& b) {
    return SameSlot(a.id, b.id) && SameSlot(a.ip, b.ip) && SameSlot(a.host, b.host) &&
           SameSlot(a.product, b.product) && SameSlot(a.firmware, b.firmware) &&
           SameSlot(a.os_version, b.os_version) && SameSlot(a.factory, b.factory) &&
           SameKind(a.type, b.type);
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
    for (const deviceinfo& entry : vNow) {
        const deviceinfo* pShown = FindByIp(vShown, entry);
        vNext.push_back(WithLastKnown(entry, pShown));
        if (pShown == nullptr)
            vChanges.push_back({DeviceChange::Kind::Added, vNext.back()});
        else if (!SameShownFields(*pShown, vNext.back()))
            vChanges.push_back({DeviceChange::Kind::Changed, vNext.back()});
    }
    for (const deviceinfo& entry : vShown) {
        if (FindByIp(vNow, entry) == nullptr)
            vChanges.push_back({DeviceChange::Kind::Removed, entry});
    }
    vShown.swap(vNext);
    return vChanges;
}
