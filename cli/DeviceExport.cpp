// DeviceExport.cpp - CSV and JSON of the device list.
#include "DeviceExport.h"

#include "DeviceFormat.h"

namespace {

// What a spreadsheet would take as the start of a formula.
bool StartsLikeFormula(const std::string& strText) {
    if (strText.empty())
        return false;
    switch (strText.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return true;
    default:
        return false;
    }
}

} // namespace

nlohmann::ordered_json DeviceEntryToJson(const DeviceEntry& entry) {
    nlohmann::ordered_json object = DeviceToJson(entry.record);
    object["from"] = EscapeDeviceText(entry.origin.strSender.data(), entry.origin.strSender.size(),
                                      TextTarget::Json);
    return object;
}

std::string CsvTextField(const std::string& strText) {
    std::string strCell = StartsLikeFormula(strText) ? "'" + strText : strText;
    if (strCell.find_first_of(",\"\r\n") == std::string::npos)
        return strCell;
    std::string strQuoted = "\"";
    for (char c : strCell) {
        if (c == '"')
            strQuoted += '"';
        strQuoted += c;
    }
    strQuoted += '"';
    return strQuoted;
}

std::string ExportCsv(const std::vector<DeviceEntry>& entries) {
    // The header: the keys of an object, so that it always matches the rows.
    std::string out;
    const nlohmann::ordered_json header = DeviceEntryToJson(DeviceEntry{});
    for (const auto& field : header.items())
        out += (out.empty() ? "" : ",") + field.key();
    out += "\r\n";
    for (const DeviceEntry& entry : entries) {
        const nlohmann::ordered_json object = DeviceEntryToJson(entry);
        bool bFirst = true;
        for (const auto& field : object.items()) {
            if (!bFirst)
                out += ',';
            bFirst = false;
            // Numbers are written as they are: a leading minus is a number, not a formula.
            out += field.value().is_string()
                       ? CsvTextField(field.value().get_ref<const std::string&>())
                       : field.value().dump();
        }
        out += "\r\n";
    }
    return out;
}

std::string ExportJson(const std::vector<DeviceEntry>& entries) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const DeviceEntry& entry : entries)
        array.push_back(DeviceEntryToJson(entry));
    return JsonLine(array) + "\n";
}
