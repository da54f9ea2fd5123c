// AllStorageSearch.h - the search for every storage box, whatever its maker, beside the
// finder's own: UPnP, WS-Discovery and DNS-SD at once, over IPv4 and IPv6, merged into one
// row per box.
//
// Start() begins the search on its own thread; Finish() waits for it (it ends by the
// deadline given) and gives the rows and the notes for the diagnostics.
//
// Threads: Start and Finish on one thread, Start once, then Finish once.
#pragma once

#include "StorageBox.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace AllStorage {

struct SearchReport {
    std::vector<StorageBox> vBoxes;
    // Per protocol: what was searched and heard; a problem line begins with the protocol and
    // says what to do ("DNS-SD: the Avahi daemon is not running ...").
    std::vector<std::string> vNotes;
    std::vector<std::string> vProblems;
};

// The whole search, on the calling thread, until the deadline.
SearchReport SearchAllStorage(const std::vector<std::string>& vInterfaces,
                              std::chrono::steady_clock::time_point deadline);

// A search left unfinished (the user interrupted) runs out on its own thread and ends by its
// deadline; nothing waits for it.
class AllStorageSearch {
public:
    AllStorageSearch() = default;
    AllStorageSearch(const AllStorageSearch&) = delete;
    AllStorageSearch& operator=(const AllStorageSearch&) = delete;
    ~AllStorageSearch();
    void Start(const std::vector<std::string>& vInterfaces,
               std::chrono::steady_clock::time_point deadline);
    SearchReport Finish();

private:
    std::shared_ptr<SearchReport> m_pReport;
    std::thread m_Thread;
};

} // namespace AllStorage
