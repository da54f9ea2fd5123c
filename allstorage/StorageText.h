// StorageText.h - the one place where the all-storage layer escapes a box's texts for where
// they go (terminal or JSON). It uses the finder's own escaping, so that a box's name can
// neither move the cursor nor break the JSON, exactly as for the five vendors' devices.
//
// Threads: plain functions; safe from any thread.
#pragma once

#include <string>

namespace AllStorage {

std::string TerminalText(const std::string& strRaw);
std::string JsonText(const std::string& strRaw);

} // namespace AllStorage
