// StorageBox.h - one storage box found by the standard protocols (UPnP, WS-Discovery,
// DNS-SD), as the all-storage search lists it.
//
// Texts are raw bytes as the box sent them, each cut to kMaxText bytes; they are escaped where
// they leave the process (StorageText). Addresses are numeric: IPv4 dotted, IPv6 without
// brackets; a link-local IPv6 address keeps the interface it was heard on.
//
// Threads: a plain value; copy it to share it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace AllStorage {

// Bytes kept of any one text a box sends (name, model, URL, ...).
inline constexpr std::size_t kMaxText = 256;
// Boxes kept by one search, at most: a flood of answers cannot grow the list without end.
inline constexpr std::size_t kMaxBoxes = 256;

struct BoxAddress {
    std::string strAddress;   // "10.77.1.20", "fe80::20"
    std::string strInterface; // where it was heard; needed for a link-local IPv6 address
    bool bIpv6 = false;
    bool bLinkLocal = false;
    bool operator==(const BoxAddress& other) const {
        return strAddress == other.strAddress && strInterface == other.strInterface;
    }
};

// What a box offers to open, as a protocol announces it.
struct BoxService {
    std::string strScheme; // "http", "smb", "afp", "nfs"
    unsigned nPort = 0;    // 0: the scheme's default
    std::string strPath;   // for http: from "/" on; else empty
};

struct StorageBox {
    std::string strName; // friendly name, computer name or DNS-SD instance name
    std::string strHost; // a host name, e.g. "nas.local"; may be empty
    std::string strManufacturer;
    std::string strModel;
    std::string strMac;             // "aa:bb:cc:dd:ee:ff" when the kernel knows it
    std::string strPresentationUrl; // from a UPnP description, absolute http(s) URL
    std::vector<BoxAddress> vAddresses;
    std::vector<BoxService> vServices;
    std::vector<std::string> vFoundBy; // "upnp", "ws-discovery", "dns-sd", in order found
};

// Adds strWhat to the list once.
void AddOnce(std::vector<std::string>& vList, const std::string& strWhat);
void AddOnce(std::vector<BoxAddress>& vList, const BoxAddress& address);

// The text cut to kMaxText bytes.
std::string Bounded(std::string strText);

// The text with A-Z as a-z (names, keys and types compare without regard to case).
std::string LowerAscii(std::string strText);

} // namespace AllStorage
