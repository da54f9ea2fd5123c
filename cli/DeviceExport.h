// DeviceExport.h - the registry's entries as a file for other programs: CSV or JSON, as the
// device-text module writes a device list (devicetext/DeviceListFile.h), "from" being the
// address the device's last datagram came from.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include "DeviceListFile.h"
#include "DeviceSearchInterface.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// The entry's device as text, with its sender.
DeviceView EntryView(const DeviceEntry& entry);
std::vector<DeviceView> EntryViews(const std::vector<DeviceEntry>& entries);

// DeviceToJson's keys, then "from".
nlohmann::ordered_json DeviceEntryToJson(const DeviceEntry& entry);

// The header row and one row per entry, in order.
std::string ExportCsv(const std::vector<DeviceEntry>& entries);

// One JSON array of DeviceEntryToJson objects on one line, with a line end.
std::string ExportJson(const std::vector<DeviceEntry>& entries);
