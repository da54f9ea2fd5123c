// mqtt_url_fuzz - parses arbitrary bytes as a broker URL. A URL that is taken has a host, a
// prefix without wildcards, controls or a slash at either end, and shows (Display) as a URL
// that parses to the same; a refused one says why in one line that does not repeat a password.
#include "MqttUrl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string strText(reinterpret_cast<const char*>(data), size);
    MqttUrl url;
    std::string strError;
    if (!ParseMqttUrl(strText, url, strError)) {
        if (strError.empty() || strError.find('\n') != std::string::npos)
            std::abort();
        return 0;
    }
    if (url.strHost.empty() || url.nPort == 0 || url.strPrefix.empty() ||
        url.strPrefix.front() == '/' || url.strPrefix.back() == '/')
        std::abort();
    for (const char c : url.strPrefix) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '+' || c == '#' || byte < 0x20 || byte == 0x7F)
            std::abort();
    }
    MqttUrl again;
    if (!ParseMqttUrl(url.Display(), again, strError))
        std::abort(); // what is shown must be a URL the finder takes
    if (again.bTls != url.bTls || again.strUser != url.strUser || again.strHost != url.strHost ||
        again.nPort != url.nPort || again.strPrefix != url.strPrefix)
        std::abort();
    return 0;
}
