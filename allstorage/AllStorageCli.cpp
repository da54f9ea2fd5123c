#include "AllStorageCli.h"

#include "NeighbourTable.h"
#include "StorageList.h"
#include "StorageOutput.h"

#include <cstdio>
#include <cstring>

namespace AllStorage {

std::vector<StorageBox> FinishForCli(AllStorageSearch& search,
                                     const std::vector<DeviceEntry>& vListed, bool bVerbose) {
    const SearchReport report = search.Finish();
    for (const std::string& strProblem : report.vProblems)
        std::fprintf(stderr, "nasscout-cli: all storage: %s\n", strProblem.c_str());
    if (bVerbose) {
        for (const std::string& strNote : report.vNotes)
            std::fprintf(stderr, "nasscout-cli: all storage: %s\n", strNote.c_str());
    }
    const NeighbourTable::Snapshot neighbours = NeighbourTable::ReadSnapshot();
    std::vector<ListedDevice> vDevices;
    vDevices.reserve(vListed.size());
    for (const DeviceEntry& e : vListed) {
        ListedDevice device;
        device.strIp.assign(e.record.ip, strnlen(e.record.ip, sizeof e.record.ip));
        device.strHost.assign(e.record.host, strnlen(e.record.host, sizeof e.record.host));
        device.strMac = neighbours.MacFor(device.strIp, e.origin.strInterface);
        vDevices.push_back(std::move(device));
    }
    return WithoutListed(report.vBoxes, vDevices);
}

std::string OtherStorageTable(const std::vector<StorageBox>& vBoxes, bool bAfterVendors,
                              std::size_t nMaxWidth, bool bUtf8) {
    if (vBoxes.empty())
        return "";
    return (bAfterVendors ? "\n" : "") + FormatStorageTable(vBoxes, nMaxWidth, bUtf8);
}

void AppendOtherStorage(nlohmann::ordered_json& array, const std::vector<StorageBox>& vBoxes) {
    for (const StorageBox& box : vBoxes)
        array.push_back(StorageToJson(box));
}

} // namespace AllStorage
