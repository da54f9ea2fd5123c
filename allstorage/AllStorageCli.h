// AllStorageCli.h - nasscout-cli's side of --all-storage: the search started beside the
// finder's, and its rows after the vendors' devices.
//
// Threads: the main thread.
#pragma once

#include "AllStorageSearch.h"
#include "DeviceSearchInterface.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace AllStorage {

// Waits for the search and gives the boxes that are not among the vendors' listed devices.
// Problems go to stderr ("nasscout-cli: all storage: ..."); with bVerbose the counts too.
std::vector<StorageBox> FinishForCli(AllStorageSearch& search,
                                     const std::vector<DeviceEntry>& vListed, bool bVerbose);

// The table of the other boxes, after the vendors' table (a blank line between the two).
std::string OtherStorageTable(const std::vector<StorageBox>& vBoxes, bool bAfterVendors,
                              std::size_t nMaxWidth, bool bUtf8);

// --diagnose --all-storage: the report with what the all-storage search did, after waiting
// for it: a section "Other storage" (text), or the key "all_storage" with "notes",
// "problems" and "boxes" (JSON). The vendors' listed devices (vListed) are not repeated there.
std::string AddToDiagnosis(const std::string& strReport, bool bJson, AllStorageSearch& search,
                           const std::vector<DeviceEntry>& vListed);

// The other boxes appended to the JSON array of the vendors' devices.
void AppendOtherStorage(nlohmann::ordered_json& array, const std::vector<StorageBox>& vBoxes);

} // namespace AllStorage
