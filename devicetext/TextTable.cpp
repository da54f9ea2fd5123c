// TextTable.cpp - terminal widths and the layout of tables.
#include "TextTable.h"

#include "TextEscape.h"

#include <algorithm>
#include <cwchar>
#include <locale.h>

namespace {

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

constexpr std::size_t kMinCutWidth = kTableMinCutWidth;
constexpr std::size_t kColumnGap = kTableColumnGap;

} // namespace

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
