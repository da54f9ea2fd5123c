// DeviceSort.h - the order of a one-shot list (--sort): by address, host name or vendor.
//
// Threads: plain functions over their arguments.
#pragma once

#include "DeviceSearchInterface.h"

#include <string>
#include <vector>

enum class DeviceSortKey { Arrival, Ip, Host, Vendor };

// "ip", "host" or "vendor"; false for any other word.
bool ParseDeviceSortKey(const std::string& strWord, DeviceSortKey& key);

// Sorts the entries, stably: by the address's number (a text that is no dotted address after
// all those that are, by its text), by host name or vendor byte by byte, ties by address.
// Arrival leaves the order the devices were found in.
void SortDeviceEntries(std::vector<DeviceEntry>& vEntries, DeviceSortKey key);
