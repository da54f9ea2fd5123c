// DeviceListFile.cpp - CSV and JSON of a device list.
#include "DeviceListFile.h"

#include "TextEscape.h"

namespace {

// What a spreadsheet would take as the start of a formula. (A tab or carriage return at the
// start is escaped before this is asked.)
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

std::string CsvTextField(const std::string& strText) {
    const std::string strEscaped = TerminalFromJsonText(strText);
    std::string strCell = StartsLikeFormula(strEscaped) ? "'" + strEscaped : strEscaped;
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

std::string DeviceListCsv(const std::vector<DeviceView>& views) {
    // The header: the keys of an object, so that it always matches the rows.
    std::string out;
    const nlohmann::ordered_json header = ViewToJson(DeviceView{}, FromKey::Text);
    for (const auto& field : header.items())
        out += (out.empty() ? "" : ",") + field.key();
    out += "\r\n";
    for (const DeviceView& view : views) {
        const nlohmann::ordered_json object = ViewToJson(view, FromKey::Text);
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

std::string DeviceListJson(const std::vector<DeviceView>& views) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const DeviceView& view : views)
        array.push_back(ViewToJson(view, FromKey::Text));
    return JsonLine(array) + "\n";
}
