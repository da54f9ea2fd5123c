/*
 * Asks the Avahi daemon for five service types and merges the answers into one box per host name.
 * SearchDnsSd sets up a poll loop and a client, then starts a browser for each type; OnBrowsed
 * turns each new announcement into a resolver, and OnResolved files the resolved address, name,
 * model and service under its host. The callbacks run inside the loop on the caller's thread, so
 * they share one Search object without locks. Once the loop ends, the hosts with a file share
 * become the result, in the order they were first heard.
 */
#include "DnsSdSearch.h"

#include "DnsSdTxt.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

namespace AllStorage {
namespace {

using Clock = std::chrono::steady_clock;

// Resolutions started by one search, at most: a flood of announcements stays bounded.
constexpr std::size_t kMaxResolvers = 512;

// An empty strScheme marks a type that carries only a model and adds no service to the box.
struct ServiceType {
    const char* strType;
    const char* strScheme;
    bool bFileShare;
};
// The order is a ranking: OnResolved uses a type's position as the rank of its instance name, the
// lowest winning. A host heard first by AFP (1) and then by SMB (0) takes the SMB name, and a
// later NFS answer (2) leaves it alone.
constexpr ServiceType kTypes[] = {
    {"_smb._tcp", "smb", true},       {"_afpovertcp._tcp", "afp", true}, {"_nfs._tcp", "nfs", true},
    {"_device-info._tcp", "", false}, {"_http._tcp", "http", false},
};

// What has been gathered for one host so far. The rank starts at 99, above every position in
// kTypes, so the first file share heard sets the name.
struct HostHeard {
    StorageBox box;
    bool bFileShare = false;
    int nNameRank = 99; // the instance name of the first file share type wins
};

// The state shared by the callbacks, which get it as their user data pointer. It lives on
// SearchDnsSd's stack, so the client must be freed before that function returns.
struct Search {
    const std::vector<LocalInterface>* pInterfaces = nullptr;
    AvahiSimplePoll* pPoll = nullptr;
    AvahiClient* pClient = nullptr;
    std::map<std::string, HostHeard> mHosts;
    // Keys of mHosts in the order first heard, each once, because the map itself sorts by name.
    std::vector<std::string> vOrder;
    // nResolvers counts resolvers started and never goes down, so kMaxResolvers limits the whole
    // search and not just those running at once.
    std::size_t nResolvers = 0, nResolved = 0, nOffSubnet = 0, nFailed = 0;
    std::vector<std::string> vProblems;
};

// The pointer returned points into kTypes; OnResolved relies on that when it subtracts kTypes to
// get the rank.
const ServiceType* TypeOf(const char* strType) {
    for (const ServiceType& t : kTypes) {
        if (strType != nullptr && std::strcmp(strType, t.strType) == 0)
            return &t;
    }
    return nullptr;
}

// Browsing covers every interface the daemon knows, so a null result here is what keeps a search
// to the interfaces the caller listed.
const LocalInterface* InterfaceOf(const Search& search, AvahiIfIndex nIndex) {
    for (const LocalInterface& iface : *search.pInterfaces) {
        if (static_cast<AvahiIfIndex>(iface.nIndex) == nIndex)
            return &iface;
    }
    return nullptr;
}

// Avahi gives addresses in network byte order, so they are copied without conversion. For a family
// other than IPv4 and IPv6 the result stays zeroed, and SenderOnSubnet turns that down.
sockaddr_storage ToSockaddr(const AvahiAddress& address, AvahiIfIndex nIndex) {
    sockaddr_storage s{};
    if (address.proto == AVAHI_PROTO_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(s);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = address.data.ipv4.address;
    } else if (address.proto == AVAHI_PROTO_INET6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(s);
        v6.sin6_family = AF_INET6;
        std::memcpy(&v6.sin6_addr, address.data.ipv6.address, sizeof v6.sin6_addr);
        // SenderOnSubnet compares this scope with the interface's index to place a link-local
        // address.
        v6.sin6_scope_id = static_cast<uint32_t>(nIndex);
    }
    return s;
}

// Turns Avahi's list back into wire form so that ParseTxtRecord applies its limits and key rules.
// A record that does not parse gives no pairs, and the host is still kept.
TxtPairs ReadTxt(AvahiStringList* pTxt) {
    TxtPairs pairs;
    // DNS record data has a 16-bit length, so 65536 bytes hold any TXT record.
    std::vector<unsigned char> wire(65536);
    const std::size_t nSize = avahi_string_list_serialize(pTxt, wire.data(), wire.size());
    ParseTxtRecord(wire.data(), nSize, pairs);
    return pairs;
}

// Files one resolved service under its host. Every path out frees the resolver, since one answer
// is all that is wanted from it. The same service can arrive once over IPv4 and once over IPv6;
// both join the same host entry by name.
void OnResolved(AvahiServiceResolver* pResolver, AvahiIfIndex nIndex, AvahiProtocol /*protocol*/,
                AvahiResolverEvent event, const char* strName, const char* strType,
                const char* /*strDomain*/, const char* strHostName, const AvahiAddress* pAddress,
                uint16_t nPort, AvahiStringList* pTxt, AvahiLookupResultFlags flags, void* pData) {
    Search& search = *static_cast<Search*>(pData);
    const ServiceType* pType = TypeOf(strType);
    const LocalInterface* pInterface = InterfaceOf(search, nIndex);
    if (event != AVAHI_RESOLVER_FOUND || pType == nullptr || pAddress == nullptr ||
        strHostName == nullptr || pInterface == nullptr) {
        // An answer that was found but cannot be used, such as one without an address, is counted
        // neither as failed nor as resolved.
        if (event != AVAHI_RESOLVER_FOUND)
            ++search.nFailed;
        avahi_service_resolver_free(pResolver);
        return;
    }
    ++search.nResolved;
    const sockaddr_storage sender = ToSockaddr(*pAddress, nIndex);
    if ((flags & (AVAHI_LOOKUP_RESULT_LOCAL | AVAHI_LOOKUP_RESULT_OUR_OWN)) != 0 ||
        !SenderOnSubnet(*pInterface, sender)) {
        // Services of this host are dropped silently; only addresses from elsewhere count as off
        // the subnet.
        if ((flags & (AVAHI_LOOKUP_RESULT_LOCAL | AVAHI_LOOKUP_RESULT_OUR_OWN)) == 0)
            ++search.nOffSubnet;
        avahi_service_resolver_free(pResolver);
        return;
    }
    const std::string strHost = Bounded(strHostName);
    // Host names are compared without regard to case, so "NAS.local" and "nas.local" share one
    // entry, shown with the spelling heard first.
    const std::string strKey = LowerAscii(strHost);
    auto it = search.mHosts.find(strKey);
    // Once kMaxBoxes hosts are known, a new host is ignored while known ones still gain addresses
    // and services. Hosts without a file share take up room here too, as they may announce one
    // later.
    if (it == search.mHosts.end() && search.mHosts.size() < kMaxBoxes) {
        HostHeard heard;
        heard.box.strHost = strHost;
        heard.box.vFoundBy.push_back("dns-sd");
        it = search.mHosts.emplace(strKey, heard).first;
        search.vOrder.push_back(strKey);
    }
    if (it != search.mHosts.end()) {
        HostHeard& heard = it->second;
        AddOnce(heard.box.vAddresses, ToBoxAddress(sender, pInterface->strName));
        const TxtPairs txt = ReadTxt(pTxt);
        const int nRank = static_cast<int>(pType - kTypes);
        if (pType->bFileShare) {
            heard.bFileShare = true;
            if (nRank < heard.nNameRank && strName != nullptr) {
                heard.box.strName = Bounded(strName);
                heard.nNameRank = nRank;
            }
        }
        if (*pType->strScheme == '\0') { // _device-info._tcp
            if (heard.box.strModel.empty())
                heard.box.strModel = TxtValue(txt, "model");
        } else {
            // One service is kept for each scheme, from the first answer that brings it. A second
            // answer over the other family adds its address but not another service.
            const bool bHave = std::any_of(
                heard.box.vServices.begin(), heard.box.vServices.end(),
                [pType](const BoxService& s) { return s.strScheme == pType->strScheme; });
            if (!bHave) {
                std::string strPath = TxtValue(txt, "path");
                // Only a web page keeps its TXT path, and only when it is a plain absolute one:
                // "/admin" stays, while "admin" and "/a?b=1" become "/". For the other schemes the
                // path is always empty.
                if (std::strcmp(pType->strScheme, "http") != 0 || strPath.empty() ||
                    strPath.front() != '/' ||
                    strPath.find_first_of(" \t\r\n#?") != std::string::npos)
                    strPath = std::strcmp(pType->strScheme, "http") == 0 ? "/" : "";
                heard.box.vServices.push_back({pType->strScheme, nPort, strPath});
            }
        }
    }
    avahi_service_resolver_free(pResolver);
}

// Starts a resolver for each new announcement on a listed interface. Removals are ignored, so a
// service that goes away during the search keeps what it has already added.
void OnBrowsed(AvahiServiceBrowser* /*pBrowser*/, AvahiIfIndex nIndex, AvahiProtocol protocol,
               AvahiBrowserEvent event, const char* strName, const char* strType,
               const char* strDomain, AvahiLookupResultFlags /*flags*/, void* pData) {
    Search& search = *static_cast<Search*>(pData);
    if (event == AVAHI_BROWSER_FAILURE) {
        search.vProblems.push_back(std::string("DNS-SD: browsing ") + strType + " failed: " +
                                   avahi_strerror(avahi_client_errno(search.pClient)));
        return;
    }
    if (event != AVAHI_BROWSER_NEW || InterfaceOf(search, nIndex) == nullptr ||
        search.nResolvers >= kMaxResolvers)
        return;
    // The address of the family the announcement came over: IPv4 and IPv6 both appear.
    if (avahi_service_resolver_new(search.pClient, nIndex, protocol, strName, strType, strDomain,
                                   protocol, static_cast<AvahiLookupFlags>(0), &OnResolved,
                                   &search) != nullptr)
        ++search.nResolvers;
}

void OnClient(AvahiClient* /*pClient*/, AvahiClientState state, void* pData) {
    Search& search = *static_cast<Search*>(pData);
    // avahi_client_new can call this before it returns, which is why SearchDnsSd sets pPoll first.
    // Quitting makes the next iteration return nonzero and so ends the loop; what was heard until
    // then is still reported.
    if (state == AVAHI_CLIENT_FAILURE && search.pPoll != nullptr)
        avahi_simple_poll_quit(search.pPoll);
}

} // namespace

// Runs until the deadline even when answers have stopped coming, since a late box cannot be told
// from silence. Without a poll object or a client it returns early with a problem line and no
// boxes.
DnsSdResult SearchDnsSd(const std::vector<LocalInterface>& vInterfaces,
                        Clock::time_point deadline) {
    DnsSdResult result;
    Search search;
    search.pInterfaces = &vInterfaces;
    search.pPoll = avahi_simple_poll_new();
    if (search.pPoll == nullptr) {
        result.vProblems.push_back("DNS-SD: cannot set up the Avahi client");
        return result;
    }
    int nError = 0;
    search.pClient =
        avahi_client_new(avahi_simple_poll_get(search.pPoll), static_cast<AvahiClientFlags>(0),
                         &OnClient, &search, &nError);
    if (search.pClient == nullptr) {
        result.vProblems.push_back(
            std::string("DNS-SD: not searched: ") +
            (nError == AVAHI_ERR_NO_DAEMON
                 ? "the Avahi daemon is not running (start it, e.g. 'systemctl start "
                   "avahi-daemon', to find boxes that announce themselves by DNS-SD)"
                 : std::string("cannot reach the Avahi daemon: ") + avahi_strerror(nError)) +
            "; the other protocols were searched");
        avahi_simple_poll_free(search.pPoll);
        return result;
    }
    for (const ServiceType& t : kTypes) {
        // A type that cannot be browsed only adds a problem line; the others go on.
        if (avahi_service_browser_new(search.pClient, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                      t.strType, nullptr, static_cast<AvahiLookupFlags>(0),
                                      &OnBrowsed, &search) == nullptr)
            result.vProblems.push_back(std::string("DNS-SD: cannot browse ") + t.strType + ": " +
                                       avahi_strerror(avahi_client_errno(search.pClient)));
    }
    for (;;) {
        // Rounding up keeps the last fraction of a millisecond: 0.4 ms left becomes a wait of 1
        // ms, where rounding down would give 0 and end the loop early. Each wait is at most 1000
        // ms, which also fits the int parameter.
        const auto nLeft =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (nLeft <= 0 ||
            avahi_simple_poll_iterate(search.pPoll,
                                      static_cast<int>(std::min<long long>(nLeft, 1000))) != 0)
            break;
    }
    // Freeing the client frees its browsers and the resolvers still running.
    avahi_client_free(search.pClient);
    // The poll object goes last because the client's watches and timeouts are registered with it.
    avahi_simple_poll_free(search.pPoll);

    for (const std::string& strKey : search.vOrder) {
        HostHeard& heard = search.mHosts[strKey];
        if (!heard.bFileShare)
            continue;
        if (heard.box.strName.empty())
            heard.box.strName = heard.box.strHost;
        // Moving the box out is fine because vOrder names each host once; the map entry remains,
        // so mHosts.size() below still counts every host.
        result.vBoxes.push_back(std::move(heard.box));
    }
    result.vNotes.push_back(
        "DNS-SD: " + std::to_string(search.nResolved) + " of " + std::to_string(search.nResolvers) +
        " services resolved (" + std::to_string(search.nFailed) + " failed) on " +
        std::to_string(search.mHosts.size()) + " hosts, " + std::to_string(result.vBoxes.size()) +
        " with a file share; " + std::to_string(search.nOffSubnet) +
        " addresses off the interface's subnet dropped");
    result.vProblems.insert(result.vProblems.end(), search.vProblems.begin(),
                            search.vProblems.end());
    return result;
}

} // namespace AllStorage
