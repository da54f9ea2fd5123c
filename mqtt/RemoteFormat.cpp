// RemoteFormat.cpp - table, JSON and event lines of remote devices.
#include "RemoteFormat.h"

#include "DeviceFormat.h"

#include <map>
#include <utility>

std::string RemoteTerminalText(const std::string& strText) {
    std::string out;
    std::size_t nStart = 0;
    for (;;) {
        const std::size_t nSlash = strText.find('\\', nStart);
        const std::string strPiece = strText.substr(nStart, nSlash - nStart);
        out += EscapeDeviceText(strPiece.data(), strPiece.size(), TextTarget::Terminal);
        if (nSlash == std::string::npos)
            return out;
        out += '\\';
        nStart = nSlash + 1;
    }
}

nlohmann::ordered_json RemoteDeviceToJson(const RemoteDevice& d) {
    return nlohmann::ordered_json{
        {"id", d.strId},
        {"ip", d.strIp},
        {"host", d.strHost},
        {"product", d.strProduct},
        {"firmware", d.strFirmware},
        {"os_version", d.strOsVersion},
        {"vendor", d.strVendor},
        {"type", d.nType},
        {"lifetime", d.nLifetime},
        {"site", d.strSite},
        {"from", d.strFrom.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(d.strFrom)},
        {"seen", d.nSeen},
        {"site_status", SiteStateName(d.siteState)},
        {"site_stale", d.bSiteStale},
        {"site_rereading", d.bSiteRereading}};
}

std::string FormatRemoteTable(const std::vector<RemoteDevice>& vDevices, std::size_t nMaxWidth,
                              bool bUtf8) {
    constexpr std::size_t kIpColumn = 2;
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"SITE", "HOST", "IP", "TYPE", "VENDOR", "FIRMWARE", "ID"});
    for (const RemoteDevice& d : vDevices) {
        std::string strSite = RemoteTerminalText(d.strSite);
        if (d.siteState == SiteState::Offline)
            strSite += " (offline)";
        else if (d.bSiteStale)
            strSite += " (stale)";
        else if (d.bSiteRereading)
            strSite += " (re-reading)";
        rows.push_back({strSite, RemoteTerminalText(d.strHost), RemoteTerminalText(d.strIp),
                        RemoteTerminalText(d.strProduct), RemoteTerminalText(d.strVendor),
                        RemoteTerminalText(d.strFirmware), RemoteTerminalText(d.strId)});
    }
    return FormatTextTable(std::move(rows), nMaxWidth, bUtf8, kIpColumn);
}

std::string FormatRemoteFields(const RemoteDevice& d) {
    return "site=" + RemoteTerminalText(d.strSite) + " host=" + RemoteTerminalText(d.strHost) +
           " ip=" + RemoteTerminalText(d.strIp) + " type=" + RemoteTerminalText(d.strProduct) +
           " vendor=" + RemoteTerminalText(d.strVendor) +
           " firmware=" + RemoteTerminalText(d.strFirmware) + " id=" + RemoteTerminalText(d.strId);
}

std::vector<RemoteChange> DiffRemoteDevices(std::vector<RemoteDevice>& vShown,
                                            const std::vector<RemoteDevice>& vNow) {
    using Key = std::pair<std::string, std::string>;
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
        const bool bSame =
            o.strId == d.strId && o.strIp == d.strIp && o.strHost == d.strHost &&
            o.strProduct == d.strProduct && o.strFirmware == d.strFirmware &&
            o.strOsVersion == d.strOsVersion && o.strVendor == d.strVendor &&
            o.strFrom == d.strFrom &&
            (o.nType == d.nType || (o.nType >= 1 && o.nType <= 2 && d.nType >= 1 && d.nType <= 2));
        if (!bSame)
            vChanges.push_back({RemoteChange::Kind::Changed, d});
    }
    for (const RemoteDevice& d : vShown) {
        if (present.count(Key(d.strSiteLevel, d.strDeviceLevel)) == 0)
            vChanges.push_back({RemoteChange::Kind::Removed, d});
    }
    vShown = vNow;
    return vChanges;
}
