// MqttCommands.cpp - --publish and --from.
#include "MqttCommands.h"

#include "DeviceFormat.h"
#include "MqttSettings.h"
#include "MqttSubscriber.h"
#include "RemoteFormat.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace {

// How often --from looks at the inventory: as often as --watch looks at the registry.
constexpr auto kLookPeriod = std::chrono::milliseconds(500);
// How long the first look waits between checks for a complete inventory.
constexpr auto kFirstLookPeriod = std::chrono::milliseconds(50);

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

std::string SiteLines(std::vector<RemoteSite>& vShown, const std::vector<RemoteSite>& vNow,
                      bool bJson) {
    std::string strLines;
    for (const RemoteSite& site : vNow) {
        SiteState before = SiteState::Unknown;
        for (const RemoteSite& old : vShown) {
            if (old.strLevel == site.strLevel)
                before = old.state;
        }
        if (before == site.state)
            continue;
        if (bJson)
            strLines += JsonLine(
                {{"event", "site"}, {"site", site.strName}, {"status", SiteStateName(site.state)}});
        else
            strLines += "site site=" + NameFromJsonText(site.strName) +
                        " status=" + SiteStateName(site.state);
        strLines += '\n';
    }
    vShown = vNow;
    return strLines;
}

} // namespace

void PrintBrokerStatus(const std::string& strText, bool /*bProblem*/) {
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
            const RemoteSnapshot snapshot = pSubscriber->Snapshot();
            if (snapshot.bComplete) {
                pSubscriber->Stop(std::chrono::steady_clock::now() + std::chrono::seconds(1));
                bool bSaid = false;
                SayBadAddresses(snapshot, bSaid);
                if (snapshot.nIgnored > 0 || snapshot.nRefused > 0)
                    PrintBrokerStatus("left out " + std::to_string(snapshot.nIgnored) +
                                      " messages that are no device or status, and " +
                                      std::to_string(snapshot.nRefused) +
                                      " devices beyond the most that are listed");
                if (opts.bJson) {
                    nlohmann::ordered_json array = nlohmann::ordered_json::array();
                    for (const RemoteDevice& device : snapshot.vDevices)
                        array.push_back(RemoteDeviceToJson(device));
                    io.writeResult(JsonLine(array) + "\n");
                } else if (!snapshot.vDevices.empty()) {
                    io.writeResult(FormatRemoteTable(snapshot.vDevices, io.nColumns, io.bUtf8));
                } else {
                    PrintBrokerStatus("no devices at the broker " + config.url.Display());
                }
                return snapshot.vDevices.empty() ? kExitNoneFound : kExitFound;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) {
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
        if (bRoom && snapshot.bComplete && snapshot.nGeneration != nShownGeneration) {
            nShownGeneration = snapshot.nGeneration;
            std::string strLines = SiteLines(vShownSites, snapshot.vSites, opts.bJson);
            for (const RemoteChange& change : DiffRemoteDevices(vShown, snapshot.vDevices)) {
                if (opts.bJson)
                    strLines += JsonLine({{"event", ChangeName(change.kind)},
                                          {"device", RemoteDeviceToJson(change.device)}});
                else
                    strLines += std::string(ChangeName(change.kind)) + " " +
                                FormatRemoteFields(change.device);
                strLines += '\n';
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
    auto pPublisher = std::make_unique<MqttPublisher>(
        std::move(publisherConfig),
        [](const std::string& strText, bool bProblem) { PrintBrokerStatus(strText, bProblem); });
    if (!pPublisher->Start(strError))
        return nullptr;
    return pPublisher;
}
