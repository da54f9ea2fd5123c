/*
 * Turns the result of the all-storage search into command-line output, either as rows and array
 * elements of its own or merged into a diagnosis report. Both functions that take the search wait
 * for it through Finish and drop the boxes the vendors' list already holds before anything is
 * shown. Finish moves the result out, so one search can feed FinishForCli or AddToDiagnosis, not
 * both.
 */
#include "AllStorageCli.h"

#include "NeighbourTable.h"
#include "StorageList.h"
#include "StorageOutput.h"
#include "StorageText.h"

#include <cstdio>
#include <cstring>

namespace AllStorage {

namespace {

// The boxes that are not among the vendors' listed devices (by MAC, host name or address).
std::vector<StorageBox> WithoutVendors(const std::vector<StorageBox>& vBoxes,
                                       const std::vector<DeviceEntry>& vListed) {
    // One snapshot serves the whole list, so each device is looked up in the same state of the
    // neighbour table.
    const NeighbourTable::Snapshot neighbours = NeighbourTable::ReadSnapshot();
    std::vector<ListedDevice> vDevices;
    vDevices.reserve(vListed.size());
    for (const DeviceEntry& e : vListed) {
        ListedDevice device;
        // The length is bounded by the field's size, so a text that fills its field without a NUL
        // is not read past its end.
        device.strIp.assign(e.record.ip, strnlen(e.record.ip, sizeof e.record.ip));
        device.strHost.assign(e.record.host, strnlen(e.record.host, sizeof e.record.host));
        // The record's address alone does not settle the MAC: the lookup also takes the interface
        // the device was found on.
        device.strMac = neighbours.MacFor(device.strIp, e.origin.strInterface);
        vDevices.push_back(std::move(device));
    }
    return WithoutListed(vBoxes, vDevices);
}

} // namespace

std::vector<StorageBox> FinishForCli(AllStorageSearch& search,
                                     const std::vector<DeviceEntry>& vListed, bool bVerbose) {
    const SearchReport report = search.Finish();
    for (const std::string& strProblem : report.vProblems)
        std::fprintf(stderr, "nasscout-cli: all storage: %s\n", strProblem.c_str());
    if (bVerbose) {
        for (const std::string& strNote : report.vNotes)
            std::fprintf(stderr, "nasscout-cli: all storage: %s\n", strNote.c_str());
    }
    return WithoutVendors(report.vBoxes, vListed);
}

std::string OtherStorageTable(const std::vector<StorageBox>& vBoxes, bool bAfterVendors,
                              std::size_t nMaxWidth, bool bUtf8) {
    if (vBoxes.empty())
        return "";
    // The blank line comes only with a table; the early return above keeps an empty result from
    // leaving a stray newline after the vendors' rows.
    return (bAfterVendors ? "\n" : "") + FormatStorageTable(vBoxes, nMaxWidth, bUtf8);
}

std::string AddToDiagnosis(const std::string& strReport, bool bJson, AllStorageSearch& search,
                           const std::vector<DeviceEntry>& vListed) {
    SearchReport report = search.Finish();
    report.vBoxes = WithoutVendors(report.vBoxes, vListed);
    if (bJson) {
        // With exceptions switched off, text that does not parse gives a discarded value instead
        // of a throw. That, or a top level that is not an object, hands the report back unchanged,
        // without the search's results.
        nlohmann::ordered_json json = nlohmann::ordered_json::parse(strReport, nullptr, false);
        if (json.is_discarded() || !json.is_object())
            return strReport;
        nlohmann::ordered_json boxes = nlohmann::ordered_json::array();
        AppendOtherStorage(boxes, report.vBoxes);
        // Assigning by key replaces an "all_storage" the report already has; a new key goes last,
        // as ordered_json keeps insertion order.
        json["all_storage"] = {
            {"notes", report.vNotes}, {"problems", report.vProblems}, {"boxes", boxes}};
        // Every text in it is valid UTF-8 (the notes are our own, the boxes' texts escaped).
        return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
               (strReport.empty() || strReport.back() != '\n' ? "" : "\n");
    }
    std::string strText = strReport + "\nOther storage (--all-storage)\n";
    for (const std::string& strNote : report.vNotes)
        strText += "  " + strNote + "\n";
    for (const std::string& strProblem : report.vProblems)
        strText += "  WARNING  " + strProblem + "\n";
    strText += "  found: " + std::to_string(report.vBoxes.size()) + " boxes\n";
    for (const StorageBox& box : report.vBoxes) {
        std::string strBy;
        for (const std::string& strWhat : box.vFoundBy)
            strBy += (strBy.empty() ? "" : ", ") + strWhat;
        // A box without a preferred address is still listed, with the address column left empty.
        const BoxAddress* pAddress = PreferredAddress(box);
        strText += "    " + TerminalText(box.strName) + "  " +
                   (pAddress == nullptr ? "" : TerminalText(AddressText(*pAddress))) + "  by " +
                   strBy + "\n";
    }
    return strText;
}

void AppendOtherStorage(nlohmann::ordered_json& array, const std::vector<StorageBox>& vBoxes) {
    for (const StorageBox& box : vBoxes)
        array.push_back(StorageToJson(box));
}

} // namespace AllStorage
