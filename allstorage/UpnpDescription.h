// UpnpDescription.h - the facts a UPnP device description (the XML at an answer's LOCATION)
// gives about its root device.
//
// Threads: a plain function over its arguments; safe from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace AllStorage {

struct UpnpDescription {
    std::string strDeviceType;
    std::string strFriendlyName;
    std::string strManufacturer;
    std::string strModelName;
    std::string strModelNumber;
    std::string strPresentationUrl; // as written: absolute, or relative to URLBase / LOCATION
    std::string strUdn;
    std::string strUrlBase;
};

// True for a well-formed description with a root device; description is set only then.
bool ParseUpnpDescription(const char* pData, std::size_t nSize, UpnpDescription& description);

// The presentation URL made absolute against URLBase or else the LOCATION it came from; ""
// unless the result is an http:// or https:// URL.
std::string AbsolutePresentationUrl(const UpnpDescription& description,
                                    const std::string& strLocation);

} // namespace AllStorage
