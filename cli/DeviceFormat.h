// DeviceFormat.h - how nasscout-cli writes device records: table, JSON and event lines.
//
// Device texts are raw bytes as the device sent them. They are made safe here, where they
// leave the process: bytes that are not valid UTF-8 become the four characters \xHH (the
// convention of Python's "backslashreplace"), so JSON is always valid and nothing is dropped;
// a backslash itself becomes \x5C, so the escape cannot be confused with text that looks like
// one; for a terminal, control characters and invisible format characters (bidirectional
// controls such as U+202E, zero-width characters, the byte order mark, ...) are escaped the
// same way, byte by byte of their UTF-8 form, so that a device's text can neither move the
// cursor nor reorder or hide what is shown. JSON keeps those as they are (still valid UTF-8).
//
// Widths are terminal cells, as wcwidth counts them in a UTF-8 locale whatever the user's
// locale is: wide CJK characters take two cells, combining characters none.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include "SearchDeviceOpt.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

enum class TextTarget {
    Json,    // valid UTF-8; JSON's own escaping handles control characters
    Terminal // also escapes C0 and C1 control characters, DEL and invisible format characters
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

// True when the character set of the current LC_CTYPE locale is UTF-8.
bool LocaleIsUtf8();

// Cells that the valid UTF-8 text takes on a terminal.
std::size_t TerminalWidth(const std::string& strText);

// The text (as escaped for the terminal) cut to at most nCells cells: when it is longer, it
// ends with the marker "\u2026" (bUtf8) or "~". An escape \xHH is never split.
std::string CutToWidth(const std::string& strText, std::size_t nCells, bool bUtf8);

// The device table: a header row HOST IP TYPE VENDOR FIRMWARE ID and one row per device, in
// list order, columns padded to their widest cell. Every line ends with "\n".
// nMaxWidth 0: nothing is cut. Otherwise the widest columns are narrowed (down to 5 cells;
// the IP address is never cut), their long fields cut with the marker, until every line fits
// into nMaxWidth cells or no column can give more. Where even that does not fit, columns are
// left out, in this order: ID, FIRMWARE, VENDOR, TYPE (HOST and IP fit into 30 cells).
std::string FormatDeviceTable(const std::vector<deviceinfo>& vDevices, std::size_t nMaxWidth = 0,
                              bool bUtf8 = true);
// The same for nDevices devices that deviceAt gives by their place (0 first), each asked for
// twice: a long list is not copied for it.
std::string FormatDeviceTable(std::size_t nDevices,
                              const std::function<const deviceinfo&(std::size_t)>& deviceAt,
                              std::size_t nMaxWidth, bool bUtf8);

// The same layout for any rows: rows[0] is the header; every row has its cells already escaped
// for the terminal. Column nKeepColumn (the address) is never cut; npos: any column may be.
std::string FormatTextTable(std::vector<std::vector<std::string>> rows, std::size_t nMaxWidth,
                            bool bUtf8, std::size_t nKeepColumn);
// The same for nRows rows of nColumns cells that cell(row, column) gives (row 0: the header),
// each asked for twice, widths then lines: the cells are never all held at once.
using TableCell = std::function<std::string(std::size_t nRow, std::size_t nColumn)>;
std::string FormatTextTable(std::size_t nRows, std::size_t nColumns, const TableCell& cell,
                            std::size_t nMaxWidth, bool bUtf8, std::size_t nKeepColumn);

// The progress line of a search (no line end): "Searching… 5 s left, 2 found", with "..."
// when the locale is not UTF-8.
std::string SearchProgress(unsigned nSecondsLeft, std::size_t nFound, bool bUtf8);
// The same without a countdown: a search that ends when the answers are in.
std::string SearchProgress(std::size_t nFound, bool bUtf8);

// "host=... ip=... type=... vendor=... firmware=... id=..." for event lines.
std::string FormatDeviceFields(const deviceinfo& device);

// A record as the library handed it on, with the worker's port and the datagram's source
// address (strFrom, "" when not known): one text line (ending in " from=...") or JSON line
// (the device object with "from").
std::string FormatRawRecord(const deviceinfo& device, int nPort, bool bJson,
                            const std::string& strFrom);
