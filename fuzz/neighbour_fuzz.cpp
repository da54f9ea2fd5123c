// neighbour_fuzz - reads arbitrary bytes as the kernel's ARP table and asks it for a few
// addresses. A MAC given must be in the one notation.
#include "NeighbourTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string strTable(reinterpret_cast<const char*>(data), size);
    for (const char* strAddress : {"10.77.1.10", "10.77.1.20", "10.77.1.38", "0.0.0.0"}) {
        for (const char* strInterface : {"", "lan1", "lan2:1"}) {
            const std::string strMac =
                NeighbourTable::MacForAddressInText(strTable, strAddress, strInterface);
            if (strMac.empty())
                continue;
            if (strMac.size() != 17)
                std::abort();
            for (std::size_t i = 0; i < strMac.size(); ++i) {
                const char c = strMac[i];
                const bool bOk =
                    i % 3 == 2 ? c == ':' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                if (!bOk)
                    std::abort();
            }
        }
    }
    return 0;
}
