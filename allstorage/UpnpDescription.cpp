/*
 * Reads a UPnP device description into a struct and turns its presentation URL into an absolute
 * one. ParseUpnpDescription collects the root device's fields while ReadXmlTexts walks the XML,
 * and publishes them only if the whole document parsed. AbsolutePresentationUrl then works on that
 * struct plus the LOCATION the document was fetched from, which stands in when URLBase is
 * unusable.
 */
#include "UpnpDescription.h"

#include "XmlText.h"

namespace AllStorage {
namespace {

bool HasScheme(const std::string& strUrl) {
    return strUrl.rfind("http://", 0) == 0 || strUrl.rfind("https://", 0) == 0;
}

// "http://host:port" of an absolute URL, without the path.
std::string Origin(const std::string& strUrl) {
    const std::size_t nHost = strUrl.find("://");
    if (nHost == std::string::npos)
        return "";
    const std::size_t nPath = strUrl.find('/', nHost + 3);
    return nPath == std::string::npos ? strUrl : strUrl.substr(0, nPath);
}

bool HasCrlfOrBlank(const std::string& strText) {
    for (const char c : strText) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
        // and count as blanks.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return true;
    }
    return false;
}

} // namespace

bool ParseUpnpDescription(const char* pData, std::size_t nSize, UpnpDescription& description) {
    // Filled instead of the caller's struct, because the callback has already run for many
    // elements when a later syntax error shows up.
    UpnpDescription parsed;
    bool bDevice = false;
    const bool bWellFormed =
        ReadXmlTexts(pData, nSize, [&](const XmlPath& path, const std::string& strText) {
            if (PathIs(path, {"root", "URLBase"})) {
                parsed.strUrlBase = strText;
                return;
            }
            // Only the root device's own fields: embedded devices have theirs under deviceList.
            if (path.size() == 2 && PathIs(path, {"root", "device"})) {
                // An element is reported at its end, so this is set after the device's children
                // have been read; a device without any known field still counts.
                bDevice = true;
                return;
            }
            // Exactly three levels: root/device/deviceList/device/friendlyName has five and is
            // passed over, so an embedded device cannot rename the root one.
            if (path.size() != 3 || path[0] != "root" || path[1] != "device")
                return;
            const std::string& strName = path[2];
            if (strName == "deviceType")
                parsed.strDeviceType = strText;
            else if (strName == "friendlyName")
                parsed.strFriendlyName = strText;
            else if (strName == "manufacturer")
                parsed.strManufacturer = strText;
            else if (strName == "modelName")
                parsed.strModelName = strText;
            else if (strName == "modelNumber")
                parsed.strModelNumber = strText;
            else if (strName == "presentationURL")
                parsed.strPresentationUrl = strText;
            else if (strName == "UDN")
                parsed.strUdn = strText;
        });
    if (!bWellFormed || !bDevice)
        return false;
    description = std::move(parsed);
    return true;
}

std::string AbsolutePresentationUrl(const UpnpDescription& description,
                                    const std::string& strLocation) {
    const std::string& strUrl = description.strPresentationUrl;
    if (strUrl.empty() || HasCrlfOrBlank(strUrl))
        return "";
    if (HasScheme(strUrl))
        return strUrl;
    const std::string& strBase =
        HasScheme(description.strUrlBase) ? description.strUrlBase : strLocation;
    if (!HasScheme(strBase))
        return "";
    if (strUrl.front() == '/')
        return Origin(strBase) + strUrl;
    const std::size_t nHost = strBase.find("://") + 3;
    const std::size_t nLastSlash = strBase.rfind('/');
    const std::string strDir = nLastSlash == std::string::npos || nLastSlash < nHost
                                   ? strBase + "/"
                                   : strBase.substr(0, nLastSlash + 1);
    return strDir + strUrl;
}

} // namespace AllStorage
