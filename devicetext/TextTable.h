// TextTable.h - texts laid out for a terminal: widths in cells and tables of padded columns.
//
// Widths are terminal cells, as wcwidth counts them in a UTF-8 locale whatever the user's
// locale is: wide CJK characters take two cells, combining characters none.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Narrowest a cut column gets: room for a few characters and the marker.
constexpr std::size_t kTableMinCutWidth = 5;
// Blanks between two columns.
constexpr std::size_t kTableColumnGap = 2;

// Cells that the valid UTF-8 text takes on a terminal.
std::size_t TerminalWidth(const std::string& strText);

// The text (as escaped for the terminal) cut to at most nCells cells: when it is longer, it
// ends with the marker "\u2026" (bUtf8) or "~". An escape \xHH is never split.
std::string CutToWidth(const std::string& strText, std::size_t nCells, bool bUtf8);

// A table: rows[0] is the header; every row has its cells already escaped for the terminal.
// Columns are padded to their widest cell; every line ends with "\n". nMaxWidth 0: nothing is
// cut. Otherwise the widest columns are narrowed (down to 5 cells), their long fields cut with
// the marker, until every line fits into nMaxWidth cells or no column can give more. Column
// nKeepColumn (the address) is never cut; npos: any column may be.
std::string FormatTextTable(std::vector<std::vector<std::string>> rows, std::size_t nMaxWidth,
                            bool bUtf8, std::size_t nKeepColumn);
// The same for nRows rows of nColumns cells that cell(row, column) gives (row 0: the header),
// each asked for twice, widths then lines: the cells are never all held at once.
using TableCell = std::function<std::string(std::size_t nRow, std::size_t nColumn)>;
std::string FormatTextTable(std::size_t nRows, std::size_t nColumns, const TableCell& cell,
                            std::size_t nMaxWidth, bool bUtf8, std::size_t nKeepColumn);
