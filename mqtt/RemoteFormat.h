// RemoteFormat.h - how nasscout-cli --from writes the devices read from a broker.
//
// The texts came from a finder that escaped them for JSON (bytes that are not UTF-8 as \xHH,
// the backslash as \x5C). For the terminal they are escaped once more for control and
// invisible format characters, as local device texts are; a backslash is left alone, since in
// such a text it only ever starts an escape.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include "RemoteInventory.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

// A remote text made safe for a terminal.
std::string RemoteTerminalText(const std::string& strText);

// The keys of --json, then "site", "from", "seen", "site_status" (online, offline, unknown)
// "site_stale" (true when the site's summary is three intervals old) and "site_rereading"
// (true while a site is kept from before a reconnect until its finder republishes).
nlohmann::ordered_json RemoteDeviceToJson(const RemoteDevice& device);

// The table SITE HOST IP TYPE VENDOR FIRMWARE ID; a site whose finder is offline shows as
// "NAME (offline)", a stale one as "NAME (stale)", one being re-read as "NAME (re-reading)".
// Site names and ids are shown as NameFromJsonText shows them ("../../etc" as
// "..\x2F..\x2Fetc", "#+" as "\x23\x2B").
std::string FormatRemoteTable(const std::vector<RemoteDevice>& vDevices, std::size_t nMaxWidth,
                              bool bUtf8);

// "site=... host=... ip=... type=... vendor=... firmware=... id=..." for event lines.
std::string FormatRemoteFields(const RemoteDevice& device);

struct RemoteChange {
    enum class Kind { Added, Changed, Removed };
    Kind kind;
    RemoteDevice device;
};
// The changes from vShown to vNow, devices matched by site and id; lifetime, seen and the
// site's state are no change. Makes vShown the new state.
std::vector<RemoteChange> DiffRemoteDevices(std::vector<RemoteDevice>& vShown,
                                            const std::vector<RemoteDevice>& vNow);
