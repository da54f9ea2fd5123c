// SearchTargets.cpp - target texts to addresses.
#include "SearchTargets.h"

#include "TextEscape.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unordered_set>

namespace SearchTargets {

namespace {

// Turns what a person typed into IPv4 addresses, kept as host-order numbers until ExpandTargets
// writes them out as dotted text. ParseTarget trims the blanks and chooses one of three ways by
// the characters alone: a '/' leads to ParseBlock, digits and dots to ParseDotted, and the rest
// must pass IsHostName before the resolver is asked. Whichever way is taken, IsUnicast screens the
// addresses. When ParseTarget or ExpandTargets fails, strError holds the reason and the caller's
// list is as it was.
constexpr const char* kAccepted =
    "give an IPv4 address (192.168.1.20), a host name (nas.local) or a block of at most /22 "
    "(192.168.1.0/24)";

// Longest host name the name service takes, and longest label in it.
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;

std::string Quoted(const std::string& strText) {
    // What a person typed goes back escaped as a device's text would: a line end or a terminal
    // sequence in it must not break the message's one line or reach the terminal.
    return "'" + EscapeDeviceText(strText, TextTarget::Terminal) + "'";
}

bool ParseDotted(const std::string& strText, std::uint32_t& nAddress) {
    in_addr parsed{};
    if (inet_pton(AF_INET, strText.c_str(), &parsed) != 1)
        return false;
    nAddress = ntohl(parsed.s_addr);
    return true;
}

// 0.0.0.0/8 (this network), 224.0.0.0/4 (multicast), 240.0.0.0/4 (reserved and the
// limited broadcast): never the address of one device.
bool IsUnicast(std::uint32_t nAddress) {
    return (nAddress >> 24) != 0 && nAddress < 0xE0000000U;
}

// True for an empty text as well; for "/24" ParseBlock depends on ParseDotted to refuse the empty
// address afterwards.
bool AllDigitsAndDots(const std::string& strText) {
    return std::all_of(strText.begin(), strText.end(),
                       [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// Letters, digits, '-' and '_' in labels of 1 to 63 characters joined by dots, with an
// optional final dot; a label neither starts nor ends with '-'.
bool IsHostName(const std::string& strText) {
    std::string strName = strText;
    // Just one final dot is dropped: "nas.." becomes "nas.", whose empty last label the loop
    // refuses.
    if (!strName.empty() && strName.back() == '.')
        strName.pop_back();
    if (strName.empty() || strName.size() > kMaxHostName)
        return false;
    std::size_t nStart = 0;
    // The <= gives a name ending in a dot one more round, in which its empty label is seen. For
    // "nas.local" the labels are 0 to 3 and 4 to 9; nStart is then 10 and the loop ends.
    while (nStart <= strName.size()) {
        std::size_t nEnd = strName.find('.', nStart);
        if (nEnd == std::string::npos)
            nEnd = strName.size();
        const std::size_t nLen = nEnd - nStart;
        if (nLen == 0 || nLen > kMaxLabel)
            return false;
        if (strName[nStart] == '-' || strName[nEnd - 1] == '-')
            return false;
        for (std::size_t i = nStart; i < nEnd; ++i) {
            const char c = strName[i];
            const bool bOk = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (!bOk)
                return false;
        }
        nStart = nEnd + 1;
    }
    return true;
}

// nSlash is the first slash, so a second one falls into the prefix and fails the digit test there.
// vOut is cleared only after the last check.
bool ParseBlock(const std::string& strText, std::size_t nSlash, std::vector<std::uint32_t>& vOut,
                std::string& strError) {
    const std::string strAddress = strText.substr(0, nSlash);
    const std::string strPrefix = strText.substr(nSlash + 1);
    std::uint32_t nAddress = 0;
    if (!AllDigitsAndDots(strAddress)) {
        strError =
            Quoted(strText) + " is not an IPv4 address, a host name or a block: " + kAccepted;
        return false;
    }
    if (!ParseDotted(strAddress, nAddress)) {
        strError = Quoted(strText) + ": " + Quoted(strAddress) +
                   " is not an IPv4 address; a block is written like 192.168.1.0/24";
        return false;
    }
    // With one or two digits std::stoi can neither throw nor overflow. "+24", "024" and an empty
    // prefix all become -1 and get the message below.
    const bool bDigits = !strPrefix.empty() && strPrefix.size() <= 2 &&
                         std::all_of(strPrefix.begin(), strPrefix.end(),
                                     [](char c) { return c >= '0' && c <= '9'; });
    const int nPrefix = bDigits ? std::stoi(strPrefix) : -1;
    if (nPrefix < 0 || nPrefix > 32) {
        strError = Quoted(strText) + ": the prefix length after '/' must be a number from " +
                   std::to_string(kWidestPrefix) + " to 32";
        return false;
    }
    if (nPrefix < kWidestPrefix) {
        strError = Quoted(strText) + " is wider than /" + std::to_string(kWidestPrefix) +
                   " (1022 addresses); give a block of at most /" + std::to_string(kWidestPrefix) +
                   ", or several";
        return false;
    }
    const std::uint32_t nMask = nPrefix == 0 ? 0 : ~std::uint32_t{0} << (32 - nPrefix);
    const std::uint32_t nFirst = nAddress & nMask;
    const std::uint32_t nLast = nFirst | ~nMask;
    // A block of at most /22 lies wholly inside or wholly outside each refused range.
    if (!IsUnicast(nFirst)) {
        strError = Quoted(strText) +
                   " holds no device addresses (this-network, multicast or reserved range)";
        return false;
    }
    vOut.clear();
    if (nPrefix >= 31) {
        for (std::uint64_t n = nFirst; n <= nLast; ++n)
            vOut.push_back(static_cast<std::uint32_t>(n));
    } else {
        // The network and the broadcast address of the block are no device's address.
        for (std::uint32_t n = nFirst + 1; n < nLast; ++n)
            vOut.push_back(n);
    }
    return true;
}

} // namespace

bool ResolveWithSystem(const std::string& strName, std::vector<std::uint32_t>& vOut,
                       std::string& strError) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* pResult = nullptr;
    const int nStatus = getaddrinfo(strName.c_str(), nullptr, &hints, &pResult);
    if (nStatus != 0) {
        strError = gai_strerror(nStatus);
        return false;
    }
    vOut.clear();
    for (const addrinfo* p = pResult; p != nullptr; p = p->ai_next) {
        if (p->ai_family != AF_INET || p->ai_addr == nullptr)
            continue;
        sockaddr_in addr{};
        std::memcpy(&addr, p->ai_addr, sizeof addr);
        vOut.push_back(ntohl(addr.sin_addr.s_addr));
    }
    // Freed before the empty test, so that both returns below have released the list; vOut holds
    // copies.
    freeaddrinfo(pResult);
    if (vOut.empty()) {
        strError = "no IPv4 address";
        return false;
    }
    return true;
}

bool ParseTarget(const std::string& strGiven, std::vector<std::uint32_t>& vOut,
                 std::string& strError, const Resolver& resolve) {
    const std::size_t nBegin = strGiven.find_first_not_of(" \t");
    const std::size_t nEnd = strGiven.find_last_not_of(" \t");
    // An empty or all-blank text makes both searches return npos, so this must come before substr
    // uses them.
    if (nBegin == std::string::npos) {
        strError = std::string("empty target: ") + kAccepted;
        return false;
    }
    const std::string strText = strGiven.substr(nBegin, nEnd - nBegin + 1);

    const std::size_t nSlash = strText.find('/');
    if (nSlash != std::string::npos)
        return ParseBlock(strText, nSlash, vOut, strError);

    std::uint32_t nAddress = 0;
    if (AllDigitsAndDots(strText)) {
        if (!ParseDotted(strText, nAddress)) {
            strError = Quoted(strText) +
                       " is not an IPv4 address (four numbers 0-255 without leading zeros, "
                       "like 192.168.1.20)";
            return false;
        }
        if (!IsUnicast(nAddress)) {
            strError = Quoted(strText) +
                       " is no device's address (this-network, multicast, reserved or broadcast)";
            return false;
        }
        vOut.assign(1, nAddress);
        return true;
    }

    if (!IsHostName(strText)) {
        strError =
            Quoted(strText) + " is not an IPv4 address, a host name or a block: " + kAccepted;
        return false;
    }
    // The resolver writes to a list of its own, because it may change that list and still fail, as
    // ResolveWithSystem does when it finds no IPv4 address.
    std::vector<std::uint32_t> vResolved;
    std::string strWhy;
    if (!resolve(strText, vResolved, strWhy)) {
        strError = "cannot find the address of " + Quoted(strText) + ": " + strWhy;
        return false;
    }
    // A name with several addresses fails only when none of them is usable; the unusable ones are
    // dropped without a message.
    vResolved.erase(std::remove_if(vResolved.begin(), vResolved.end(),
                                   [](std::uint32_t n) { return !IsUnicast(n); }),
                    vResolved.end());
    if (vResolved.empty()) {
        strError = Quoted(strText) + " resolves to no device address (only multicast or "
                                     "reserved addresses)";
        return false;
    }
    // std::unique removes only neighbouring repeats, so the sort has to come first; it also gives
    // the promised ascending order.
    std::sort(vResolved.begin(), vResolved.end());
    vResolved.erase(std::unique(vResolved.begin(), vResolved.end()), vResolved.end());
    vOut = std::move(vResolved);
    return true;
}

bool ExpandTargets(const std::vector<std::string>& vTexts, std::vector<std::string>& vOut,
                   std::string& strError, const Resolver& resolve) {
    std::vector<std::uint32_t> vAll;
    std::unordered_set<std::uint32_t> seen;
    for (const std::string& strText : vTexts) {
        std::vector<std::uint32_t> vOne;
        if (!ParseTarget(strText, vOne, strError, resolve))
            return false;
        for (std::uint32_t n : vOne) {
            if (seen.insert(n).second)
                vAll.push_back(n);
        }
    }
    // Counted after repeats are gone, so overlapping blocks count once. Two separate /22 blocks
    // make 2044 and fit.
    if (vAll.size() > kMaxAddresses) {
        strError = "the targets come to " + std::to_string(vAll.size()) + " addresses; at most " +
                   std::to_string(kMaxAddresses) + " can be searched at once";
        return false;
    }
    vOut.clear();
    vOut.reserve(vAll.size());
    for (std::uint32_t n : vAll)
        vOut.push_back(FormatAddress(n));
    return true;
}

std::string FormatAddress(std::uint32_t nAddress) {
    // The highest byte comes first: 0x0A4D0309 gives 10.77.3.9.
    return std::to_string(nAddress >> 24) + "." + std::to_string((nAddress >> 16) & 0xFF) + "." +
           std::to_string((nAddress >> 8) & 0xFF) + "." + std::to_string(nAddress & 0xFF);
}

} // namespace SearchTargets
