// DeviceFormat.h - how nasscout-cli writes device records: table, JSON and event lines.
//
// Device texts are raw bytes as the device sent them. They are made safe here, where they
// leave the process: bytes that are not valid UTF-8 become the four characters \xHH (the
// convention of Python's "backslashreplace"), so JSON is always valid and nothing is dropped;
// a backslash itself becomes \x5C, so the escape cannot be confused with text that looks like
// one; for a terminal, control characters are escaped the same way.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include "SearchDeviceOpt.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

enum class TextTarget {
    Json,    // valid UTF-8; JSON's own escaping handles control characters
    Terminal // also escapes C0 and C1 control characters and DEL
};

// The bytes [pText, pText + nSize), made valid UTF-8 for the target.
std::string EscapeDeviceText(const char* pText, std::size_t nSize, TextTarget target);

// One 32-byte slot of a record, read up to its NUL (or its end), escaped for the target.
std::string SlotText(const char (&slot)[32], TextTarget target);

// {"id", "ip", "host", "product", "firmware", "os_version", "vendor", "type", "lifetime"}.
nlohmann::ordered_json DeviceToJson(const deviceinfo& device);
// The same keys, then "from": the source address of the datagram the record came from, which
// the device cannot choose as it chooses its "ip" text; null when it is not known ("").
nlohmann::ordered_json DeviceToJson(const deviceinfo& device, const std::string& strFrom);

// Serialises as one line; never throws, since every string in it is valid UTF-8.
std::string JsonLine(const nlohmann::ordered_json& value);

// The device table: a header row HOST IP TYPE VENDOR FIRMWARE ID and one row per device, in
// list order, columns padded to their widest cell. Every line ends with "\n".
std::string FormatDeviceTable(const std::vector<deviceinfo>& vDevices);

// "host=... ip=... type=... vendor=... firmware=... id=..." for event lines.
std::string FormatDeviceFields(const deviceinfo& device);

// A record as the library handed it on, with the worker's port and the datagram's source
// address (strFrom, "" when not known): one text line (ending in " from=...") or JSON line
// (the device object with "from").
std::string FormatRawRecord(const deviceinfo& device, int nPort, bool bJson,
                            const std::string& strFrom);
