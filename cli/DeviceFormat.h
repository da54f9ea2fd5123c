// DeviceFormat.h - how nasscout-cli writes device records: table, JSON and event lines.
//
// The device texts, their escaping for each output, the table's columns and the JSON keys are
// the device-text module's (devicetext/); this adds what only the finder writes: the progress
// line and the lines of raw records.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include "DeviceView.h"
#include "TextEscape.h"
#include "TextTable.h"

#include <cstddef>
#include <string>

// True when the character set of the current LC_CTYPE locale is UTF-8.
bool LocaleIsUtf8();

// The progress line of a search (no line end): "Searching… 5 s left, 2 found", with "..."
// when the locale is not UTF-8.
std::string SearchProgress(unsigned nSecondsLeft, std::size_t nFound, bool bUtf8);
// The same without a countdown: a search that ends when the answers are in.
std::string SearchProgress(std::size_t nFound, bool bUtf8);

// A record as the library handed it on, with the worker's port and the datagram's source
// address (strFrom, "" when not known): one text line (ending in " from=...") or JSON line
// (the device object with "from").
std::string FormatRawRecord(const deviceinfo& device, int nPort, bool bJson,
                            const std::string& strFrom);
