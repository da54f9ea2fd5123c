/*
 * Passes a box's raw text to the finder's escaper, with terminal or JSON output as the target.
 */
#include "StorageText.h"

#include "TextEscape.h"

namespace AllStorage {

std::string TerminalText(const std::string& strRaw) {
    return EscapeDeviceText(strRaw.data(), strRaw.size(), TextTarget::Terminal);
}

std::string JsonText(const std::string& strRaw) {
    return EscapeDeviceText(strRaw.data(), strRaw.size(), TextTarget::Json);
}

} // namespace AllStorage
