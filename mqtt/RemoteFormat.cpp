// RemoteFormat.cpp - table, JSON and event lines of remote devices.
#include "RemoteFormat.h"

#include "TextEscape.h"
#include "TextTable.h"

#include <map>
#include <utility>

// Renders remote devices as terminal text, JSON, table rows and event fields, and works out what
// came, changed or went between two lists. The table and the event fields put the site in front of
// what the helpers for local devices give. DiffRemoteDevices keeps its state in the caller's
// vShown, so successive calls with the same vector each report only what is new since the call
// before.
std::string RemoteTerminalText(const std::string& strText) {
    return TerminalFromJsonText(strText);
}

nlohmann::ordered_json RemoteDeviceToJson(const RemoteDevice& d) {
    nlohmann::ordered_json object = ViewToJson(d, FromKey::None);
    object["site"] = d.strSite;
    // A default-constructed ordered_json is null, so the key is there even when strFrom is empty.
    object["from"] =
        d.strFrom.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(d.strFrom);
    object["seen"] = d.nSeen;
    object["site_status"] = SiteStateName(d.siteState);
    object["site_stale"] = d.bSiteStale;
    object["site_rereading"] = d.bSiteRereading;
    return object;
}

std::string FormatRemoteTable(const std::vector<RemoteDevice>& vDevices, std::size_t nMaxWidth,
                              bool bUtf8) {
    // SITE, then the columns of the local table.
    std::vector<std::vector<std::string>> rows(1, {"SITE"});
    for (const DeviceFields::Column& column : DeviceFields::kColumns)
        rows.front().push_back(column.strHeader);
    for (const RemoteDevice& d : vDevices) {
        std::string strSite = NameFromJsonText(d.strSite);
        // At most one suffix is shown: offline goes before stale, and stale before re-reading.
        if (d.siteState == SiteState::Offline)
            strSite += " (offline)";
        else if (d.bSiteStale)
            strSite += " (stale)";
        else if (d.bSiteRereading)
            strSite += " (re-reading)";
        rows.push_back({strSite});
        for (const DeviceFields::Column& column : DeviceFields::kColumns)
            rows.back().push_back(DeviceFields::ColumnText(d, column));
    }
    // The SITE column in front moves the IP column one place to the right.
    return FormatTextTable(std::move(rows), nMaxWidth, bUtf8, DeviceFields::kIpColumn + 1);
}

std::string FormatRemoteFields(const RemoteDevice& d) {
    return "site=" + NameFromJsonText(d.strSite) + " " + FormatDeviceFields(d);
}

std::vector<RemoteChange> DiffRemoteDevices(std::vector<RemoteDevice>& vShown,
                                            const std::vector<RemoteDevice>& vNow) {
    using Key = std::pair<std::string, std::string>;
    // The map points into vShown, so vShown must stay untouched until the loops are done; it is
    // replaced only at the end.
    std::map<Key, const RemoteDevice*> shown;
    for (const RemoteDevice& d : vShown)
        shown.emplace(Key(d.strSiteLevel, d.strDeviceLevel), &d);
    std::map<Key, bool> present;
    std::vector<RemoteChange> vChanges;
    for (const RemoteDevice& d : vNow) {
        const Key key(d.strSiteLevel, d.strDeviceLevel);
        present[key] = true;
        const auto it = shown.find(key);
        if (it == shown.end()) {
            vChanges.push_back({RemoteChange::Kind::Added, d});
            continue;
        }
        const RemoteDevice& o = *it->second;
        if (!SameShownFields(o, d) || o.strFrom != d.strFrom)
            vChanges.push_back({RemoteChange::Kind::Changed, d});
    }
    // A removed device is reported as it was last shown, since vNow no longer has it. These come
    // after all added and changed ones.
    for (const RemoteDevice& d : vShown) {
        if (present.count(Key(d.strSiteLevel, d.strDeviceLevel)) == 0)
            vChanges.push_back({RemoteChange::Kind::Removed, d});
    }
    vShown = vNow;
    return vChanges;
}
