/*
 * Reads a TXT record one length-prefixed string at a time into a list of pairs with lower-case
 * keys, which TxtValue then searches in order.
 */
#include "DnsSdTxt.h"

#include "StorageBox.h"

#include <algorithm>
#include <cctype>

namespace AllStorage {
namespace {} // namespace

bool ParseTxtRecord(const unsigned char* pData, std::size_t nSize, TxtPairs& pairs) {
    if (pData == nullptr && nSize != 0)
        return false;
    TxtPairs parsed;
    std::size_t nAt = 0;
    while (nAt < nSize) {
        const std::size_t nLength = pData[nAt++];
        // nAt never passes nSize, so the subtraction cannot wrap. With the bytes 5, 'a', 'b' the
        // length is 5 but only 2 bytes are left, and the whole record is refused.
        if (nLength > nSize - nAt)
            return false;
        const std::string strEntry(reinterpret_cast<const char*>(pData + nAt), nLength);
        nAt += nLength;
        const std::size_t nEquals = strEntry.find('=');
        if (strEntry.empty() || nEquals == 0)
            continue;
        // Without "=", nEquals is npos and substr takes the whole string as the key. The key is
        // cut before the duplicate check, so long keys with the same beginning count as equal.
        std::string strKey = LowerAscii(Bounded(strEntry.substr(0, nEquals)));
        const bool bKnown = std::any_of(parsed.begin(), parsed.end(),
                                        [&strKey](const auto& p) { return p.first == strKey; });
        if (bKnown || parsed.size() >= kMaxTxtPairs)
            continue;
        parsed.emplace_back(std::move(strKey), nEquals == std::string::npos
                                                   ? std::string()
                                                   : Bounded(strEntry.substr(nEquals + 1)));
    }
    pairs = std::move(parsed);
    return true;
}

std::string TxtValue(const TxtPairs& pairs, const std::string& strKey) {
    const std::string strLower = LowerAscii(strKey);
    for (const auto& [strName, strValue] : pairs) {
        if (strName == strLower)
            return strValue;
    }
    return "";
}

} // namespace AllStorage
