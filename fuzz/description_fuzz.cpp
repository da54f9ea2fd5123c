// description_fuzz - runs the UPnP description reader over arbitrary bytes, and makes the
// presentation URL absolute against a LOCATION: an admin page is an http(s) URL or nothing.
#include "StorageBox.h"
#include "UpnpDescription.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AllStorage::UpnpDescription description;
    if (!AllStorage::ParseUpnpDescription(reinterpret_cast<const char*>(data), size, description))
        return 0;
    if (description.strFriendlyName.size() > AllStorage::kMaxText ||
        description.strPresentationUrl.size() > AllStorage::kMaxText)
        std::abort();
    const std::string strUrl =
        AllStorage::AbsolutePresentationUrl(description, "http://10.77.1.20:8200/d/desc.xml");
    if (!strUrl.empty() && strUrl.rfind("http://", 0) != 0 && strUrl.rfind("https://", 0) != 0)
        std::abort();
    return 0;
}
