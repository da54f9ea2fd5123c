// SearchDeviceClient.cpp - worker registry, probe fan-out and the record hand-off.
#include "SearchDeviceClient.h"

#include "SearchDeviceBroadcastThread.h"
#include "SearchDeviceMultiCommandThread.h"
#include "SearchDeviceMulticastThread.h"
#include "SearchDeviceRetry.h"
#include "SearchDeviceSenders.h"
#include "SearchDeviceTargets.h"
#include "LocalIpv4.h"
#include "SearchProtocol.h"
#include "ShowLog.h"
#include "SpinLock.h"

#include <boost/thread/lock_guard.hpp>

#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

std::vector<IPANDSEARCHTHREAD> CSearchDeviceClient::m_vSearchDeviceThread;
bool CSearchDeviceClient::m_bMulitIP = false;
bool CSearchDeviceClient::m_bExited = false;
bool CSearchDeviceClient::m_bLocalIPListed = false;
bool CSearchDeviceClient::m_bReportedNoDescriptors = false;
bool CSearchDeviceClient::m_bReportedNoPort = false;
boost::mutex CSearchDeviceClient::m_TargetSendMutex;
int CSearchDeviceClient::m_nPort = SearchProtocol::kFirstCommandPort;
SearchDeviceCallBack CSearchDeviceClient::call_backup = nullptr;
boost::mutex CSearchDeviceClient::m_SearchMutex;
boost::mutex CSearchDeviceClient::m_WorkersMutex;
boost::mutex CSearchDeviceClient::m_RoundMutex;
std::vector<CSearchDeviceClient::Unsearched> CSearchDeviceClient::m_vUnsearched;

namespace {

// Where the datagram a receive thread is parsing came from, and whether a callback with a
// record from it is running on this thread right now.
struct DatagramOrigin {
    in_addr sender{};
    std::uint32_t local = 0;
    int interfaceIndex = 0;
    int protocol = 0;
    int port = 0;
    bool onSubnet = false;
    int locationPort = 0; // SSDP-style: the port of the message's LOCATION URL
    bool inCallback = false;
};
thread_local DatagramOrigin t_origin;

// Marks the callback as running for as long as it runs, also when it throws.
class CallbackScope {
public:
    explicit CallbackScope(int port) {
        t_origin.port = port;
        t_origin.inCallback = true;
    }
    ~CallbackScope() { t_origin.inCallback = false; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

// The names of the interfaces a receive thread's records came in on lately. The kernel's
// look-up (a socket, an ioctl and a close: several microseconds) would otherwise run for every
// record that asks for its origin, inside the callback and so under the hand-off lock. A name
// is kept for a second, so a renamed interface shows its new name soon after.
class InterfaceNames {
public:
    // Fills name (zero-filled; "" when no interface has this index).
    void Lookup(int index, char (&name)[IF_NAMESIZE]) {
        const Clock::time_point now = Clock::now();
        for (const Entry& e : m_entries) {
            if (e.index == index && now - e.at < kLifetime) {
                std::memcpy(name, e.name, sizeof name);
                return;
            }
        }
        std::memset(name, 0, sizeof name);
        if (::if_indextoname(static_cast<unsigned>(index), name) == nullptr)
            std::memset(name, 0, sizeof name);
        Entry& e = m_entries[m_next];
        m_next = (m_next + 1) % kEntries;
        e.index = index;
        e.at = now;
        std::memcpy(e.name, name, sizeof e.name);
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kLifetime{1};
    static constexpr std::size_t kEntries = 4;
    struct Entry {
        int index = 0; // 0: unused (no interface has it)
        char name[IF_NAMESIZE] = {};
        Clock::time_point at{};
    };
    Entry m_entries[kEntries];
    std::size_t m_next = 0;
};
thread_local InterfaceNames t_interfaceNames;

void AddressText(std::uint32_t address, char (&text)[16]) {
    in_addr a{};
    a.s_addr = address;
    if (address == 0 || ::inet_ntop(AF_INET, &a, text, sizeof text) == nullptr)
        text[0] = '\0';
}

} // namespace

CSearchDeviceClient::LocalAddressLister CSearchDeviceClient::m_pListLocalAddresses =
    &CSearchDeviceClient::ListInterfaceAddresses;
CSearchDeviceClient::InterfaceLister CSearchDeviceClient::m_pListInterfaces =
    &CSearchDeviceClient::ListInterfaces;
std::vector<std::string> CSearchDeviceClient::m_vInterfaceNames;
std::vector<LocalInterface> CSearchDeviceClient::m_vInterfaces;

void CSearchDeviceClient::AddWorker(const IPANDSEARCHTHREAD& entry) {
    boost::lock_guard<boost::mutex> lock(m_WorkersMutex);
    m_vSearchDeviceThread.push_back(entry);
}

int CSearchDeviceClient::InitSocketThread(SearchDeviceCallBack callback, bool bMultiIP) {
    SetResultCallback(callback);
    m_bMulitIP = bMultiIP;
    m_bExited = false;
    InitSearchDeviceThread(bMultiIP);
    return 0;
}

void CSearchDeviceClient::InitSearchDeviceThread(bool bMultiIP) {
    CSearchDeviceSenders::Refresh();
    if (FollowsInterfaces()) {
        try {
            m_vInterfaces = m_pListInterfaces();
        } catch (const std::exception& e) {
            SearchDeviceShowLog::io_printf("Search Client : Interface List Error : %s  ", e.what());
        }
    }

    IPANDSEARCHTHREAD entry;
    if (CSearchDeviceThread* broadcast = MakeWorker(SEARCHDEVICE_WORKER_BROADCAST)) {
        SetUpWorker(broadcast, std::string(), SearchProtocol::kBroadcastLocalPort);
        entry.setvalue(std::string(), broadcast);
        AddWorker(entry);
    }
    if (CSearchDeviceThread* multicast = MakeWorker(SEARCHDEVICE_WORKER_MULTICAST)) {
        SetUpWorker(multicast, std::string(), SearchProtocol::kMulticastPort);
        entry.setvalue(std::string(), multicast);
        AddWorker(entry);
    }

    if (bMultiIP)
        InitSearchDeviceCommandThread();
    if (FollowsInterfaces())
        FollowInterfaces();
}

CSearchDeviceThread* CSearchDeviceClient::MakeWorker(int kind) {
    try {
        switch (kind) {
        case SEARCHDEVICE_WORKER_BROADCAST:
            return new CSearchDeviceBroadcastThread();
        case SEARCHDEVICE_WORKER_MULTICAST:
            return new CSearchDeviceMulticastThread();
        case SEARCHDEVICE_WORKER_INTERFACE:
            return new CSearchDeviceMultiCommandThead();
        default:
            return nullptr;
        }
    } catch (const std::exception& e) {
        // Out of memory, or the one socket service could not be made (out of descriptors):
        // the worker is made at the next probe round.
        SearchDeviceShowLog::io_printf("Search Client : Create Worker Error : %s  ", e.what());
        return nullptr;
    }
}

void CSearchDeviceClient::SetUpWorker(CSearchDeviceThread* worker, const std::string& ip,
                                      int port) {
    const int kind = worker->WorkerKind();
    // Alone, the group worker moves to a free port rather than give up; beside per-interface
    // workers, which carry the searches, it keeps 1900 or nothing.
    const bool retry = kind == SEARCHDEVICE_WORKER_INTERFACE ||
                       (kind == SEARCHDEVICE_WORKER_MULTICAST && !m_bMulitIP);
    try {
        // Before the set-up, so that the group is joined on every interface from the start.
        if (FollowsInterfaces())
            worker->FollowInterfaces(m_vInterfaces, !m_vInterfaceNames.empty());
        worker->InitSearchThread(ip.empty() ? nullptr : ip.c_str(), port, retry);
    } catch (const std::exception& e) {
        // The set-up handles its own failures; only copying its arguments can fail here.
        SearchDeviceShowLog::io_printf("Search Client : Create Worker Error : %s  ", e.what());
    }
    searchdevice_worker_status status;
    worker->GetStatus(status);
    if ((status.setup_errno == EMFILE || status.setup_errno == ENFILE) &&
        status.state == SEARCHDEVICE_STATE_SETUP_FAILED && !m_bReportedNoDescriptors) {
        // Said once, not for every worker that cannot be made: the others go on, and the
        // workers that are missing are set up again at the next probe rounds.
        SearchDeviceShowLog::io_printf("Search Client : Out Of File Descriptors : %s, Workers "
                                       "Are Set Up Again With The Next Probe  ",
                                       status.setup_error);
        m_bReportedNoDescriptors = true;
    }
}

bool CSearchDeviceClient::OutOfDescriptors(CSearchDeviceThread* worker) {
    searchdevice_worker_status status;
    worker->GetStatus(status);
    return status.state == SEARCHDEVICE_STATE_SETUP_FAILED &&
           (status.setup_errno == EMFILE || status.setup_errno == ENFILE);
}

int CSearchDeviceClient::NextCommandPort(std::set<int>& used) {
    // A port that a freed worker gave back comes first, so that addresses that come and go
    // keep reusing the same few ports.
    for (int port = SearchProtocol::kFirstCommandPort; port < m_nPort;
         port += SearchProtocol::kCommandPortStep) {
        if (used.insert(port).second)
            return port;
    }
    // A worker may move up by its retries: its whole range must be a port.
    if (m_nPort > 65535 - SearchProtocol::kMaxPortRetries) {
        if (!m_bReportedNoPort)
            SearchDeviceShowLog::io_printf(
                "Search Client : No Port Left For Another Local IP, %d Workers  ",
                static_cast<int>(used.size()));
        m_bReportedNoPort = true;
        return -1;
    }
    const int port = m_nPort;
    m_nPort += SearchProtocol::kCommandPortStep;
    used.insert(port);
    return port;
}

void CSearchDeviceClient::RetireWorkers(const std::vector<CSearchDeviceThread*>& workers) {
    for (CSearchDeviceThread* worker : workers) {
        worker->ExitSearchThread();
        delete worker;
    }
}

void CSearchDeviceClient::RemoveGoneWorkers(const std::vector<std::string>& ips) {
    const std::unordered_set<std::string> present(ips.begin(), ips.end());
    std::vector<CSearchDeviceThread*> gone;
    std::vector<std::string> goneIPs;
    {
        boost::lock_guard<boost::mutex> lock(m_WorkersMutex);
        for (auto it = m_vSearchDeviceThread.begin(); it != m_vSearchDeviceThread.end();) {
            if (it->strLocalIP.empty() || present.count(it->strLocalIP) != 0) {
                ++it;
                continue;
            }
            goneIPs.push_back(it->strLocalIP);
            gone.push_back(it->pSearchThread);
            it = m_vSearchDeviceThread.erase(it);
        }
    }
    for (const std::string& ip : goneIPs)
        SearchDeviceShowLog::io_printf("Search Client : Local IP Gone, IP = %s  ", ip.c_str());
    // Out of the registry first: nothing else finds them while they stop.
    RetireWorkers(gone);
}

void CSearchDeviceClient::RenewFailedWorkers() {
    long left = -1; // counted when the first failed worker comes
    for (std::size_t i = 0; i < m_vSearchDeviceThread.size(); ++i) {
        CSearchDeviceThread* old = m_vSearchDeviceThread[i].pSearchThread;
        searchdevice_worker_status status;
        old->GetStatus(status);
        if (status.state != SEARCHDEVICE_STATE_SETUP_FAILED &&
            status.state != SEARCHDEVICE_STATE_RECEIVE_ENDED)
            continue;
        if (left < 0)
            left = DescriptorsLeft();
        // The broadcast and the group worker may use the reserve; a per-interface worker
        // leaves it to the rest of the process.
        const long reserve = status.kind == SEARCHDEVICE_WORKER_INTERFACE ? kDescriptorReserve : 0;
        if (status.state == SEARCHDEVICE_STATE_SETUP_FAILED && left <= reserve)
            continue;
        CSearchDeviceThread* fresh = MakeWorker(status.kind);
        if (fresh == nullptr)
            continue;
        {
            // The target sweep sends through the broadcast and the group worker: it waits
            // while one of them is replaced.
            boost::lock_guard<boost::mutex> sending(m_TargetSendMutex);
            // Stopped first: a worker whose receive ended still holds its port.
            old->ExitSearchThread();
            fresh->InheritCounters(*old);
            SetUpWorker(fresh, m_vSearchDeviceThread[i].strLocalIP, status.requested_port);
            boost::lock_guard<boost::mutex> lock(m_WorkersMutex);
            m_vSearchDeviceThread[i].pSearchThread = fresh;
        }
        delete old;
        if (OutOfDescriptors(fresh))
            break; // the rest waits for the next round
        if (status.state == SEARCHDEVICE_STATE_SETUP_FAILED)
            --left;
    }
}

long CSearchDeviceClient::DescriptorsLeft() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<long>::max();
    DIR* open = ::opendir("/proc/self/fd");
    if (open == nullptr)
        return 0; // none left even for this
    long count = 0;
    while (const dirent* entry = ::readdir(open))
        count += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(open);
    // The directory's own descriptor was counted; it is closed now.
    return static_cast<long>(limit.rlim_cur) - (count - 1);
}

void CSearchDeviceClient::InitSearchDeviceCommandThread() {
    std::vector<std::string> ips;
    GetCurrentDeviceLocalIP(ips);
    // A listing that failed says nothing about which addresses went away.
    if (m_bLocalIPListed)
        RemoveGoneWorkers(ips);

    std::unordered_set<std::string> known;
    std::set<int> used;
    for (const IPANDSEARCHTHREAD& e : m_vSearchDeviceThread) {
        if (e.strLocalIP.empty())
            continue;
        known.insert(e.strLocalIP);
        used.insert(e.pSearchThread->RequestedPort());
    }
    long left = -1; // counted when the first new address comes
    std::size_t waiting = 0;
    // The addresses left without a worker this round, and why (for the host to say).
    std::vector<Unsearched> unsearched;
    int stopped = 0; // the errno that left the rest of the addresses without a worker
    for (const std::string& ip : ips) {
        if (!known.insert(ip).second)
            continue;
        if (stopped != 0) {
            unsearched.push_back({ip, stopped});
            continue;
        }
        if (left < 0)
            left = DescriptorsLeft();
        // Each worker takes one descriptor; the reserve stays with the rest of the process.
        if (waiting > 0 || left <= kDescriptorReserve) {
            ++waiting;
            unsearched.push_back({ip, EMFILE});
            continue;
        }
        const int port = NextCommandPort(used);
        if (port < 0) {
            stopped = EADDRINUSE;
            unsearched.push_back({ip, stopped});
            continue;
        }
        CSearchDeviceThread* worker = MakeWorker(SEARCHDEVICE_WORKER_INTERFACE);
        if (worker == nullptr) {
            stopped = ENOMEM;
            unsearched.push_back({ip, stopped});
            continue;
        }
        SetUpWorker(worker, ip, port);
        IPANDSEARCHTHREAD entry;
        entry.setvalue(ip, worker);
        AddWorker(entry);
        --left;
        // Out of descriptors all the same (the host took them): the others wait.
        if (OutOfDescriptors(worker))
            ++waiting;
    }
    {
        boost::lock_guard<boost::mutex> lock(m_WorkersMutex);
        m_vUnsearched.swap(unsearched);
    }
    if (waiting == 0) {
        m_bReportedNoDescriptors = false;
        return;
    }
    // Said once while it lasts, not for every address: the workers there are go on, and the
    // addresses left over get theirs at a later probe round, when descriptors are free.
    if (!m_bReportedNoDescriptors)
        SearchDeviceShowLog::io_printf(
            "Search Client : Out Of File Descriptors, %d Local IPs Wait For The Next Probe  ",
            static_cast<int>(waiting));
    m_bReportedNoDescriptors = true;
}

void CSearchDeviceClient::GetCurrentDeviceLocalIP(std::vector<std::string>& ips) {
    ips.clear();
    m_bLocalIPListed = false;
    try {
        SearchDeviceShowLog::io_printf("Get Current Local IP Info ");
        for (std::string& ip : m_pListLocalAddresses()) {
            ips.push_back(ip);
            SearchDeviceShowLog::io_printf("Get Current Local IP, IP = %s  ", ips.back().c_str());
        }
        m_bLocalIPListed = true;
    } catch (const std::exception& e) {
        SearchDeviceShowLog::io_printf("Add To Mulitcast Group Error : %s   ", e.what());
    }
}

std::vector<std::string> CSearchDeviceClient::ListInterfaceAddresses() {
    std::vector<std::string> ips;
    for (const LocalInterface& i : ListInterfaces())
        ips.insert(ips.end(), i.addresses.begin(), i.addresses.end());
    return ips;
}

std::vector<LocalInterface> CSearchDeviceClient::ListInterfaces() {
    std::vector<LocalIpv4::Address> addresses;
    if (!LocalIpv4::Read(addresses))
        throw std::system_error(errno, std::generic_category(), "getifaddrs");

    std::vector<LocalInterface> interfaces;
    for (const LocalIpv4::Address& a : addresses) {
        if (!(a.flags & IFF_UP) || (a.flags & IFF_LOOPBACK))
            continue;
        // An address label ("eth0:1") belongs to its interface ("eth0").
        const std::string& name = a.device;
        if (!m_vInterfaceNames.empty() &&
            std::find(m_vInterfaceNames.begin(), m_vInterfaceNames.end(), name) ==
                m_vInterfaceNames.end() &&
            std::find(m_vInterfaceNames.begin(), m_vInterfaceNames.end(), a.label) ==
                m_vInterfaceNames.end())
            continue;
        const std::string text = a.Text();
        if (text.empty())
            continue;
        auto known = std::find_if(interfaces.begin(), interfaces.end(),
                                  [&name](const LocalInterface& i) { return i.name == name; });
        if (known == interfaces.end()) {
            LocalInterface fresh;
            fresh.name = name;
            fresh.index = ::if_nametoindex(name.c_str());
            fresh.flags = a.flags;
            interfaces.push_back(fresh);
            known = interfaces.end() - 1;
        }
        known->addresses.push_back(text);
    }
    return interfaces;
}

void CSearchDeviceClient::SetInterfaceNames(const std::vector<std::string>& names) {
    m_vInterfaceNames = names;
}

bool CSearchDeviceClient::FollowsInterfaces() {
    return m_bMulitIP || !m_vInterfaceNames.empty();
}

const std::vector<LocalInterface>& CSearchDeviceClient::FollowInterfaces() {
    try {
        m_vInterfaces = m_pListInterfaces();
    } catch (const std::exception& e) {
        // The last listing stays: a failed look-up says nothing about what went away.
        SearchDeviceShowLog::io_printf("Search Client : Interface List Error : %s  ", e.what());
    }
    const bool onlyNamed = !m_vInterfaceNames.empty();
    std::unordered_map<std::string, const std::string*> nameOf;
    for (const LocalInterface& i : m_vInterfaces)
        for (const std::string& address : i.addresses)
            nameOf.emplace(address, &i.name);
    for (const IPANDSEARCHTHREAD& entry : m_vSearchDeviceThread) {
        entry.pSearchThread->FollowInterfaces(m_vInterfaces, onlyNamed);
        if (entry.strLocalIP.empty())
            continue;
        // The per-interface worker's interface, for its status.
        const auto name = nameOf.find(entry.strLocalIP);
        if (name != nameOf.end())
            entry.pSearchThread->SetInterfaceName(*name->second);
    }
    return m_vInterfaces;
}

int CSearchDeviceClient::SendMessageToDevice(dhcppacket& packet) {
    // The spaced retry sends from its own thread: never while the workers change or probe.
    boost::lock_guard<boost::mutex> round(m_RoundMutex);
    // A stopped library makes no new workers and starts no sweep; its stopped workers' sends
    // fail as they always did.
    if (!m_bExited)
        CSearchDeviceSenders::Refresh();
    if (m_bMulitIP && !m_bExited)
        InitSearchDeviceCommandThread();
    // Workers whose set-up failed or whose receive ended are set up again.
    if (!m_bExited)
        RenewFailedWorkers();
    // Interfaces that came or went since the last probe: the group joined or left on them, the
    // broadcast probe sent out of each of them.
    if (FollowsInterfaces() && !m_bExited)
        FollowInterfaces();

    const bool spaced = CSearchDeviceRetry::Enabled() && !m_bExited;
    std::vector<CSearchDeviceRetry::Searched> searched;
    for (const IPANDSEARCHTHREAD& entry : m_vSearchDeviceThread) {
        CSearchDeviceThread* worker = entry.pSearchThread;
        worker->ClearOldDeviceInfo();
        if (!spaced) {
            worker->SendSearchCommandToDevice(packet);
            continue;
        }
        const int kind = worker->WorkerKind();
        // Spaced: the group worker's search waits for the retry wherever per-interface
        // workers search.
        if (kind == SEARCHDEVICE_WORKER_MULTICAST && HasRunningCommandWorker())
            continue;
        worker->SendSearchCommandToDevice(packet);
        if (kind == SEARCHDEVICE_WORKER_MULTICAST || kind == SEARCHDEVICE_WORKER_INTERFACE)
            searched.push_back(SearchedBy(entry));
    }
    if (spaced)
        CSearchDeviceRetry::StartRound(searched);
    // The unicast targets, paced on their own thread, after the local probes.
    if (!m_bExited)
        CSearchDeviceTargets::StartRound(packet);
    return 0;
}

bool CSearchDeviceClient::HasRunningCommandWorker() {
    for (const IPANDSEARCHTHREAD& entry : m_vSearchDeviceThread) {
        if (entry.pSearchThread->WorkerKind() != SEARCHDEVICE_WORKER_INTERFACE)
            continue;
        searchdevice_worker_status status;
        entry.pSearchThread->GetStatus(status);
        if (status.state == SEARCHDEVICE_STATE_RUNNING)
            return true;
    }
    return false;
}

CSearchDeviceRetry::Searched CSearchDeviceClient::SearchedBy(const IPANDSEARCHTHREAD& entry) {
    CSearchDeviceRetry::Searched s;
    s.worker = entry.pSearchThread;
    s.kind = entry.pSearchThread->WorkerKind();
    searchdevice_worker_status status;
    entry.pSearchThread->GetStatus(status);
    s.port = status.port;
    s.localIP = entry.strLocalIP;
    for (const LocalInterface& i : m_vInterfaces)
        if (std::find(i.addresses.begin(), i.addresses.end(), s.localIP) != i.addresses.end())
            s.interfaceIndex = i.index;
    return s;
}

void CSearchDeviceClient::ExitSocketThread() {
    // The sweep and the retry first: they send through the workers that are stopped next.
    CSearchDeviceTargets::Stop();
    CSearchDeviceRetry::Stop();
    m_bExited = true;
    for (const IPANDSEARCHTHREAD& entry : m_vSearchDeviceThread)
        entry.pSearchThread->ExitSearchThread();
}

void CSearchDeviceClient::SetResultCallback(SearchDeviceCallBack callback) {
    call_backup = callback;
}

void CSearchDeviceClient::HandleDeviceMessage(void* info, int /*length*/, int port) {
    SearchDeviceShowLog::io_printf("Handle %d : Search %d Thread Find Device and wait for mutex  ",
                                   port, port);
    SearchDeviceCommon::LockSpinning(m_SearchMutex);
    boost::lock_guard<boost::mutex> lock(m_SearchMutex, boost::adopt_lock);
    SearchDeviceShowLog::io_printf("Handle %d : Search %d Thread Find Device have Mutex  ", port,
                                   port);

    // The callback gets a private copy; the worker goes on with its own buffers.
    deviceinfo copy;
    std::memcpy(&copy, info, sizeof copy);
    char id[SearchDeviceShowLog::kEscapedSlotSize];
    char ip[SearchDeviceShowLog::kEscapedSlotSize];
    SearchDeviceShowLog::io_printf(
        "Handle %d : Search %d Thread Find Device ID : %s, IP : %s  ", port, port,
        SearchDeviceShowLog::io_log_escape(copy.id, sizeof copy.id, id, sizeof id),
        SearchDeviceShowLog::io_log_escape(copy.ip, sizeof copy.ip, ip, sizeof ip));
    CSearchDeviceRetry::NoteRecord(port, copy.type);
    if (call_backup) {
        CallbackScope scope(port);
        call_backup(&copy, port);
    }
    SearchDeviceShowLog::io_printf("Handle %d : Search %d Thread Find Device Success Handle  ",
                                   port, port);
}

void CSearchDeviceClient::NoteDatagramOrigin(const sockaddr_in& sender, std::uint32_t localAddress,
                                             int interfaceIndex, int protocol, bool onSubnet) {
    t_origin.sender = sender.sin_addr;
    t_origin.onSubnet = onSubnet;
    t_origin.local = localAddress;
    t_origin.interfaceIndex = interfaceIndex;
    t_origin.protocol = protocol;
    t_origin.locationPort = 0;
}

void CSearchDeviceClient::NoteLocationPort(int port) {
    t_origin.locationPort = port;
}

bool CSearchDeviceClient::InsideCallback() {
    return t_origin.inCallback;
}

bool CSearchDeviceClient::CurrentRecordOrigin(searchdevice_origin& origin) {
    if (!t_origin.inCallback)
        return false;
    searchdevice_origin out;
    std::memset(&out, 0, sizeof out);
    AddressText(t_origin.sender.s_addr, out.sender);
    AddressText(t_origin.local, out.local_ip);
    // The name is looked up only when asked for, not for every datagram.
    char name[IF_NAMESIZE] = {};
    if (t_origin.interfaceIndex > 0) {
        t_interfaceNames.Lookup(t_origin.interfaceIndex, name);
        std::memcpy(out.interface_name, name, strnlen(name, sizeof out.interface_name - 1));
    }
    out.interface_index = t_origin.interfaceIndex;
    out.port = t_origin.port;
    out.protocol = t_origin.protocol;
    out.flags = t_origin.onSubnet ? SEARCHDEVICE_ORIGIN_ON_SUBNET : 0;
    out.location_port = static_cast<uint16_t>(t_origin.locationPort);
    origin = out;
    return true;
}

int CSearchDeviceClient::GetWorkerStatus(searchdevice_worker_status* out, int max) {
    boost::lock_guard<boost::mutex> lock(m_WorkersMutex);
    const int count = static_cast<int>(m_vSearchDeviceThread.size());
    for (int i = 0; i < count && i < max && out != nullptr; ++i)
        m_vSearchDeviceThread[static_cast<std::size_t>(i)].pSearchThread->GetStatus(out[i]);
    return count;
}

int CSearchDeviceClient::GetUnsearched(searchdevice_unsearched* out, int max) {
    boost::lock_guard<boost::mutex> lock(m_WorkersMutex);
    const int count = static_cast<int>(m_vUnsearched.size());
    for (int i = 0; i < count && i < max && out != nullptr; ++i) {
        const Unsearched& u = m_vUnsearched[static_cast<std::size_t>(i)];
        searchdevice_unsearched entry;
        std::memset(&entry, 0, sizeof entry);
        u.ip.copy(entry.local_ip, sizeof entry.local_ip - 1);
        for (const LocalInterface& li : m_vInterfaces)
            if (std::find(li.addresses.begin(), li.addresses.end(), u.ip) != li.addresses.end())
                li.name.copy(entry.interface_name, sizeof entry.interface_name - 1);
        entry.reason_errno = u.error;
        const char* why = u.error == EMFILE       ? "out of file descriptors"
                          : u.error == EADDRINUSE ? "no free port left"
                                                  : std::strerror(u.error);
        std::strncpy(entry.reason, why, sizeof entry.reason - 1);
        out[i] = entry;
    }
    return count;
}
