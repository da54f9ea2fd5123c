// DnsSdSearch.h - the DNS-SD search through the Avahi daemon (the one desktops run): browse
// and resolve _smb._tcp, _afpovertcp._tcp and _nfs._tcp (file shares), _device-info._tcp (the
// model in its TXT record) and _http._tcp (the admin page), over IPv4 and IPv6.
//
// A host counts as storage when it offers a file share; its device-info and web page join it
// by host name. Only addresses on the subnet (or link) of the interface they were heard on
// count, as for the other protocols; services of this host itself are left out. Without a
// running daemon, the notes say so and nothing else happens.
//
// Threads: SearchDnsSd runs on the calling thread (Avahi's simple poll loop, until the
// deadline); calls on different threads are independent.
#pragma once

#include "LocalInterfaces.h"
#include "StorageBox.h"

#include <chrono>
#include <string>
#include <vector>

namespace AllStorage {

struct DnsSdResult {
    std::vector<StorageBox> vBoxes;
    std::vector<std::string> vNotes;
    std::vector<std::string> vProblems;
};

DnsSdResult SearchDnsSd(const std::vector<LocalInterface>& vInterfaces,
                        std::chrono::steady_clock::time_point deadline);

} // namespace AllStorage
