/*
 * Presents the merged boxes in two forms: a text table for the terminal and a JSON object per box.
 * Both take the main address from PreferredAddress and write it with AddressText, so they show the
 * same one. Names and models are still raw here and pass through TerminalText or JsonText,
 * according to where they go.
 */
#include "StorageOutput.h"

#include "TextTable.h"
#include "StorageList.h"
#include "StorageText.h"

namespace AllStorage {
namespace {

// An empty text means unknown and becomes null, so a reader of the JSON need not treat "" as a
// special case.
nlohmann::ordered_json TextOrNull(const std::string& strRaw) {
    return strRaw.empty() ? nlohmann::ordered_json(nullptr)
                          : nlohmann::ordered_json(JsonText(strRaw));
}

std::string Joined(const std::vector<std::string>& vItems) {
    std::string strText;
    for (const std::string& strItem : vItems)
        strText += (strText.empty() ? "" : ",") + strItem;
    return strText;
}

} // namespace

std::string AddressText(const BoxAddress& address) {
    // A link-local address is ambiguous without its interface: "fe80::20" heard on lan1 is written
    // "fe80::20%lan1". Other addresses are written alone, even when the interface is known.
    if (address.bLinkLocal && !address.strInterface.empty())
        return address.strAddress + "%" + address.strInterface;
    return address.strAddress;
}

std::string FormatStorageTable(const std::vector<StorageBox>& vBoxes, std::size_t nMaxWidth,
                               bool bUtf8) {
    // The number of columns comes from this list, so a new heading also needs its case in the
    // switch below; otherwise it falls to the default and repeats the found-by text.
    const std::vector<std::string> vHeader = {"NAME", "ADDRESS", "MODEL", "FOUND-BY"};
    const TableCell cell = [&](std::size_t nRow, std::size_t nColumn) -> std::string {
        if (nRow == 0)
            return vHeader[nColumn];
        // Row 0 is the header, so table row 1 shows vBoxes[0]; the row count passed to
        // FormatTextTable is one more than the boxes for the same reason.
        const StorageBox& box = vBoxes[nRow - 1];
        switch (nColumn) {
        case 0:
            return TerminalText(box.strName);
        case 1: {
            const BoxAddress* pAddress = PreferredAddress(box);
            return pAddress == nullptr ? "" : TerminalText(AddressText(*pAddress));
        }
        case 2:
            return TerminalText(box.strModel);
        default:
            return Joined(box.vFoundBy);
        }
    };
    return FormatTextTable(vBoxes.size() + 1, vHeader.size(), cell, nMaxWidth, bUtf8, 1);
}

nlohmann::ordered_json StorageToJson(const StorageBox& box) {
    nlohmann::ordered_json addresses = nlohmann::ordered_json::array();
    // Here the address stands without "%" and the interface has its own key, for every kind of
    // address.
    for (const BoxAddress& a : box.vAddresses)
        addresses.push_back({{"address", a.strAddress}, {"interface", TextOrNull(a.strInterface)}});
    const BoxAddress* pAddress = PreferredAddress(box);
    // ordered_json keeps the keys in the order written here. A box without an address has null for
    // "address" and an empty array for "addresses"; a URL that cannot be built also becomes null.
    return {{"name", TextOrNull(box.strName)},
            {"host", TextOrNull(box.strHost)},
            {"address", pAddress == nullptr ? nlohmann::ordered_json(nullptr)
                                            : nlohmann::ordered_json(AddressText(*pAddress))},
            {"addresses", addresses},
            {"manufacturer", TextOrNull(box.strManufacturer)},
            {"model", TextOrNull(box.strModel)},
            {"mac", TextOrNull(box.strMac)},
            {"found_by", box.vFoundBy},
            {"log_in", TextOrNull(LogInUrl(box))},
            {"my_storage", TextOrNull(MyStorageUrl(box))}};
}

} // namespace AllStorage
