/*
 * Finds storage devices by UPnP multicast search and turns their answers into boxes. SearchUpnp
 * hands RunMulticastProbe two callbacks: one builds the M-SEARCH datagrams, the other merges each
 * answer into a map with one entry per device and fetches that device's description during the
 * probe. Storage is decided from either the answers' search targets or the description. Only after
 * the probe ends are names and presentation URLs completed, since they depend on all the addresses
 * gathered.
 */
#include "UpnpSearch.h"

#include "HttpFetch.h"
#include "MulticastProbe.h"
#include "SsdpReply.h"
#include "StorageList.h"
#include "UpnpDescription.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace AllStorage {
namespace {

using Clock = std::chrono::steady_clock;

// The finder's own device type: asked for over IPv6 too.
constexpr const char* kHomeNasType = "urn:schemas-upnp-org:device:HomeNasDevice:1";
// Descriptions fetched by one search, at most.
constexpr std::size_t kMaxFetches = 64;

// What is known of one device while answers still come in. bStorage is only ever raised, so one
// answer naming storage is enough whatever the others name.
struct Heard {
    StorageBox box;
    std::string strLocation;
    sockaddr_storage sender{};
    bool bStorage = false;
    bool bFetched = false;
    // The presentation page's port and path on the box itself; its host is chosen at the
    // end from the box's addresses, so that the URL does not depend on which family's answer
    // came first, and a link-local one gets its interface.
    bool bPresentation = false;
    unsigned nPresentationPort = 80;
    std::string strPresentationPath;
};

std::string ModelText(const UpnpDescription& d) {
    // The number is added only when the name lacks it: "Shelf" and "200" give "Shelf 200", and
    // "Shelf 200" and "200" stay "Shelf 200".
    if (d.strModelNumber.empty() || d.strModelName.find(d.strModelNumber) != std::string::npos)
        return d.strModelName;
    if (d.strModelName.empty())
        return d.strModelNumber;
    return d.strModelName + " " + d.strModelNumber;
}

void ApplyDescription(Heard& heard, const UpnpDescription& d) {
    heard.box.strName = Bounded(d.strFriendlyName);
    heard.box.strManufacturer = Bounded(d.strManufacturer);
    heard.box.strModel = Bounded(ModelText(d));
    if (UpnpTypeIsStorage(d.strDeviceType))
        heard.bStorage = true;
    const std::string strPresentation = AbsolutePresentationUrl(d, heard.strLocation);
    HttpUrl url;
    // The admin page only on the box itself: an answer cannot send the user elsewhere.
    if (ParseHttpUrl(strPresentation, url) && UrlHostIsSender(url, heard.sender)) {
        // Only port and path are kept; SearchUpnp puts the host in front of them once it knows all
        // the addresses.
        heard.bPresentation = true;
        heard.nPresentationPort = url.nPort;
        heard.strPresentationPath = Bounded(url.strPath);
    }
}

} // namespace

// The empty line at the end closes the header block and must stay last. MX lets a device delay its
// answer by up to one second, and HOST has to name the group of the address family the datagram
// goes to.
std::string MSearchRequest(const std::string& strTarget, bool bIpv6) {
    return std::string("M-SEARCH * HTTP/1.1\r\n") +
           "HOST: " + (bIpv6 ? "[FF02::C]:1900" : "239.255.255.250:1900") + "\r\n" +
           "MAN: \"ssdp:discover\"\r\n"
           "MX: 1\r\n"
           "ST: " +
           strTarget +
           "\r\n"
           "USER-AGENT: Linux UPnP/1.1 nasscout/1\r\n\r\n";
}

bool UpnpTypeIsStorage(const std::string& strType) {
    // The type is lowered first, so the words below must be written in lower case to match at all.
    const std::string strLower = LowerAscii(strType);
    for (const char* strWord : {"nas", "storage", "mediaserver", "fileserver"}) {
        // Anywhere in the type: "...:device:NAS:1", "HomeNasDevice", "MediaServer:1".
        if (strLower.find(strWord) != std::string::npos)
            return true;
    }
    return false;
}

UpnpResult SearchUpnp(const std::vector<LocalInterface>& vInterfaces, Clock::time_point deadline) {
    UpnpResult result;
    // A device answers once per search target, and again on each family and interface; the shared
    // uuid folds all of these into one entry.
    std::map<std::string, Heard> mHeard; // by device (USN's uuid), else by sender
    // The map sorts by key; this keeps the order in which devices first answered for the result.
    std::vector<std::string> vHeardOrder;
    std::size_t nFetches = 0, nFetchFailures = 0;
    ProbePlan plan;
    plan.nPort = kSsdpPort;
    plan.payloads = [](bool bIpv6) {
        return std::vector<std::string>{MSearchRequest("ssdp:all", bIpv6),
                                        MSearchRequest(kHomeNasType, bIpv6)};
    };
    plan.onAnswer = [&](const LocalInterface& iface, const sockaddr_storage& sender,
                        const char* pData, std::size_t nSize) {
        SsdpReply reply;
        // NOTIFY messages are announcements, not answers to this search.
        if (!ParseSsdpReply(pData, nSize, reply) || reply.bNotify)
            return;
        const BoxAddress address = ToBoxAddress(sender, iface.strName);
        std::string strKey = UsnDevice(reply.strUsn);
        // The interface belongs to the key because the same link-local address can exist on two
        // links.
        if (strKey.empty())
            strKey = address.strAddress + "%" + iface.strName;
        auto it = mHeard.find(strKey);
        if (it == mHeard.end()) {
            // Tested only for new devices, so those already known still gain addresses and details
            // when the map is full.
            if (mHeard.size() >= kMaxBoxes)
                return;
            Heard heard;
            // The first answer's sender stays; ApplyDescription compares the presentation URL's
            // host with it.
            heard.sender = sender;
            heard.box.vFoundBy.push_back("upnp");
            it = mHeard.emplace(strKey, heard).first;
            vHeardOrder.push_back(strKey);
        }
        Heard& heard = it->second;
        AddOnce(heard.box.vAddresses, address);
        if (UpnpTypeIsStorage(reply.strTarget))
            heard.bStorage = true;
        // The first LOCATION given is kept, and an answer without one leaves the chance to a later
        // answer.
        if (heard.strLocation.empty() && !reply.strLocation.empty())
            heard.strLocation = reply.strLocation;
        // Devices beyond the fetch limit are not lost: if a search target named storage they are
        // still listed, under their address.
        if (heard.bFetched || heard.strLocation.empty() || nFetches >= kMaxFetches)
            return;
        // Set before the attempt, so a failed fetch is not repeated for each further answer from
        // the device.
        heard.bFetched = true;
        ++nFetches;
        std::string strBody, strError;
        // The fetch runs inside the answer callback; taking the earlier of the two times keeps a
        // slow device from stretching the search past its deadline.
        const Clock::time_point fetchDeadline = std::min(deadline, Clock::now() + kFetchTimeout);
        UpnpDescription description;
        if (FetchFromSender(heard.strLocation, sender, fetchDeadline, strBody, strError) &&
            ParseUpnpDescription(strBody.data(), strBody.size(), description))
            ApplyDescription(heard, description);
        else
            ++nFetchFailures;
    };
    const ProbeCounts counts = RunMulticastProbe(vInterfaces, plan, deadline);
    for (const std::string& strKey : vHeardOrder) {
        Heard& heard = mHeard[strKey];
        if (!heard.bStorage)
            continue;
        // Covers a description that was not read as well as one without a friendlyName.
        if (heard.box.strName.empty())
            heard.box.strName = heard.box.vAddresses.front().strAddress;
        // Port 80 is left out: port 5000 with path "/admin" puts ":5000/admin" after the host,
        // port 80 just "/admin".
        if (heard.bPresentation)
            heard.box.strPresentationUrl =
                "http://" + UrlHost(*PreferredAddress(heard.box)) +
                (heard.nPresentationPort == 80 ? ""
                                               : ":" + std::to_string(heard.nPresentationPort)) +
                heard.strPresentationPath;
        result.vBoxes.push_back(std::move(heard.box));
    }
    // The map still holds every device heard, storage or not, because only the boxes were moved
    // out of its entries; its size is therefore the total.
    result.vNotes.push_back("UPnP: searched from " + std::to_string(counts.nSockets) +
                            " sockets; " + std::to_string(counts.nAnswers) + " answers from " +
                            std::to_string(mHeard.size()) + " devices, " +
                            std::to_string(result.vBoxes.size()) + " of them storage; " +
                            std::to_string(counts.nOffSubnet) +
                            " answers from off-subnet "
                            "senders dropped; " +
                            std::to_string(nFetchFailures) + " of " + std::to_string(nFetches) +
                            " descriptions could not be read");
    for (const std::string& strProblem : counts.vProblems)
        result.vNotes.push_back("UPnP: " + strProblem);
    return result;
}

} // namespace AllStorage
