/*
 * Small helpers that keep a box's lists free of empty and repeated entries and bring its texts to
 * a bounded length or to lower case.
 */
#include "StorageBox.h"

#include <algorithm>

namespace AllStorage {

void AddOnce(std::vector<std::string>& vList, const std::string& strWhat) {
    if (!strWhat.empty() && std::find(vList.begin(), vList.end(), strWhat) == vList.end())
        vList.push_back(strWhat);
}

void AddOnce(std::vector<BoxAddress>& vList, const BoxAddress& address) {
    // Equality looks at address and interface, so the same address heard on two interfaces is kept
    // twice.
    if (!address.strAddress.empty() &&
        std::find(vList.begin(), vList.end(), address) == vList.end())
        vList.push_back(address);
}

std::string Bounded(std::string strText) {
    if (strText.size() > kMaxText)
        strText.resize(kMaxText);
    return strText;
}

std::string LowerAscii(std::string strText) {
    for (char& c : strText) {
        // Bytes outside A-Z, UTF-8 included, pass unchanged whatever the locale.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return strText;
}

} // namespace AllStorage
