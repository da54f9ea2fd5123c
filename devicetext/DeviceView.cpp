// DeviceView.cpp - the fields of a device and the one mapping of them to every output.
#include "DeviceView.h"

#include "SearchProtocol.h"
#include "TextEscape.h"
#include "TextTable.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace DeviceFields {

// Row numbers matter: kColumns points into this table by index, so moving or inserting a row means
// new indices there. The loops in ViewOf, RecordOf, ViewToJson, ViewFromJson and SameShownFields
// take every row, so a field added here reaches them without another change.
const std::array<TextField, 7> kTextFields = {{
    {"id", &deviceinfo::id, &DeviceView::strId},
    {"ip", &deviceinfo::ip, &DeviceView::strIp},
    {"host", &deviceinfo::host, &DeviceView::strHost},
    {"product", &deviceinfo::product, &DeviceView::strProduct},
    {"firmware", &deviceinfo::firmware, &DeviceView::strFirmware},
    {"os_version", &deviceinfo::os_version, &DeviceView::strOsVersion},
    {"vendor", &deviceinfo::factory, &DeviceView::strVendor},
}};

// TYPE shows the product text, not the numeric type of the record. FormatDeviceTable names these
// columns by position, both in its list of columns to leave out and through kIpColumn, so the
// order here and those numbers must change together.
const std::array<Column, 6> kColumns = {{
    {"HOST", "host", &kTextFields[2], false},
    {"IP", "ip", &kTextFields[1], false},
    {"TYPE", "type", &kTextFields[3], false},
    {"VENDOR", "vendor", &kTextFields[6], false},
    {"FIRMWARE", "firmware", &kTextFields[4], false},
    {"ID", "id", &kTextFields[0], true},
}};

// A name goes through the JSON form first because NameFromJsonText expects it: a raw backslash is
// by then \x5C, and the second step leaves that escape alone.
std::string ColumnText(const deviceinfo& record, const Column& column) {
    if (column.bName)
        return NameFromJsonText(SlotText(record.*(column.field->slot), TextTarget::Json));
    return SlotText(record.*(column.field->slot), TextTarget::Terminal);
}

// The view's text is already escaped once, so it must not go through EscapeDeviceText whole: \xE9
// would come out as \x5CxE9.
std::string ColumnText(const DeviceView& view, const Column& column) {
    const std::string& strText = view.*(column.field->text);
    return column.bName ? NameFromJsonText(strText) : TerminalFromJsonText(strText);
}

} // namespace DeviceFields

using DeviceFields::kColumns;
using DeviceFields::kTextFields;

std::optional<std::uint32_t> CanonicalIpv4(const std::string& strText) {
    in_addr address{};
    if (strText.empty() || strText.size() >= INET_ADDRSTRLEN ||
        strText.find('\0') != std::string::npos ||
        inet_pton(AF_INET, strText.c_str(), &address) != 1)
        return std::nullopt;
    // Writing the address back and comparing leaves exactly one accepted spelling per address,
    // whatever variants inet_pton may take.
    char canonical[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, canonical, sizeof canonical) == nullptr ||
        strText != canonical)
        return std::nullopt;
    return ntohl(address.s_addr);
}

bool IsDeviceAddress(const std::string& strText) {
    const std::optional<std::uint32_t> address = CanonicalIpv4(strText);
    if (!address)
        return false;
    const std::uint32_t nFirst = *address >> 24;
    return nFirst != 0 && nFirst != 127 && nFirst < 224;
}

DeviceView ViewOf(const deviceinfo& record, const std::string& strFrom) {
    DeviceView view;
    for (const DeviceFields::TextField& field : kTextFields)
        view.*field.text = SlotText(record.*field.slot, TextTarget::Json);
    // The sender is escaped like the slots, since JsonLine needs every string of the object to be
    // valid UTF-8.
    view.strFrom = EscapeDeviceText(strFrom, TextTarget::Json);
    view.nType = record.type;
    view.nLifetime = record.lifetime;
    return view;
}

// Only the seven texts are carried over; the view's sender, type and lifetime are not.
deviceinfo RecordOf(const DeviceView& view) {
    deviceinfo record;
    for (const DeviceFields::TextField& field : kTextFields) {
        char(&slot)[SearchProtocol::kSlotSize] = record.*field.slot;
        const std::string& strText = view.*field.text;
        // slot is a reference to the array, so sizeof gives its full size and not that of a
        // pointer. A 40-byte text is cut to its first 31 bytes.
        std::memcpy(slot, strText.data(), std::min(strText.size(), sizeof slot - 1));
    }
    record.type = SearchProtocol::kTypeAnswer;
    return record;
}

// Types outside the two listed ones match only themselves.
bool SameKind(std::int64_t nA, std::int64_t nB) {
    const auto bListed = [](std::int64_t n) {
        return n == SearchProtocol::kTypeAnswer || n == SearchProtocol::kTypeAlive;
    };
    return nA == nB || (bListed(nA) && bListed(nB));
}

bool SameShownFields(const deviceinfo& a, const deviceinfo& b) {
    return SameKind(a.type, b.type) &&
           std::all_of(kTextFields.begin(), kTextFields.end(), [&](const auto& field) {
               // strncmp stops at the first NUL, so leftover bytes behind it do not count as a
               // difference, and the size bound keeps a slot without a NUL from being read past
               // its end.
               return std::strncmp(a.*field.slot, b.*field.slot, SearchProtocol::kSlotSize) == 0;
           });
}

bool SameShownFields(const DeviceView& a, const DeviceView& b) {
    return SameKind(a.nType, b.nType) &&
           std::all_of(kTextFields.begin(), kTextFields.end(),
                       [&](const auto& field) { return a.*field.text == b.*field.text; });
}

// The keys come out in the order they are inserted here. With FromKey::Text the set of keys does
// not depend on the view, which DeviceListCsv needs: it takes its header from an empty view.
nlohmann::ordered_json ViewToJson(const DeviceView& view, FromKey from) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const DeviceFields::TextField& field : kTextFields)
        object[field.strKey] = view.*field.text;
    object["type"] = view.nType;
    object["lifetime"] = view.nLifetime;
    // For an unknown sender, Text writes "" and NullWhenUnknown writes null; with None neither
    // branch runs and the key is absent.
    if (from == FromKey::Text || (from == FromKey::NullWhenUnknown && !view.strFrom.empty()))
        object["from"] = view.strFrom;
    else if (from == FromKey::NullWhenUnknown)
        object["from"] = nullptr;
    return object;
}

nlohmann::ordered_json DeviceToJson(const deviceinfo& device) {
    return ViewToJson(ViewOf(device), FromKey::None);
}

nlohmann::ordered_json DeviceToJson(const deviceinfo& device, const std::string& strFrom) {
    return ViewToJson(ViewOf(device, strFrom), FromKey::NullWhenUnknown);
}

// dump() without an indent adds no line breaks and escapes those inside strings. It throws on a
// string that is not UTF-8, so texts must be in the JSON form before they get here.
std::string JsonLine(const nlohmann::ordered_json& value) {
    return value.dump();
}

namespace {

// A text key: absent or null is "", a string is taken when it is short enough, anything else
// fails.
bool TextKey(const nlohmann::json& object, const char* strKey, std::string& strOut,
             std::size_t nMaxText) {
    const auto it = object.find(strKey);
    if (it == object.end() || it->is_null()) {
        strOut.clear();
        return true;
    }
    if (!it->is_string())
        return false;
    strOut = it->get<std::string>();
    // The limit counts bytes, not characters. On failure strOut already holds the overlong text.
    return strOut.size() <= nMaxText;
}

} // namespace

bool NumberKey(const nlohmann::json& object, const char* strKey, std::int64_t& nOut) {
    const auto it = object.find(strKey);
    if (it == object.end()) {
        nOut = 0;
        return true;
    }
    // Unlike a text, a number that is null fails here, and so does 1.0, which is parsed as
    // floating point.
    if (!it->is_number_integer())
        return false;
    // The parser stores non-negative integers as unsigned. Without this test 9223372036854775808,
    // one above the signed maximum, would turn negative in the conversion below.
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return false;
    nOut = it->get<std::int64_t>();
    return true;
}

// Stops at the first bad key and leaves the view partly filled, so the caller must drop the view
// when this returns false.
bool ViewFromJson(const nlohmann::json& object, DeviceView& view, std::size_t nMaxText) {
    for (const DeviceFields::TextField& field : kTextFields) {
        if (!TextKey(object, field.strKey, view.*field.text, nMaxText))
            return false;
    }
    return TextKey(object, "from", view.strFrom, nMaxText) &&
           NumberKey(object, "type", view.nType) && NumberKey(object, "lifetime", view.nLifetime);
}

namespace {

template <typename Device> std::string EventFields(const Device& device) {
    std::string out;
    for (const DeviceFields::Column& column : kColumns) {
        if (!out.empty())
            out += ' ';
        out += column.strEventKey;
        out += '=';
        out += DeviceFields::ColumnText(device, column);
    }
    return out;
}

} // namespace

std::string FormatDeviceFields(const deviceinfo& device) {
    return EventFields(device);
}

std::string FormatDeviceFields(const DeviceView& view) {
    return EventFields(view);
}

std::string FormatDeviceTable(const std::vector<deviceinfo>& vDevices, std::size_t nMaxWidth,
                              bool bUtf8) {
    // The lambda returns a reference into vDevices, so no record is copied.
    return FormatDeviceTable(
        vDevices.size(), [&vDevices](std::size_t i) -> const deviceinfo& { return vDevices[i]; },
        nMaxWidth, bUtf8);
}

std::string FormatDeviceTable(std::size_t nDevices,
                              const std::function<const deviceinfo&(std::size_t)>& deviceAt,
                              std::size_t nMaxWidth, bool bUtf8) {
    // Row 0 is the header, so the device at place i is in row i + 1.
    const auto fullCell = [&](std::size_t nRow, std::size_t nColumn) -> std::string {
        if (nRow == 0)
            return kColumns[nColumn].strHeader;
        return DeviceFields::ColumnText(deviceAt(nRow - 1), kColumns[nColumn]);
    };
    // Too narrow even with every column cut: columns are left out, ID first, then FIRMWARE,
    // VENDOR and TYPE; HOST and IP stay.
    std::vector<std::size_t> vShown = {0, 1, 2, 3, 4, 5};
    // A width of 0 means no limit: all six columns stay and the measuring pass is skipped.
    if (nMaxWidth > 0) {
        std::vector<std::size_t> vNarrowest(kColumns.size(), 0);
        for (std::size_t nRow = 0; nRow <= nDevices; ++nRow) {
            for (std::size_t i = 0; i < vNarrowest.size(); ++i)
                vNarrowest[i] = std::max(vNarrowest[i], TerminalWidth(fullCell(nRow, i)));
        }
        // A column can shrink to kTableMinCutWidth, or needs less if its widest cell is narrower.
        // The IP column counts in full because it is never cut.
        for (std::size_t i = 0; i < vNarrowest.size(); ++i) {
            if (i != DeviceFields::kIpColumn)
                vNarrowest[i] = std::min(vNarrowest[i], kTableMinCutWidth);
        }
        // The fit is tested before each removal, so a column goes only when the remaining ones are
        // still too wide. Six columns have five gaps. After TYPE is gone nothing more is tested,
        // and HOST and IP are laid out whatever the width.
        for (const std::size_t nLeaveOut : {5U, 4U, 3U, 2U}) {
            std::size_t nTotal = kTableColumnGap * (vShown.size() - 1);
            for (std::size_t i : vShown)
                nTotal += vNarrowest[i];
            if (nTotal <= nMaxWidth)
                break;
            vShown.erase(std::find(vShown.begin(), vShown.end(), nLeaveOut));
        }
    }
    // Translates a shown position into a column of kColumns.
    const auto cell = [&](std::size_t nRow, std::size_t nColumn) {
        return fullCell(nRow, vShown[nColumn]);
    };
    // kIpColumn is still right as a shown position, because HOST and IP are never erased and stay
    // at positions 0 and 1.
    return FormatTextTable(nDevices + 1, vShown.size(), cell, nMaxWidth, bUtf8,
                           DeviceFields::kIpColumn);
}
