// mqtt_payload_fuzz - feeds arbitrary messages to the inventory of published devices, as a
// broker would hand them over. The input is messages separated by NUL bytes, each a topic, a
// line end and the payload. Whatever is listed must stay within the bound, have an address a
// device may have, and be shown without a raw control byte and with escaped names; the JSON of
// --from --json must serialise.
#include "DeviceView.h"
#include "RemoteFormat.h"
#include "RemoteInventory.h"
#include "TextEscape.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr std::size_t kBound = 8;

void CheckShown(const std::string& strText) {
    for (const char c : strText) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string strInput(reinterpret_cast<const char*>(data), size);
    RemoteInventory inventory("nas", kBound);
    std::size_t nStart = 0;
    while (nStart <= strInput.size()) {
        std::size_t nEnd = strInput.find('\0', nStart);
        if (nEnd == std::string::npos)
            nEnd = strInput.size();
        const std::string strMessage = strInput.substr(nStart, nEnd - nStart);
        const std::size_t nLine = strMessage.find('\n');
        const std::string strTopic = strMessage.substr(0, nLine);
        const std::string strPayload =
            nLine == std::string::npos ? std::string() : strMessage.substr(nLine + 1);
        inventory.Apply(strTopic, strPayload);
        nStart = nEnd + 1;
    }

    const std::vector<RemoteDevice> vDevices = inventory.Devices();
    if (vDevices.size() > kBound || vDevices.size() != inventory.DeviceCount())
        std::abort();
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const RemoteDevice& d : vDevices) {
        if (!IsDeviceAddress(d.strIp))
            std::abort();
        const std::string strSite = NameFromJsonText(d.strSite);
        // (A site's level may encode the empty name: no dots there either.)
        if (strSite.find_first_of("/#+") != std::string::npos ||
            (!strSite.empty() && strSite.find_first_not_of('.') == std::string::npos))
            std::abort();
        CheckShown(FormatRemoteFields(d));
        array.push_back(RemoteDeviceToJson(d));
    }
    CheckShown(FormatRemoteTable(vDevices, 0, true));
    CheckShown(FormatRemoteTable(vDevices, 40, false));
    const std::string strJson = JsonLine(array); // throws on text that is not UTF-8
    if (nlohmann::json::parse(strJson).size() != vDevices.size())
        std::abort();
    return 0;
}
