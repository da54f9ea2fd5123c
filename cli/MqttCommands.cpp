// MqttCommands.cpp - --publish and --from.
#include "MqttCommands.h"

#include "DeviceFormat.h"
#include "MqttSettings.h"
#include "MqttSubscriber.h"
#include "NeighbourTable.h"
#include "RemoteFormat.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

// How often --from looks at the inventory: as often as --watch looks at the registry.
constexpr auto kLookPeriod = std::chrono::milliseconds(500);
// How long the first look waits between checks for a complete inventory.
constexpr auto kFirstLookPeriod = std::chrono::milliseconds(50);

// The word serves both outputs: it opens a text line and is the "event" value in JSON. The switch
// has no default, so a compiler that checks enum switches can point out a kind added later; a
// value outside the enum gives an empty string.
const char* ChangeName(RemoteChange::Kind kind) {
    switch (kind) {
    case RemoteChange::Kind::Added:
        return "added";
    case RemoteChange::Kind::Changed:
        return "changed";
    case RemoteChange::Kind::Removed:
        return "removed";
    }
    return "";
}

// What a site line says of a site: its finder's status, or "stale" while a site that is not
// offline has not refreshed its summary for three intervals.
std::string SiteStatusText(const RemoteSite& site) {
    if (site.bStale && site.state != SiteState::Offline)
        return "stale";
    return SiteStateName(site.state);
}

std::string SiteLines(std::vector<RemoteSite>& vShown, const std::vector<RemoteSite>& vNow,
                      bool bJson) {
    std::map<std::string, std::string> before;
    for (const RemoteSite& old : vShown)
        before[old.strLevel] = SiteStatusText(old);
    std::string strLines;
    for (const RemoteSite& site : vNow) {
        const std::string strStatus = SiteStatusText(site);
        const auto it = before.find(site.strLevel);
        if (strStatus == (it == before.end() ? std::string("unknown") : it->second))
            continue;
        if (bJson)
            strLines +=
                JsonLine({{"event", "site"}, {"site", site.strName}, {"status", strStatus}});
        else
            strLines += "site site=" + NameFromJsonText(site.strName) + " status=" + strStatus;
        strLines += '\n';
    }
    vShown = vNow;
    return strLines;
}

// "a, b, c and 7 more sites".
std::string SiteList(const std::vector<std::string>& vNames) {
    constexpr std::size_t kNamed = 10;
    std::string strList;
    for (std::size_t i = 0; i < vNames.size() && i < kNamed; ++i)
        strList += (i == 0 ? "" : ", ") + NameFromJsonText(vNames[i]);
    if (vNames.size() > kNamed)
        strList += " and " + std::to_string(vNames.size() - kNamed) + " more";
    return strList;
}

} // namespace

void PrintBrokerStatus(const std::string& strText, bool /*bProblem*/) {
    // Joined into one string first, so that a single fputs writes the whole line and messages from
    // two threads cannot mix within it.
    const std::string strLine = "nasscout-cli: " + strText + "\n";
    std::fputs(strLine.c_str(), stderr);
}

// Devices refused for their "ip" are said once: the count and the first of them.
void SayBadAddresses(const RemoteSnapshot& snapshot, bool& bSaid) {
    if (bSaid || snapshot.nBadAddresses == 0)
        return;
    bSaid = true;
    PrintBrokerStatus("left out " + std::to_string(snapshot.nBadAddresses) +
                      " published devices whose ip is no device's address (first: " +
                      snapshot.strFirstBadAddress + ")");
}

bool BrokerConfigFromOptions(const std::string& strUrl, const CliOptions& opts,
                             MqttClientConfig& config, std::string& strError,
                             std::string& strWarning) {
    if (!ParseMqttUrl(strUrl, config.url, strError))
        return false;
    if (!opts.strCaFile.empty() && !config.url.bTls) {
        strError = "--ca-file is for mqtts:// brokers only";
        return false;
    }
    config.strCaFile = opts.strCaFile;
    if (!opts.strCertFile.empty() && !config.url.bTls) {
        strError = "--cert and --key are for mqtts:// brokers only";
        return false;
    }
    config.strCertFile = opts.strCertFile;
    config.strKeyFile = opts.strKeyFile;
    MqttPasswordResult password = LoadMqttPassword(opts.strPasswordFile);
    strWarning = password.strWarning;
    if (!password.bOk) {
        strError = password.strError;
        return false;
    }
    if (password.bGiven && config.url.strUser.empty()) {
        strError = "a password needs a user name in the URL: mqtt://USER@HOST/PREFIX";
        return false;
    }
    config.bPassword = password.bGiven;
    config.strPassword = std::move(password.strPassword);
    return true;
}

namespace {

// The list of --from without --watch, and its exit status.
int PrintInventory(const CliOptions& opts, const MqttClientConfig& config, const CliIo& io,
                   const RemoteSnapshot& snapshot) {
    bool bSaid = false;
    SayBadAddresses(snapshot, bSaid);
    if (snapshot.nIgnored > 0 || snapshot.nRefused > 0)
        PrintBrokerStatus("left out " + std::to_string(snapshot.nIgnored) +
                          " messages that are no device or status, and " +
                          std::to_string(snapshot.nRefused) +
                          " devices beyond the most that are listed");
    if (opts.bJson) {
        // The array as dump() writes it, one object at a time: a JSON tree of a large fleet
        // would take more memory than the inventory itself.
        std::string strArray = "[";
        for (const RemoteDevice& device : snapshot.vDevices) {
            if (strArray.size() > 1)
                strArray += ',';
            strArray += JsonLine(RemoteDeviceToJson(device));
        }
        io.writeResult(strArray + "]\n");
    } else if (!snapshot.vDevices.empty()) {
        io.writeResult(FormatRemoteTable(snapshot.vDevices, io.nColumns, io.bUtf8));
    } else if (snapshot.vIncompleteSites.empty()) {
        PrintBrokerStatus("no devices at the broker " + config.url.Display());
    }
    const std::string strWithin = " within " + std::to_string(opts.nTimeout) + " s";
    if (!snapshot.bComplete) {
        PrintBrokerStatus(
            "the list is incomplete: the broker " + config.url.Display() +
            " had not sent all it holds" + strWithin + " (" +
            std::to_string(snapshot.vSites.size()) + " sites so far, " +
            std::to_string(snapshot.vIncompleteSites.size()) + " of them not whole" +
            (snapshot.vIncompleteSites.empty() ? "" : ": " + SiteList(snapshot.vIncompleteSites)) +
            "); see BROKER SETTINGS FOR FLEETS in nasscout-cli(1)");
        return kExitIncomplete;
    }
    if (!snapshot.vIncompleteSites.empty()) {
        PrintBrokerStatus(
            "the list is incomplete: " + std::to_string(snapshot.vIncompleteSites.size()) + " of " +
            std::to_string(snapshot.vSites.size()) + " sites did not come whole" + strWithin +
            " (their devices do not match the count their finder published): " +
            SiteList(snapshot.vIncompleteSites) +
            "; see BROKER SETTINGS FOR FLEETS in nasscout-cli(1)");
        return kExitIncomplete;
    }
    return snapshot.vDevices.empty() ? kExitNoneFound : kExitFound;
}

} // namespace

int RunFromBroker(const CliOptions& opts, const MqttClientConfig& config, const CliIo& io) {
    // Never destroyed: the process ends with _Exit, and the client thread may still be in a
    // connect when it does.
    // Listing once, only trouble is worth a line; watching, so is every reconnect.
    const bool bWatch = opts.bWatch;
    auto* pSubscriber =
        new MqttSubscriber(config, [bWatch](const std::string& strText, bool bProblem) {
            if (bProblem || bWatch)
                PrintBrokerStatus(strText);
        });
    std::string strError;
    if (!pSubscriber->Start(strError)) {
        PrintBrokerStatus(strError);
        return kExitNoBroker;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(opts.nTimeout);

    if (!opts.bWatch) {
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            const bool bTimeUp = now >= end;
            RemoteSnapshot snapshot = pSubscriber->Snapshot();
            // Read, and every site as its summary says; or the time is up.
            if (snapshot.bComplete && (snapshot.vIncompleteSites.empty() || bTimeUp)) {
                pSubscriber->Stop(std::chrono::steady_clock::now() + std::chrono::seconds(1));
                return PrintInventory(opts, config, io, snapshot);
            }
            if (bTimeUp) {
                // The broker is still sending its stored list: what came so far, said to be
                // incomplete.
                snapshot = pSubscriber->Snapshot(true);
                if (!snapshot.vSites.empty()) {
                    pSubscriber->Stop(std::chrono::steady_clock::now());
                    return PrintInventory(opts, config, io, snapshot);
                }
                PrintBrokerStatus("no inventory from the broker " + config.url.Display() +
                                  " within " + std::to_string(opts.nTimeout) + " s");
                return kExitNoBroker;
            }
            if (io.waitForSignal(std::min(end, now + kFirstLookPeriod)))
                return kExitInterrupted;
        }
    }

    std::vector<RemoteDevice> vShown;
    std::vector<RemoteSite> vShownSites;
    std::uint64_t nShownGeneration = 0;
    bool bBadAddressesSaid = false;
    for (auto tick = start;;) {
        tick += kLookPeriod;
        if (opts.bTimeoutGiven && tick > end)
            tick = end;
        if (io.waitForSignal(tick))
            break;
        const RemoteSnapshot snapshot = pSubscriber->Snapshot();
        SayBadAddresses(snapshot, bBadAddressesSaid);
        // While the reader lags, the shown state stays: the changes come as one batch later.
        const bool bRoom = !io.hasRoom || io.hasRoom();
        if (bRoom && snapshot.bComplete) {
            // Site lines every look (a site goes stale by the clock); devices on a change.
            std::string strLines = SiteLines(vShownSites, snapshot.vSites, opts.bJson);
            if (snapshot.nGeneration != nShownGeneration) {
                nShownGeneration = snapshot.nGeneration;
                for (const RemoteChange& change : DiffRemoteDevices(vShown, snapshot.vDevices)) {
                    if (opts.bJson)
                        strLines += JsonLine({{"event", ChangeName(change.kind)},
                                              {"device", RemoteDeviceToJson(change.device)}});
                    else
                        strLines += std::string(ChangeName(change.kind)) + " " +
                                    FormatRemoteFields(change.device);
                    strLines += '\n';
                }
            }
            if (!strLines.empty())
                io.writeResult(strLines);
        }
        if (opts.bTimeoutGiven && tick >= end)
            break;
    }
    pSubscriber->Stop(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    return kExitFound;
}

std::unique_ptr<MqttPublisher> StartPublisher(const CliOptions& opts, MqttClientConfig config,
                                              std::string& strError) {
    MqttPublisherConfig publisherConfig;
    publisherConfig.client = std::move(config);
    publisherConfig.strSite = opts.strSite.empty() ? DefaultSiteName() : opts.strSite;
    publisherConfig.bHaDiscovery = opts.bHaDiscovery;
    publisherConfig.summaryInterval = std::chrono::seconds(opts.nSummaryInterval);
    publisherConfig.vHaForget = opts.vHaForget;
    if (opts.bHaDiscovery) {
        // The kernel's neighbour table, read again at most every 10 s: the MACs of the devices
        // for Home Assistant's "connections".
        auto pTable = std::make_shared<
            std::pair<std::chrono::steady_clock::time_point, NeighbourTable::Snapshot>>(
            std::chrono::steady_clock::time_point(), NeighbourTable::Snapshot(""));
        publisherConfig.macLookup = [pTable](const DeviceEntry& entry) {
            const auto now = std::chrono::steady_clock::now();
            if (now - pTable->first >= std::chrono::seconds(10)) {
                pTable->second = NeighbourTable::ReadSnapshot();
                pTable->first = now;
            }
            return pTable->second.MacFor(
                std::string(entry.origin.strSender.empty()
                                ? std::string(entry.record.ip,
                                              strnlen(entry.record.ip, sizeof entry.record.ip))
                                : entry.origin.strSender),
                entry.origin.strInterface);
        };
    }
    auto pPublisher = std::make_unique<MqttPublisher>(
        std::move(publisherConfig),
        [](const std::string& strText, bool bProblem) { PrintBrokerStatus(strText, bProblem); });
    if (!pPublisher->Start(strError))
        return nullptr;
    return pPublisher;
}
