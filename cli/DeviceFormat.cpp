// DeviceFormat.cpp - the finder's own lines: progress and raw records.
#include "DeviceFormat.h"

#include <cstring>
#include <langinfo.h>

// Builds progress and raw-record lines as strings and prints nothing itself. The caller passes in
// the UTF-8 flag, and LocaleIsUtf8 needs setlocale to have run first, as a program starts in the
// "C" locale.
bool LocaleIsUtf8() {
    const char* strCodeset = nl_langinfo(CODESET);
    // An exact match: a codeset spelled "utf8" would count as not UTF-8 and get the three dots.
    return strCodeset != nullptr && std::strcmp(strCodeset, "UTF-8") == 0;
}

std::string SearchProgress(unsigned nSecondsLeft, std::size_t nFound, bool bUtf8) {
    return std::string("Searching") + (bUtf8 ? "\u2026" : "...") + " " +
           std::to_string(nSecondsLeft) + " s left, " + std::to_string(nFound) + " found";
}

std::string SearchProgress(std::size_t nFound, bool bUtf8) {
    return std::string("Searching") + (bUtf8 ? "\u2026" : "...") + " " + std::to_string(nFound) +
           " found";
}

std::string FormatRawRecord(const deviceinfo& device, int nPort, bool bJson,
                            const std::string& strFrom) {
    if (bJson)
        return JsonLine(
            {{"event", "raw"}, {"port", nPort}, {"device", DeviceToJson(device, strFrom)}});
    const TextTarget t = TextTarget::Terminal;
    // No line end in either form; RawRecordCallback appends it before queuing the line.
    return "raw port=" + std::to_string(nPort) + " kind=" + std::to_string(device.type) + " " +
           FormatDeviceFields(device) + " os_version=" + SlotText(device.os_version, t) +
           " lifetime=" + std::to_string(device.lifetime) +
           " from=" + EscapeDeviceText(strFrom.data(), strFrom.size(), t);
}
