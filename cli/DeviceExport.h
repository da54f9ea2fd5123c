// DeviceExport.h - the device list as a file for other programs: CSV or JSON.
//
// Both carry the same fields in the same order as nasscout-cli --json: id, ip, host, product,
// firmware, os_version, vendor, type, lifetime, and from (the address the device's last
// datagram came from). Device texts are made valid UTF-8 as for --json (DeviceFormat.h).
//
// CSV follows RFC 4180: a header row, CRLF line ends, a field in double quotes when it holds a
// comma, a double quote or a line break, with its double quotes doubled. A text field that
// begins with =, +, -, @, a tab or a carriage return gets a leading apostrophe, so that a
// spreadsheet shows it as text instead of running it as a formula.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include "DeviceSearchInterface.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// DeviceToJson's keys, then "from".
nlohmann::ordered_json DeviceEntryToJson(const DeviceEntry& entry);

// The header row and one row per entry, in order.
std::string ExportCsv(const std::vector<DeviceEntry>& entries);

// One JSON array of DeviceEntryToJson objects on one line, with a line end.
std::string ExportJson(const std::vector<DeviceEntry>& entries);

// One CSV field as ExportCsv writes a text: neutralised and quoted where needed.
std::string CsvTextField(const std::string& strText);
