// dnssd_txt_fuzz - runs the TXT record reader over arbitrary bytes: it must never read past
// the end, and what it keeps stays within its bounds.
#include "DnsSdTxt.h"
#include "StorageBox.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AllStorage::TxtPairs pairs;
    if (!AllStorage::ParseTxtRecord(data, size, pairs))
        return 0;
    if (pairs.size() > AllStorage::kMaxTxtPairs)
        std::abort();
    for (const auto& [strKey, strValue] : pairs) {
        if (strKey.empty() || strKey.size() > AllStorage::kMaxText ||
            strValue.size() > AllStorage::kMaxText ||
            AllStorage::TxtValue(pairs, strKey) != strValue)
            std::abort();
    }
    return 0;
}
