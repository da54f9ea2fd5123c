/*
 * Finds computers and storage devices by a WS-Discovery probe and asks them for their names.
 * SearchWsd sends one Probe through RunMulticastProbe; its answer callback filters the matches by
 * type, keeps one entry per endpoint and posts a metadata request during the probe. When the probe
 * is over, entries still without a name get their address, and the boxes leave in the order they
 * were first heard. Counters filled along the way end up in the notes.
 */
#include "WsdSearch.h"

#include "HttpFetch.h"
#include "MulticastProbe.h"
#include "WsDiscovery.h"

#include <map>
#include <sstream>

namespace AllStorage {
namespace {

using Clock = std::chrono::steady_clock;

// Counts over the whole search; devices beyond it are still listed, only without metadata.
constexpr std::size_t kMaxMetadataRequests = 64;

struct Heard {
    StorageBox box;
    bool bAsked = false;
};

// The first transport address whose host is the sender's own.
std::string AddressOnSender(const std::string& strXAddrs, const sockaddr_storage& sender) {
    // A device may list addresses for several interfaces and families, separated by blanks. Those
    // on other hosts are skipped, so the metadata request goes only to the machine that answered.
    std::istringstream words(strXAddrs);
    std::string strUrl;
    while (words >> strUrl) {
        HttpUrl url;
        if (ParseHttpUrl(strUrl, url) && UrlHostIsSender(url, sender))
            return strUrl;
    }
    return "";
}

} // namespace

WsdResult SearchWsd(const std::vector<LocalInterface>& vInterfaces, Clock::time_point deadline) {
    WsdResult result;
    // One id serves all sockets and both families, so every answer can be checked against the same
    // value.
    const std::string strProbeId = NewMessageId();
    std::map<std::string, Heard> mHeard; // by endpoint
    std::vector<std::string> vOrder;
    std::size_t nAsked = 0, nUnanswered = 0, nOthers = 0;
    ProbePlan plan;
    plan.nPort = kWsdPort;
    plan.payloads = [&strProbeId](bool) {
        return std::vector<std::string>{ProbeMessage(strProbeId)};
    };
    plan.onAnswer = [&](const LocalInterface& iface, const sockaddr_storage& sender,
                        const char* pData, std::size_t nSize) {
        std::vector<WsdMatch> vMatches;
        // Also drops replies to the probes of other programs, whose RelatesTo carries another id.
        if (!ParseProbeMatches(pData, nSize, strProbeId, vMatches))
            return;
        for (const WsdMatch& match : vMatches) {
            if (!WsdTypesAreStorage(match.strTypes)) {
                // Counts matches, not devices: a printer that answers twice is counted twice.
                ++nOthers;
                continue;
            }
            auto it = mHeard.find(match.strEndpoint);
            if (it == mHeard.end()) {
                if (mHeard.size() >= kMaxBoxes)
                    return;
                Heard heard;
                heard.box.vFoundBy.push_back("ws-discovery");
                // Windows and Samba computers answer for their SMB shares.
                heard.box.vServices.push_back({"smb", 0, ""});
                it = mHeard.emplace(match.strEndpoint, heard).first;
                vOrder.push_back(match.strEndpoint);
            }
            Heard& heard = it->second;
            // Runs for repeated answers too; that is how a box heard over IPv4 and IPv6 collects
            // both addresses.
            AddOnce(heard.box.vAddresses, ToBoxAddress(sender, iface.strName));
            if (heard.bAsked || nAsked >= kMaxMetadataRequests)
                continue;
            const std::string strUrl = AddressOnSender(match.strXAddrs, sender);
            // bAsked stays false here, so a later answer from another address of the device can
            // still offer a usable URL.
            if (strUrl.empty())
                continue;
            // Set before the request, so a device that fails to answer is not asked again and
            // cannot use up the limit.
            heard.bAsked = true;
            ++nAsked;
            // A new id for each request, because ParseMetadata accepts only a reply that relates
            // to exactly this one.
            const std::string strGetId = NewMessageId();
            std::string strBody, strError;
            WsdMetadata metadata;
            // Waits at most kFetchTimeout, and never beyond the search's own deadline, as the
            // probe's callback is held up meanwhile.
            if (PostToSender(strUrl, sender, MetadataGetMessage(match.strEndpoint, strGetId),
                             "application/soap+xml",
                             std::min(deadline, Clock::now() + kFetchTimeout), strBody, strError) &&
                ParseMetadata(strBody.data(), strBody.size(), strGetId, metadata)) {
                const std::string strComputer = ComputerName(metadata.strComputer);
                // The computer name is preferred: "SHELF/Workgroup:HOME" gives "SHELF" even if a
                // friendly name is present. If only the model is known the name stays empty and
                // the address replaces it below.
                heard.box.strName =
                    Bounded(strComputer.empty() ? metadata.strFriendlyName : strComputer);
                heard.box.strManufacturer = Bounded(metadata.strManufacturer);
                heard.box.strModel = Bounded(metadata.strModelName);
            } else {
                ++nUnanswered;
            }
        }
    };
    const ProbeCounts counts = RunMulticastProbe(vInterfaces, plan, deadline);
    for (const std::string& strEndpoint : vOrder) {
        // Finds an existing entry, since a key enters vOrder only right after its entry was made.
        Heard& heard = mHeard[strEndpoint];
        if (heard.box.strName.empty())
            heard.box.strName = heard.box.vAddresses.front().strAddress;
        result.vBoxes.push_back(std::move(heard.box));
    }
    result.vNotes.push_back(
        "WS-Discovery: probed from " + std::to_string(counts.nSockets) + " sockets; " +
        std::to_string(counts.nAnswers) + " answers, " + std::to_string(result.vBoxes.size()) +
        " computers or storage devices, " + std::to_string(nOthers) +
        " other devices (printers, scanners, ...) left out; " + std::to_string(counts.nOffSubnet) +
        " answers from off-subnet senders dropped; " + std::to_string(nUnanswered) + " of " +
        std::to_string(nAsked) + " metadata requests not answered");
    for (const std::string& strProblem : counts.vProblems)
        result.vNotes.push_back("WS-Discovery: " + strProblem);
    return result;
}

} // namespace AllStorage
