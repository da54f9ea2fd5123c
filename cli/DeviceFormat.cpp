// DeviceFormat.cpp - escaping and layout of device records for output.
#include "DeviceFormat.h"

#include "SearchProtocol.h"

#include <cstring>

namespace {

void AppendHexEscape(std::string& out, unsigned char byte) {
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// Length of the valid UTF-8 sequence at p (at most nLeft bytes), or 0 if there is none:
// no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t nLeft) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80)
        return 1;
    std::size_t nLen = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        nLen = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        nLen = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        nLen = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (nLen > nLeft)
        return 0;
    if (p[1] < lo || p[1] > hi)
        return 0;
    for (std::size_t i = 2; i < nLen; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return nLen;
}

bool IsTerminalControl(const unsigned char* p, std::size_t nLen) {
    if (nLen == 1)
        return p[0] < 0x20 || p[0] == 0x7F;
    // U+0080 to U+009F are C2 80 to C2 9F.
    return nLen == 2 && p[0] == 0xC2 && p[1] <= 0x9F;
}

// Number of code points: the width of a cell, near enough for aligning a table.
std::size_t DisplayWidth(const std::string& strText) {
    std::size_t nWidth = 0;
    for (unsigned char c : strText) {
        if ((c & 0xC0) != 0x80)
            ++nWidth;
    }
    return nWidth;
}

} // namespace

std::string EscapeDeviceText(const char* pText, std::size_t nSize, TextTarget target) {
    const auto* p = reinterpret_cast<const unsigned char*>(pText);
    std::string out;
    out.reserve(nSize);
    std::size_t nPos = 0;
    while (nPos < nSize) {
        const std::size_t nLen = Utf8SequenceLength(p + nPos, nSize - nPos);
        // A backslash is escaped too, so that "\xE9" sent as text stays apart from the byte.
        if (nLen == 0 || p[nPos] == '\\') {
            AppendHexEscape(out, p[nPos]);
            ++nPos;
            continue;
        }
        if (target == TextTarget::Terminal && IsTerminalControl(p + nPos, nLen)) {
            for (std::size_t i = 0; i < nLen; ++i)
                AppendHexEscape(out, p[nPos + i]);
        } else {
            out.append(pText + nPos, nLen);
        }
        nPos += nLen;
    }
    return out;
}

std::string SlotText(const char (&slot)[32], TextTarget target) {
    return EscapeDeviceText(slot, strnlen(slot, SearchProtocol::kSlotSize), target);
}

nlohmann::ordered_json DeviceToJson(const deviceinfo& device) {
    const TextTarget t = TextTarget::Json;
    return nlohmann::ordered_json{{"id", SlotText(device.id, t)},
                                  {"ip", SlotText(device.ip, t)},
                                  {"host", SlotText(device.host, t)},
                                  {"product", SlotText(device.product, t)},
                                  {"firmware", SlotText(device.firmware, t)},
                                  {"os_version", SlotText(device.os_version, t)},
                                  {"vendor", SlotText(device.factory, t)},
                                  {"type", device.type},
                                  {"lifetime", device.lifetime}};
}

nlohmann::ordered_json DeviceToJson(const deviceinfo& device, const std::string& strFrom) {
    nlohmann::ordered_json object = DeviceToJson(device);
    if (strFrom.empty())
        object["from"] = nullptr;
    else
        object["from"] = EscapeDeviceText(strFrom.data(), strFrom.size(), TextTarget::Json);
    return object;
}

std::string JsonLine(const nlohmann::ordered_json& value) {
    return value.dump();
}

std::string FormatDeviceTable(const std::vector<deviceinfo>& vDevices) {
    const TextTarget t = TextTarget::Terminal;
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"HOST", "IP", "TYPE", "VENDOR", "FIRMWARE", "ID"});
    for (const deviceinfo& d : vDevices)
        rows.push_back({SlotText(d.host, t), SlotText(d.ip, t), SlotText(d.product, t),
                        SlotText(d.factory, t), SlotText(d.firmware, t), SlotText(d.id, t)});

    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }

    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line.append(widths[i] - DisplayWidth(row[i]) + 2, ' ');
        }
        // An empty last column leaves the padding of the one before it.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line;
        out += '\n';
    }
    return out;
}

std::string FormatDeviceFields(const deviceinfo& device) {
    const TextTarget t = TextTarget::Terminal;
    return "host=" + SlotText(device.host, t) + " ip=" + SlotText(device.ip, t) +
           " type=" + SlotText(device.product, t) + " vendor=" + SlotText(device.factory, t) +
           " firmware=" + SlotText(device.firmware, t) + " id=" + SlotText(device.id, t);
}

std::string FormatRawRecord(const deviceinfo& device, int nPort, bool bJson,
                            const std::string& strFrom) {
    if (bJson)
        return JsonLine(
            {{"event", "raw"}, {"port", nPort}, {"device", DeviceToJson(device, strFrom)}});
    const TextTarget t = TextTarget::Terminal;
    return "raw port=" + std::to_string(nPort) + " kind=" + std::to_string(device.type) + " " +
           FormatDeviceFields(device) + " os_version=" + SlotText(device.os_version, t) +
           " lifetime=" + std::to_string(device.lifetime) +
           " from=" + EscapeDeviceText(strFrom.data(), strFrom.size(), t);
}
