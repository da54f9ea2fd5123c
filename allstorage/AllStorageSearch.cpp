/*
 * Runs three discovery protocols side by side on the chosen interfaces and merges their answers
 * into one report. AllStorageSearch puts that work on a background thread: Start launches it,
 * Finish joins and hands over the report, and the destructor lets an unfinished search run on
 * alone. The report is shared between object and thread, and is read only after the join.
 */
#include "AllStorageSearch.h"

#include "DnsSdSearch.h"
#include "LocalInterfaces.h"
#include "NeighbourTable.h"
#include "StorageList.h"
#include "UpnpSearch.h"
#include "WsdSearch.h"

#include <algorithm>

namespace AllStorage {

SearchReport SearchAllStorage(const std::vector<std::string>& vInterfaces,
                              std::chrono::steady_clock::time_point deadline) {
    SearchReport report;
    const std::vector<LocalInterface> vLocal = ReadLocalInterfaces(vInterfaces);
    if (vLocal.empty())
        report.vProblems.push_back("no interface that is up and can multicast; "
                                   "nothing was searched");
    // The protocols at once, each on a thread of its own, all ending by the deadline.
    UpnpResult upnp;
    WsdResult wsd;
    DnsSdResult dnsSd;
    // Each thread writes only its own result, and the results are read after all three joins, so
    // no lock is needed.
    std::thread upnpThread([&] { upnp = SearchUpnp(vLocal, deadline); });
    std::thread wsdThread([&] { wsd = SearchWsd(vLocal, deadline); });
    std::thread dnsSdThread([&] { dnsSd = SearchDnsSd(vLocal, deadline); });
    upnpThread.join();
    wsdThread.join();
    dnsSdThread.join();

    // In this order the fullest texts come first: UPnP's description, then WS-Discovery's
    // metadata, then DNS-SD's names.
    std::vector<StorageBox> vFound = upnp.vBoxes;
    vFound.insert(vFound.end(), wsd.vBoxes.begin(), wsd.vBoxes.end());
    vFound.insert(vFound.end(), dnsSd.vBoxes.begin(), dnsSd.vBoxes.end());
    report.vNotes.insert(report.vNotes.end(), dnsSd.vNotes.begin(), dnsSd.vNotes.end());
    report.vProblems.insert(report.vProblems.end(), dnsSd.vProblems.begin(), dnsSd.vProblems.end());
    // These two results carry a single list, so the wording decides: a note containing "cannot"
    // becomes a problem, the others stay notes.
    for (const auto* pNotes : {&upnp.vNotes, &wsd.vNotes}) {
        for (const std::string& strNote : *pNotes)
            (strNote.find("cannot") != std::string::npos ? report.vProblems : report.vNotes)
                .push_back(strNote);
    }
    report.vBoxes = MergeBoxes(vFound);
    const NeighbourTable::Snapshot neighbours = NeighbourTable::ReadSnapshot();
    FillMacs(report.vBoxes, [&neighbours](const std::string& strIp, const std::string& strIf) {
        return neighbours.MacFor(strIp, strIf);
    });
    return report;
}

AllStorageSearch::~AllStorageSearch() {
    // Destroying a joinable std::thread would end the process, so it is detached instead.
    if (m_Thread.joinable())
        m_Thread.detach();
}

void AllStorageSearch::Start(const std::vector<std::string>& vInterfaces,
                             std::chrono::steady_clock::time_point deadline) {
    m_pReport = std::make_shared<SearchReport>();
    // The thread holds copies of its arguments and a share of the report, so it can outlive this
    // object. Calling Start again before Finish would assign over a joinable thread, which
    // terminates the process.
    m_Thread = std::thread([pReport = m_pReport, vInterfaces, deadline] {
        *pReport = SearchAllStorage(vInterfaces, deadline);
    });
}

SearchReport AllStorageSearch::Finish() {
    if (m_Thread.joinable())
        m_Thread.join();
    // Without a Start there is no report, and an empty one is returned.
    return m_pReport ? std::move(*m_pReport) : SearchReport{};
}

} // namespace AllStorage
