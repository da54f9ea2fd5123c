// NeighbourTable.cpp - reading the kernel's ARP table.
//
// /proc/net/arp, one header line, then per entry (columns separated by blanks):
//
//   IP address       HW type     Flags       HW address            Mask     Device
//   10.77.1.10       0x1         0x2         52:54:00:12:34:56     *        lan1
#include "NeighbourTable.h"

#include "WakeOnLan.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// The table of a namespace with a full neighbour cache is well below this; more is not a
// table we should trust, and reading stops there.
constexpr std::size_t kMaxTableBytes = 1 << 20;

constexpr unsigned long kHwTypeEther = 0x1;   // ARPHRD_ETHER
constexpr unsigned long kFlagComplete = 0x2;  // ATF_COM
constexpr unsigned long kFlagPublished = 0x8; // ATF_PUBL: a proxy entry, our own MAC

bool ParseHex(const std::string& strText, unsigned long& nValue) {
    if (strText.size() < 3 || strText.size() > 10 || strText[0] != '0' ||
        (strText[1] != 'x' && strText[1] != 'X'))
        return false;
    nValue = 0;
    for (std::size_t i = 2; i < strText.size(); ++i) {
        const char c = strText[i];
        unsigned nDigit = 0;
        if (c >= '0' && c <= '9')
            nDigit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            nDigit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            nDigit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        nValue = nValue * 16 + nDigit;
    }
    return true;
}

bool ParseIpv4(const std::string& strText, in_addr& address) {
    return inet_pton(AF_INET, strText.c_str(), &address) == 1;
}

// A complete Ethernet entry's address, interface and MAC (lower case) from one line; false
// for anything else, also the header line.
bool ParseLine(const std::string& strLine, std::uint32_t& nAddress, std::string& strDevice,
               std::string& strMac) {
    std::istringstream fields(strLine);
    std::vector<std::string> vFields;
    std::string strField;
    while (vFields.size() < 7 && fields >> strField)
        vFields.push_back(strField);
    if (vFields.size() != 6)
        return false;

    in_addr lineAddress{};
    if (!ParseIpv4(vFields[0], lineAddress))
        return false;
    unsigned long nHwType = 0, nFlags = 0;
    if (!ParseHex(vFields[1], nHwType) || nHwType != kHwTypeEther)
        return false;
    if (!ParseHex(vFields[2], nFlags) || (nFlags & kFlagComplete) == 0 ||
        (nFlags & kFlagPublished) != 0)
        return false;
    std::array<unsigned char, 6> mac{};
    if (vFields[3].find('-') != std::string::npos || !WakeOnLan::ParseMac(vFields[3], mac))
        return false;
    if (mac == std::array<unsigned char, 6>{})
        return false;
    nAddress = lineAddress.s_addr;
    strDevice = vFields[5];
    strMac = WakeOnLan::FormatMac(mac);
    return true;
}

std::string ReadTableText(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    if (!file)
        return "";
    std::string strText;
    char buffer[16384];
    while (strText.size() < kMaxTableBytes && file.read(buffer, sizeof buffer).gcount() > 0)
        strText.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (strText.size() >= kMaxTableBytes) {
        // Cut: the last line may be a part of one, which is worse than none.
        strText.resize(kMaxTableBytes);
        strText.erase(strText.find_last_of('\n') + 1);
    }
    return strText;
}

} // namespace

namespace NeighbourTable {

std::string MacForAddress(const std::string& ipv4, const std::string& interfaceName) {
    return MacForAddressIn(kArpTablePath, ipv4, interfaceName);
}

std::string MacForAddressIn(const std::string& tablePath, const std::string& ipv4,
                            const std::string& interfaceName) {
    return ReadSnapshot(tablePath).MacFor(ipv4, interfaceName);
}

std::string MacForAddressInText(const std::string& tableText, const std::string& ipv4,
                                const std::string& interfaceName) {
    return Snapshot(tableText).MacFor(ipv4, interfaceName);
}

Snapshot::Snapshot(const std::string& tableText) {
    std::istringstream lines(tableText);
    std::string strLine;
    Entry entry{};
    while (std::getline(lines, strLine)) {
        if (ParseLine(strLine, entry.nAddress, entry.strDevice, entry.strMac))
            m_vEntries.push_back(entry);
    }
    std::stable_sort(m_vEntries.begin(), m_vEntries.end(),
                     [](const Entry& a, const Entry& b) { return a.nAddress < b.nAddress; });
}

std::string Snapshot::MacFor(const std::string& ipv4, const std::string& interfaceName) const {
    in_addr address{};
    if (!ParseIpv4(ipv4, address))
        return "";
    // An address label (eth0:1) names an address of its interface; the table names the
    // interface.
    const std::string strDevice = interfaceName.substr(0, interfaceName.find(':'));
    auto it = std::lower_bound(
        m_vEntries.begin(), m_vEntries.end(), address.s_addr,
        [](const Entry& e, std::uint32_t nAddress) { return e.nAddress < nAddress; });
    std::string strFound;
    for (; it != m_vEntries.end() && it->nAddress == address.s_addr; ++it) {
        if (!strDevice.empty() && it->strDevice != strDevice)
            continue;
        if (strFound.empty())
            strFound = it->strMac;
        else if (strFound != it->strMac)
            return ""; // the same address behind two MACs: which one is meant is not known
    }
    return strFound;
}

Snapshot ReadSnapshot(const std::string& tablePath) {
    return Snapshot(ReadTableText(tablePath));
}

} // namespace NeighbourTable
