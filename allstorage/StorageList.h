// StorageList.h - one row per box: what the protocols found, merged, and the URLs that open
// each box.
//
// Merging: boxes with the same MAC are one; then boxes with the same host name (case and a
// trailing dot aside); then boxes that share an address. The merged box keeps the first
// non-empty name, model and maker in protocol order (UPnP, WS-Discovery, DNS-SD: the
// description's texts are the fullest) and every address, service and "found by" entry.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include "StorageBox.h"

#include <functional>
#include <string>
#include <vector>

namespace AllStorage {

// The boxes merged, at most kMaxBoxes, in the order first found.
std::vector<StorageBox> MergeBoxes(const std::vector<StorageBox>& vFound);

// A device of the five vendors as listed: its address, host name and MAC (each may be "").
struct ListedDevice {
    std::string strIp;
    std::string strHost;
    std::string strMac;
};

// The boxes that are none of the listed devices, by the rules of merging: the same MAC, host
// name or address. A host name compares without its ".local" ("nas.local" is the device "nas").
std::vector<StorageBox> WithoutListed(const std::vector<StorageBox>& vBoxes,
                                      const std::vector<ListedDevice>& vListed);

// Fills each box's MAC from macFor(address, interface) for its IPv4 addresses ("" unknown).
void FillMacs(std::vector<StorageBox>& vBoxes,
              const std::function<std::string(const std::string&, const std::string&)>& macFor);

// The address to open the box at: an IPv4 address first, then a global IPv6 one, then a
// link-local one; nullptr when it has none.
const BoxAddress* PreferredAddress(const StorageBox& box);

// "Log In": the DNS-SD web page (address and port, its path), else the description's
// presentation URL, else http:// and the address. "" when there is nothing to open.
std::string LogInUrl(const StorageBox& box);

// "My storage": smb:// to the host name (or address), else afp://, else nfs://; "" when the
// box announces no file share.
std::string MyStorageUrl(const StorageBox& box);

} // namespace AllStorage
