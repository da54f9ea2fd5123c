// DeviceView.h - one device as text, the one mapping between a record's fields and what every
// output shows of them: the JSON and CSV keys, the table's columns, the event lines' fields.
//
// A DeviceView holds the texts in the JSON form of TextEscape.h (valid UTF-8; bytes that are
// not UTF-8 and the backslash as \xHH), whether they come from a record found here (ViewOf) or
// from a payload another finder published (ViewFromJson). Outputs other than JSON escape them
// once more for their place (TerminalFromJsonText, MarkHiddenCharacters).
//
// Threads: plain functions over their arguments and constant tables; safe from any thread.
#pragma once

#include "SearchDeviceOpt.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DeviceView {
    std::string strId, strIp, strHost, strProduct, strFirmware, strOsVersion, strVendor;
    std::string strFrom; // the datagram's source address, which the device cannot choose; ""
                         // when not known
    std::int64_t nType = 0;
    std::int64_t nLifetime = 0;
};

namespace DeviceFields {

// One text field: its key in JSON and CSV, its slot in a record, its text in a view.
struct TextField {
    const char* strKey;
    char (deviceinfo::*slot)[32];
    std::string DeviceView::*text;
};
// id, ip, host, product, firmware, os_version, vendor: the order of the keys, before "type",
// "lifetime" and "from".
extern const std::array<TextField, 7> kTextFields;

// One column of the table and one field of the event lines.
struct Column {
    const char* strHeader;   // "HOST"
    const char* strEventKey; // "host"
    const TextField* field;
    bool bName; // a name another finder chose (the id): shown as NameFromJsonText shows it
};
// HOST IP TYPE VENDOR FIRMWARE ID.
extern const std::array<Column, 6> kColumns;
// The column of the address, which a narrowed table never cuts.
constexpr std::size_t kIpColumn = 1;

// The column's text for the terminal.
std::string ColumnText(const deviceinfo& record, const Column& column);
std::string ColumnText(const DeviceView& view, const Column& column);

} // namespace DeviceFields

// The address of a canonical dotted IPv4 text ("10.0.0.9"; not "010.0.0.9", "10.9",
// " 1.2.3.4"), host byte order; none for anything else.
std::optional<std::uint32_t> CanonicalIpv4(const std::string& strText);
// True for a canonical address that a device on a network may have: not 0.0.0.0/8, loopback,
// multicast, 240.0.0.0/4 or the broadcast address.
bool IsDeviceAddress(const std::string& strText);

// The record's texts in the JSON form, with its type and lifetime and the sender strFrom.
DeviceView ViewOf(const deviceinfo& record, const std::string& strFrom = std::string());

// A record made of a view's texts (remembered or published devices): each cut to the 31 bytes
// of its slot, type 1 (an answer).
deviceinfo RecordOf(const DeviceView& view);

// Whether two devices show the same: the seven texts, and the kind (an answer and an alive
// announcement are one kind). Lifetime and sender are not compared.
bool SameKind(std::int64_t nA, std::int64_t nB);
bool SameShownFields(const deviceinfo& a, const deviceinfo& b);
bool SameShownFields(const DeviceView& a, const DeviceView& b);

// How an object carries "from": not at all, null when not known, or always as text.
enum class FromKey { None, NullWhenUnknown, Text };

// {"id", "ip", "host", "product", "firmware", "os_version", "vendor", "type", "lifetime"},
// then "from" as asked.
nlohmann::ordered_json ViewToJson(const DeviceView& view, FromKey from);
nlohmann::ordered_json DeviceToJson(const deviceinfo& device);
// The same keys, then "from": null when it is not known ("").
nlohmann::ordered_json DeviceToJson(const deviceinfo& device, const std::string& strFrom);

// Serialises as one line; never throws, since every string in it is valid UTF-8.
std::string JsonLine(const nlohmann::ordered_json& value);

// The keys of a published device object into view: an absent or null text is "", a number
// absent is 0. False when a key has the wrong type or a text is longer than nMaxText bytes.
bool ViewFromJson(const nlohmann::json& object, DeviceView& view, std::size_t nMaxText);

// An integer key of a published object: absent is 0. False when it is there but no integer
// that a signed 64-bit number holds.
bool NumberKey(const nlohmann::json& object, const char* strKey, std::int64_t& nOut);

// "host=... ip=... type=... vendor=... firmware=... id=..." for event lines, for the terminal.
std::string FormatDeviceFields(const deviceinfo& device);
std::string FormatDeviceFields(const DeviceView& view);

// The device table: a header row HOST IP TYPE VENDOR FIRMWARE ID and one row per device, in
// list order (TextTable.h lays it out; the IP address is never cut). Where even the narrowest
// cut columns do not fit into nMaxWidth, columns are left out, in this order: ID, FIRMWARE,
// VENDOR, TYPE (HOST and IP fit into 30 cells).
std::string FormatDeviceTable(const std::vector<deviceinfo>& vDevices, std::size_t nMaxWidth = 0,
                              bool bUtf8 = true);
// The same for nDevices devices that deviceAt gives by their place (0 first), each asked for
// twice: a long list is not copied for it.
std::string FormatDeviceTable(std::size_t nDevices,
                              const std::function<const deviceinfo&(std::size_t)>& deviceAt,
                              std::size_t nMaxWidth, bool bUtf8);
