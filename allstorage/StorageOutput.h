// StorageOutput.h - the all-storage rows as nasscout-cli writes them: a table after the five
// vendors' table, and JSON objects after theirs in the same array.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include "StorageBox.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace AllStorage {

// "fe80::20%lan1" for a link-local address, else the address.
std::string AddressText(const BoxAddress& address);

// A header row NAME ADDRESS MODEL FOUND-BY and one row per box; every line ends with "\n".
// Widths as the device table's (nMaxWidth 0: nothing cut; the address never cut).
std::string FormatStorageTable(const std::vector<StorageBox>& vBoxes, std::size_t nMaxWidth,
                               bool bUtf8);

// {"name", "host", "address", "addresses": [{"address", "interface"}], "manufacturer",
//  "model", "mac", "found_by": [...], "log_in", "my_storage"}; texts escaped for JSON,
// empty ones null.
nlohmann::ordered_json StorageToJson(const StorageBox& box);

} // namespace AllStorage
