// DeviceListFile.h - a device list as a file for other programs: CSV or JSON.
//
// Both carry the same fields in the same order as nasscout-cli --json: id, ip, host, product,
// firmware, os_version, vendor, type, lifetime, and from (the address the device's last
// datagram came from). JSON keeps the texts in the JSON form (DeviceView.h).
//
// CSV follows RFC 4180: a header row, CRLF line ends, a field in double quotes when it holds a
// comma, a double quote or a line break, with its double quotes doubled. Its texts are escaped
// as the terminal table's are (control and invisible format characters as \xHH), so that
// neither `cat` of the file nor a spreadsheet gets a terminal sequence or a reordered text. A
// text field that begins with =, +, -, @ gets a leading apostrophe, so that a spreadsheet shows
// it as text instead of running it as a formula.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include "DeviceView.h"

#include <string>
#include <vector>

// The header row and one row per device, in order.
std::string DeviceListCsv(const std::vector<DeviceView>& views);

// One JSON array of the devices' objects (with "from" as text) on one line, with a line end.
std::string DeviceListJson(const std::vector<DeviceView>& views);

// One CSV field of a text in the JSON form: escaped, neutralised and quoted where needed.
std::string CsvTextField(const std::string& strText);
