// remembered_fuzz - reads arbitrary bytes as a file of remembered devices. Whatever is read
// must be within the bound, and must come back the same from the text it is saved as.
#include "RememberedDevices.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool Same(const RememberedDevice& a, const RememberedDevice& b) {
    return a.id == b.id && a.ip == b.ip && a.mac == b.mac && a.host == b.host &&
           a.product == b.product && a.vendor == b.vendor && a.firmware == b.firmware &&
           a.osVersion == b.osVersion && a.interfaceName == b.interfaceName &&
           a.sender == b.sender && a.lastSeen == b.lastSeen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > RememberedDevices::kMaxFileBytes)
        return 0; // larger files are never parsed
    RememberedDevices store;
    std::string strError;
    store.LoadFromText(std::string(reinterpret_cast<const char*>(data), size), "input", &strError);
    if (store.Size() > RememberedDevices::kCapacity)
        std::abort();

    RememberedDevices again;
    if (!again.LoadFromText(store.ToText(), "saved", &strError))
        std::abort(); // what was saved must read back whole
    const auto vBefore = store.All();
    const auto vAfter = again.All();
    if (vBefore.size() != vAfter.size())
        std::abort();
    for (std::size_t i = 0; i < vBefore.size(); ++i) {
        if (vBefore[i].id.empty() || !Same(vBefore[i], vAfter[i]))
            std::abort();
    }
    return 0;
}
