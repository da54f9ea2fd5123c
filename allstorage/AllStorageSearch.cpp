#include "AllStorageSearch.h"

#include "LocalInterfaces.h"
#include "NeighbourTable.h"
#include "StorageList.h"
#include "UpnpSearch.h"

#include <algorithm>

namespace AllStorage {

SearchReport SearchAllStorage(const std::vector<std::string>& vInterfaces,
                              std::chrono::steady_clock::time_point deadline) {
    SearchReport report;
    const std::vector<LocalInterface> vLocal = ReadLocalInterfaces(vInterfaces);
    if (vLocal.empty())
        report.vProblems.push_back("no interface that is up and can multicast; "
                                   "nothing was searched");
    UpnpResult upnp;
    std::thread upnpThread([&] { upnp = SearchUpnp(vLocal, deadline); });
    upnpThread.join();

    std::vector<StorageBox> vFound = upnp.vBoxes;
    for (const std::string& strNote : upnp.vNotes)
        (strNote.find("cannot") != std::string::npos ? report.vProblems : report.vNotes)
            .push_back(strNote);
    report.vBoxes = MergeBoxes(vFound);
    const NeighbourTable::Snapshot neighbours = NeighbourTable::ReadSnapshot();
    FillMacs(report.vBoxes, [&neighbours](const std::string& strIp, const std::string& strIf) {
        return neighbours.MacFor(strIp, strIf);
    });
    return report;
}

AllStorageSearch::~AllStorageSearch() {
    if (m_Thread.joinable())
        m_Thread.detach();
}

void AllStorageSearch::Start(const std::vector<std::string>& vInterfaces,
                             std::chrono::steady_clock::time_point deadline) {
    m_pReport = std::make_shared<SearchReport>();
    m_Thread = std::thread([pReport = m_pReport, vInterfaces, deadline] {
        *pReport = SearchAllStorage(vInterfaces, deadline);
    });
}

SearchReport AllStorageSearch::Finish() {
    if (m_Thread.joinable())
        m_Thread.join();
    return m_pReport ? std::move(*m_pReport) : SearchReport{};
}

std::vector<StorageBox> WithoutListed(const std::vector<StorageBox>& vBoxes,
                                      const std::vector<std::string>& vListedIps) {
    std::vector<StorageBox> vOthers;
    for (const StorageBox& box : vBoxes) {
        const bool bListed =
            std::any_of(box.vAddresses.begin(), box.vAddresses.end(), [&](const BoxAddress& a) {
                return std::find(vListedIps.begin(), vListedIps.end(), a.strAddress) !=
                       vListedIps.end();
            });
        if (!bListed)
            vOthers.push_back(box);
    }
    return vOthers;
}

} // namespace AllStorage
