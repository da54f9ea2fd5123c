/*
 * Turns the boxes reported by the protocols into one row per box and builds the URLs that open it.
 * SameBox is the single test of identity: MergeBoxes uses it to join rows and WithoutListed to
 * drop boxes that are already listed devices. It sees a MAC only if one is already in the box, so
 * FillMacs has an effect on either only when it runs before them. The URL functions choose an
 * address through PreferredAddress and a service through FindService.
 */
#include "StorageList.h"

#include "LocalInterfaces.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace AllStorage {
namespace {

// A host name as a URL carries it: lower case, without a trailing dot.
std::string UrlHostName(std::string strHost) {
    while (!strHost.empty() && strHost.back() == '.')
        strHost.pop_back();
    return LowerAscii(strHost);
}

// A host name as rows compare it: "NAS.local." and "nas" are one host.
std::string HostKey(const std::string& strHost) {
    std::string strKey = UrlHostName(strHost);
    constexpr std::string_view kLocal = ".local";
    // The strict comparison keeps a name that is nothing but ".local" from becoming an empty key.
    if (strKey.size() > kLocal.size() &&
        strKey.compare(strKey.size() - kLocal.size(), kLocal.size(), kLocal) == 0)
        strKey.resize(strKey.size() - kLocal.size());
    return strKey;
}

bool ShareAddress(const StorageBox& a, const StorageBox& b) {
    for (const BoxAddress& x : a.vAddresses) {
        if (std::find(b.vAddresses.begin(), b.vAddresses.end(), x) != b.vAddresses.end())
            return true;
    }
    return false;
}

// Two known MACs decide alone, even against an equal host name or address. If either is missing,
// an equal host name joins the boxes, and different names still leave the decision to the
// addresses. The relation is not transitive: a box without a MAC can match two boxes whose MACs
// differ.
bool SameBox(const StorageBox& a, const StorageBox& b) {
    if (!a.strMac.empty() && !b.strMac.empty())
        return a.strMac == b.strMac;
    if (!a.strHost.empty() && !b.strHost.empty() && HostKey(a.strHost) == HostKey(b.strHost))
        return true;
    return ShareAddress(a, b);
}

void Fill(std::string& strInto, const std::string& strFrom) {
    if (strInto.empty())
        strInto = strFrom;
}

// Texts already in into win, so the order of the boxes given to MergeBoxes decides which name or
// model a row shows. The two boxes must be different objects, as the loops append to into's lists
// while reading from's.
void MergeInto(StorageBox& into, const StorageBox& from) {
    Fill(into.strName, from.strName);
    Fill(into.strHost, from.strHost);
    Fill(into.strManufacturer, from.strManufacturer);
    Fill(into.strModel, from.strModel);
    Fill(into.strMac, from.strMac);
    Fill(into.strPresentationUrl, from.strPresentationUrl);
    for (const BoxAddress& a : from.vAddresses)
        AddOnce(into.vAddresses, a);
    for (const BoxService& s : from.vServices) {
        const bool bHave =
            std::any_of(into.vServices.begin(), into.vServices.end(), [&s](const BoxService& t) {
                // The path is not compared: for the same scheme and port the first path stays.
                // Port 0 and the written-out default port count as two services.
                return t.strScheme == s.strScheme && t.nPort == s.nPort;
            });
        if (!bHave)
            into.vServices.push_back(s);
    }
    for (const std::string& strBy : from.vFoundBy)
        AddOnce(into.vFoundBy, strBy);
}

// The first service of the scheme, as a pointer into the box; it is valid only while the box's
// service list is unchanged.
const BoxService* FindService(const StorageBox& box, const char* strScheme) {
    for (const BoxService& s : box.vServices) {
        if (s.strScheme == strScheme)
            return &s;
    }
    return nullptr;
}

// With a default of 80, port 8080 gives "nas:8080", while 0 and 80 both give "nas".
std::string WithPort(const std::string& strHost, unsigned nPort, unsigned nDefault) {
    return nPort == 0 || nPort == nDefault ? strHost : strHost + ":" + std::to_string(nPort);
}

} // namespace

std::vector<StorageBox> MergeBoxes(const std::vector<StorageBox>& vFound) {
    std::vector<StorageBox> vBoxes;
    for (const StorageBox& box : vFound) {
        auto it = std::find_if(vBoxes.begin(), vBoxes.end(),
                               [&box](const StorageBox& b) { return SameBox(b, box); });
        if (it != vBoxes.end()) {
            MergeInto(*it, box);
            // The merged box may now join two rows that were apart (a name on one, an
            // address on the other): fold those in too.
            for (auto other = vBoxes.begin(); other != vBoxes.end();) {
                if (other != it && SameBox(*it, *other)) {
                    MergeInto(*it, *other);
                    // Erasing shifts the later rows down by one: with the merged box in row 3 and
                    // the other in row 1, the merged box is in row 2 afterwards.
                    const bool bBefore = other < it;
                    other = vBoxes.erase(other);
                    if (bBefore)
                        --it;
                } else {
                    ++other;
                }
            }
        } else if (vBoxes.size() < kMaxBoxes) {
            vBoxes.push_back(box);
        }
    }
    return vBoxes;
}

std::vector<StorageBox> WithoutListed(const std::vector<StorageBox>& vBoxes,
                                      const std::vector<ListedDevice>& vListed) {
    std::vector<StorageBox> vOthers;
    for (const StorageBox& box : vBoxes) {
        const bool bListed =
            std::any_of(vListed.begin(), vListed.end(), [&box](const ListedDevice& listed) {
                // The listed device is put into the form of a box so that SameBox applies the same
                // rules as in merging. An empty address is left out, or it would stand as an entry
                // of its own.
                StorageBox device;
                device.strHost = listed.strHost;
                device.strMac = listed.strMac;
                if (!listed.strIp.empty())
                    device.vAddresses.push_back({listed.strIp, "", false, false});
                // An IPv4 address is the same whatever interface it was heard on.
                StorageBox boxAnywhere = box;
                // A listed address carries no interface and equality compares it, so without this
                // no IPv4 address heard on a named interface would match. Only the copy is
                // changed; the box returned keeps its interfaces.
                for (BoxAddress& a : boxAnywhere.vAddresses) {
                    if (!a.bIpv6)
                        a.strInterface.clear();
                }
                return SameBox(boxAnywhere, device);
            });
        if (!bListed)
            vOthers.push_back(box);
    }
    return vOthers;
}

void FillMacs(std::vector<StorageBox>& vBoxes,
              const std::function<std::string(const std::string&, const std::string&)>& macFor) {
    for (StorageBox& box : vBoxes) {
        for (const BoxAddress& a : box.vAddresses) {
            // A MAC the box already has is kept, and the first address that yields one ends the
            // search; an empty answer moves on to the next address.
            if (!box.strMac.empty())
                break;
            if (!a.bIpv6)
                box.strMac = macFor(a.strAddress, a.strInterface);
        }
    }
}

const BoxAddress* PreferredAddress(const StorageBox& box) {
    const BoxAddress* pBest = nullptr;
    int nBest = 0;
    for (const BoxAddress& a : box.vAddresses) {
        // Ranks start at 1, above the initial 0, so any address beats none. As only a higher rank
        // replaces the best, the first of equals stays. The pointer returned leads into the box,
        // which must outlive it.
        const int nRank = !a.bIpv6 ? 3 : !a.bLinkLocal ? 2 : 1;
        if (nRank > nBest) {
            nBest = nRank;
            pBest = &a;
        }
    }
    return pBest;
}

std::string LogInUrl(const StorageBox& box) {
    const BoxAddress* pAddress = PreferredAddress(box);
    if (const BoxService* pHttp = FindService(box, "http"); pHttp != nullptr && pAddress != nullptr)
        return "http://" + WithPort(UrlHost(*pAddress), pHttp->nPort, 80) +
               (pHttp->strPath.empty() ? "/" : pHttp->strPath);
    if (!box.strPresentationUrl.empty())
        return box.strPresentationUrl;
    if (pAddress != nullptr)
        return "http://" + UrlHost(*pAddress) + "/";
    return "";
}

std::string MyStorageUrl(const StorageBox& box) {
    const BoxAddress* pAddress = PreferredAddress(box);
    const std::string strHost = !box.strHost.empty()  ? UrlHostName(box.strHost)
                                : pAddress != nullptr ? UrlHost(*pAddress)
                                                      : "";
    if (strHost.empty())
        return "";
    // The order of this list is the order of preference; each port is the scheme's default, which
    // WithPort leaves out of the URL.
    for (const auto& [strScheme, nDefault] :
         {std::pair<const char*, unsigned>{"smb", 445}, {"afp", 548}, {"nfs", 2049}}) {
        if (const BoxService* p = FindService(box, strScheme); p != nullptr)
            return std::string(strScheme) + "://" + WithPort(strHost, p->nPort, nDefault) + "/";
    }
    return "";
}

} // namespace AllStorage
