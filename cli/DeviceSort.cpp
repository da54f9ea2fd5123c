// DeviceSort.cpp - the order of a one-shot list.
#include "DeviceSort.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>

namespace {

// A slot may fill all 32 bytes with no terminating zero, so strnlen bounds the read by the array
// size.
std::string Slot(const char (&slot)[32]) {
    return std::string(slot, strnlen(slot, sizeof slot));
}

// Dotted addresses first, by number; anything else after them, by its text.
std::tuple<bool, std::uint32_t, std::string> IpOrder(const deviceinfo& d) {
    const std::string strIp = Slot(d.ip);
    in_addr address{};
    if (inet_pton(AF_INET, strIp.c_str(), &address) == 1)
        return {false, ntohl(address.s_addr), ""};
    return {true, 0, strIp};
}

} // namespace

bool ParseDeviceSortKey(const std::string& strWord, DeviceSortKey& key) {
    // key is written only on a match, so after an unknown word the caller's earlier value stands.
    if (strWord == "ip")
        key = DeviceSortKey::Ip;
    else if (strWord == "host")
        key = DeviceSortKey::Host;
    else if (strWord == "vendor")
        key = DeviceSortKey::Vendor;
    else
        return false;
    return true;
}

void SortDeviceEntries(std::vector<DeviceEntry>& vEntries, DeviceSortKey key) {
    if (key == DeviceSortKey::Arrival)
        return;
    // For Ip the text is empty on both sides of the comparison, so IpOrder alone decides; for Host
    // and Vendor it only breaks ties.
    const auto text = [key](const deviceinfo& d) {
        return key == DeviceSortKey::Host     ? Slot(d.host)
               : key == DeviceSortKey::Vendor ? Slot(d.factory)
                                              : std::string();
    };
    std::stable_sort(vEntries.begin(), vEntries.end(),
                     [&text](const DeviceEntry& a, const DeviceEntry& b) {
                         return std::make_tuple(text(a.record), IpOrder(a.record)) <
                                std::make_tuple(text(b.record), IpOrder(b.record));
                     });
}
