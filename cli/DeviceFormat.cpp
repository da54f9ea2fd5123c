// DeviceFormat.cpp - escaping and layout of device records for output.
#include "DeviceFormat.h"

#include "SearchProtocol.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <langinfo.h>
#include <locale.h>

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

// The code point of the valid UTF-8 sequence [p, p + nLen).
char32_t DecodeUtf8(const unsigned char* p, std::size_t nLen) {
    if (nLen == 1)
        return p[0];
    static const unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t cp = p[0] & kLeadMask[nLen];
    for (std::size_t i = 1; i < nLen; ++i)
        cp = (cp << 6) | (p[i] & 0x3F);
    return cp;
}

// Characters that draw nothing themselves but change or hide what is around them: the
// bidirectional controls, zero-width characters and joiners, the byte order mark, the
// interlinear annotation marks, the tag characters and the other default-ignorable format
// characters, and the line and paragraph separators. Variation selectors U+FE00 to U+FE0F
// stay: they only choose a glyph.
bool IsInvisibleFormat(char32_t cp) {
    struct Range {
        char32_t first, last;
    };
    static const Range kRanges[] = {
        {0x00AD, 0x00AD}, {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160},
        {0x17B4, 0x17B5}, {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},
        {0x2060, 0x206F}, {0x3164, 0x3164},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},
        {0xFFF0, 0xFFFB}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    return std::any_of(std::begin(kRanges), std::end(kRanges),
                       [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

// What a terminal must not get as it is: C0 controls, DEL, C1 controls, invisible format
// characters.
bool IsTerminalEscaped(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || IsInvisibleFormat(cp);
}

// The UTF-8 LC_CTYPE locale under which widths are counted, whatever the user's locale.
locale_t WidthLocale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

// Cells of one code point: wcwidth in the UTF-8 locale; 1 where that knows no width.
std::size_t CellsOf(char32_t cp) {
    if (cp < 0x80)
        return 1;
    const locale_t locale = WidthLocale();
    if (locale == static_cast<locale_t>(0))
        return 1;
    const locale_t previous = uselocale(locale);
    const int nWidth = wcwidth(static_cast<wchar_t>(cp));
    uselocale(previous);
    return nWidth < 0 ? 1 : static_cast<std::size_t>(nWidth);
}

// One piece of escaped text that is never split: an escape \xHH, or one code point.
struct TextUnit {
    std::size_t nBytes;
    std::size_t nCells;
};

TextUnit NextUnit(const std::string& strText, std::size_t nPos) {
    const auto* p = reinterpret_cast<const unsigned char*>(strText.data()) + nPos;
    const std::size_t nLeft = strText.size() - nPos;
    // Escaped text has no backslash of its own: each one starts a four-character escape.
    if (p[0] == '\\' && nLeft >= 4)
        return {4, 4};
    const std::size_t nLen = Utf8SequenceLength(p, nLeft);
    if (nLen == 0)
        return {1, 1};
    return {nLen, CellsOf(DecodeUtf8(p, nLen))};
}

// The table's columns: HOST IP TYPE VENDOR FIRMWARE ID. The IP address is never cut.
constexpr std::size_t kIpColumn = 1;
// Narrowest a cut column gets: room for a few characters and the marker.
constexpr std::size_t kMinCutWidth = 5;
// Blanks between two columns.
constexpr std::size_t kColumnGap = 2;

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
        if (target == TextTarget::Terminal && IsTerminalEscaped(DecodeUtf8(p + nPos, nLen))) {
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

bool LocaleIsUtf8() {
    const char* strCodeset = nl_langinfo(CODESET);
    return strCodeset != nullptr && std::strcmp(strCodeset, "UTF-8") == 0;
}

std::size_t TerminalWidth(const std::string& strText) {
    std::size_t nCells = 0;
    for (std::size_t nPos = 0; nPos < strText.size();) {
        const TextUnit unit = NextUnit(strText, nPos);
        nCells += unit.nCells;
        nPos += unit.nBytes;
    }
    return nCells;
}

std::string CutToWidth(const std::string& strText, std::size_t nCells, bool bUtf8) {
    if (TerminalWidth(strText) <= nCells)
        return strText;
    if (nCells == 0)
        return "";
    const std::size_t nRoom = nCells - 1; // the marker takes one cell
    std::size_t nPos = 0, nUsed = 0;
    while (nPos < strText.size()) {
        const TextUnit unit = NextUnit(strText, nPos);
        if (nUsed + unit.nCells > nRoom)
            break;
        nUsed += unit.nCells;
        nPos += unit.nBytes;
    }
    return strText.substr(0, nPos) + (bUtf8 ? "\u2026" : "~");
}

std::string FormatDeviceTable(const std::vector<deviceinfo>& vDevices, std::size_t nMaxWidth,
                              bool bUtf8) {
    return FormatDeviceTable(
        vDevices.size(), [&vDevices](std::size_t i) -> const deviceinfo& { return vDevices[i]; },
        nMaxWidth, bUtf8);
}

std::string FormatDeviceTable(std::size_t nDevices,
                              const std::function<const deviceinfo&(std::size_t)>& deviceAt,
                              std::size_t nMaxWidth, bool bUtf8) {
    static const char* const kHeader[] = {"HOST", "IP", "TYPE", "VENDOR", "FIRMWARE", "ID"};
    const TextTarget t = TextTarget::Terminal;
    const auto fullCell = [&](std::size_t nRow, std::size_t nColumn) -> std::string {
        if (nRow == 0)
            return kHeader[nColumn];
        const deviceinfo& d = deviceAt(nRow - 1);
        switch (nColumn) {
        case 0:
            return SlotText(d.host, t);
        case 1:
            return SlotText(d.ip, t);
        case 2:
            return SlotText(d.product, t);
        case 3:
            return SlotText(d.factory, t);
        case 4:
            return SlotText(d.firmware, t);
        default:
            return SlotText(d.id, t);
        }
    };
    // Too narrow even with every column cut: columns are left out, ID first, then FIRMWARE,
    // VENDOR and TYPE; HOST and IP stay (they fit down to 30 cells).
    std::vector<std::size_t> vShown = {0, 1, 2, 3, 4, 5};
    if (nMaxWidth > 0) {
        std::vector<std::size_t> vNarrowest(std::size(kHeader), 0);
        for (std::size_t nRow = 0; nRow <= nDevices; ++nRow) {
            for (std::size_t i = 0; i < vNarrowest.size(); ++i)
                vNarrowest[i] = std::max(vNarrowest[i], TerminalWidth(fullCell(nRow, i)));
        }
        for (std::size_t i = 0; i < vNarrowest.size(); ++i) {
            if (i != kIpColumn)
                vNarrowest[i] = std::min(vNarrowest[i], kMinCutWidth);
        }
        for (const std::size_t nLeaveOut : {5U, 4U, 3U, 2U}) {
            std::size_t nTotal = kColumnGap * (vShown.size() - 1);
            for (std::size_t i : vShown)
                nTotal += vNarrowest[i];
            if (nTotal <= nMaxWidth)
                break;
            vShown.erase(std::find(vShown.begin(), vShown.end(), nLeaveOut));
        }
    }
    const auto cell = [&](std::size_t nRow, std::size_t nColumn) {
        return fullCell(nRow, vShown[nColumn]);
    };
    return FormatTextTable(nDevices + 1, vShown.size(), cell, nMaxWidth, bUtf8, kIpColumn);
}

std::string FormatTextTable(std::vector<std::vector<std::string>> rows, std::size_t nMaxWidth,
                            bool bUtf8, std::size_t nKeepColumn) {
    return FormatTextTable(
        rows.size(), rows.front().size(),
        [&rows](std::size_t nRow, std::size_t nColumn) { return rows[nRow][nColumn]; }, nMaxWidth,
        bUtf8, nKeepColumn);
}

std::string FormatTextTable(std::size_t nRows, std::size_t nColumns, const TableCell& cell,
                            std::size_t nMaxWidth, bool bUtf8, std::size_t nKeepColumn) {
    // Two passes over the cells, widths then lines, so a long list is never held cell by cell.
    std::vector<std::size_t> widths(nColumns, 0);
    for (std::size_t nRow = 0; nRow < nRows; ++nRow) {
        for (std::size_t i = 0; i < nColumns; ++i)
            widths[i] = std::max(widths[i], TerminalWidth(cell(nRow, i)));
    }

    std::size_t nTotal = kColumnGap * (nColumns - 1);
    for (std::size_t w : widths)
        nTotal += w;
    if (nMaxWidth > 0) {
        // Narrow the widest column that can still give a cell (the rightmost among equals),
        // one cell at a time.
        while (nTotal > nMaxWidth) {
            std::size_t nWidest = nColumns;
            for (std::size_t i = 0; i < nColumns; ++i) {
                if (i == nKeepColumn || widths[i] <= kMinCutWidth)
                    continue;
                if (nWidest == nColumns || widths[i] >= widths[nWidest])
                    nWidest = i;
            }
            if (nWidest == nColumns)
                break;
            --widths[nWidest];
            --nTotal;
        }
    }

    std::string out;
    out.reserve(nRows * (nTotal + 1)); // exact for ASCII text; wider characters take more
    std::string line;
    for (std::size_t nRow = 0; nRow < nRows; ++nRow) {
        line.clear();
        for (std::size_t i = 0; i < nColumns; ++i) {
            std::string strCell = cell(nRow, i);
            if (nMaxWidth > 0)
                strCell = CutToWidth(strCell, widths[i], bUtf8);
            line += strCell;
            if (i + 1 < nColumns)
                line.append(widths[i] - TerminalWidth(strCell) + kColumnGap, ' ');
        }
        // An empty last column leaves the padding of the one before it.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line;
        out += '\n';
    }
    return out;
}

std::string SearchProgress(unsigned nSecondsLeft, std::size_t nFound, bool bUtf8) {
    return std::string("Searching") + (bUtf8 ? "\u2026" : "...") + " " +
           std::to_string(nSecondsLeft) + " s left, " + std::to_string(nFound) + " found";
}

std::string SearchProgress(std::size_t nFound, bool bUtf8) {
    return std::string("Searching") + (bUtf8 ? "\u2026" : "...") + " " + std::to_string(nFound) +
           " found";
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
