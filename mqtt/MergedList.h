// MergedList.h - the local devices and every site's devices from a broker, as one list.
//
// A device found here stands for itself: a remote device with the same id as a local one is
// left out (the local record is first-hand and current). Local devices come first, in the
// registry's order, then the remote ones by site and id. Texts are valid UTF-8, escaped as
// for JSON (bytes that are not UTF-8 as \xHH), local and remote alike.
//
// Threads: a plain function over its arguments; safe from any thread.
#pragma once

#include "DeviceView.h"
#include "RemoteInventory.h"

#include <string>
#include <vector>

struct MergedDevice : DeviceView {
    bool bLocal = true;
    std::string strSite; // empty for a local device
    SiteState siteState = SiteState::Online;
};

std::vector<MergedDevice> MergeDeviceLists(const std::vector<deviceinfo>& vLocal,
                                           const std::vector<RemoteDevice>& vRemote);
