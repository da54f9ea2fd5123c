// SearchDeviceClient.cpp - worker registry, probe fan-out and the record hand-off.
#include "SearchDeviceClient.h"

#include "SearchDeviceBroadcastThread.h"
#include "SearchDeviceMultiCommandThread.h"
#include "SearchDeviceMulticastThread.h"
#include "SearchProtocol.h"
#include "ShowLog.h"

#include <boost/thread/lock_guard.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

std::vector<IPANDSEARCHTHREAD> CSearchDeviceClient::m_vSearchDeviceThread;
bool CSearchDeviceClient::m_bMulitIP = false;
int CSearchDeviceClient::m_nPort = SearchProtocol::kFirstCommandPort;
SearchDeviceCallBack CSearchDeviceClient::call_backup = nullptr;
boost::mutex CSearchDeviceClient::m_SearchMutex;
boost::mutex CSearchDeviceClient::m_WorkersMutex;

namespace {

// Where the datagram a receive thread is parsing came from, and whether a callback with a
// record from it is running on this thread right now.
struct DatagramOrigin {
    in_addr sender{};
    std::uint32_t local = 0;
    int interfaceIndex = 0;
    int protocol = 0;
    int port = 0;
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
    InitSearchDeviceThread(bMultiIP);
    return 0;
}

void CSearchDeviceClient::InitSearchDeviceThread(bool bMultiIP) {
    IPANDSEARCHTHREAD entry;
    const bool following = FollowsInterfaces();
    if (following) {
        try {
            m_vInterfaces = m_pListInterfaces();
        } catch (const std::exception& e) {
            SearchDeviceShowLog::io_printf("Search Client : Interface List Error : %s  ", e.what());
        }
    }
    const bool onlyNamed = !m_vInterfaceNames.empty();

    CSearchDeviceThread* broadcast = new CSearchDeviceBroadcastThread();
    if (following)
        broadcast->FollowInterfaces(m_vInterfaces, onlyNamed);
    broadcast->InitSearchThread(nullptr, SearchProtocol::kBroadcastLocalPort, false);
    entry.setvalue(std::string(), broadcast);
    AddWorker(entry);

    // Alone, the group worker moves to a free port rather than give up; beside per-interface
    // workers, which carry the searches, it keeps 1900 or nothing.
    CSearchDeviceThread* multicast = new CSearchDeviceMulticastThread();
    // Before its set-up, so that the group is joined on every interface from the start.
    if (following)
        multicast->FollowInterfaces(m_vInterfaces, onlyNamed);
    multicast->InitSearchThread(nullptr, SearchProtocol::kMulticastPort, !bMultiIP);
    entry.setvalue(std::string(), multicast);
    AddWorker(entry);

    if (bMultiIP)
        InitSearchDeviceCommandThread();
    if (following)
        FollowInterfaces();
}

void CSearchDeviceClient::InitSearchDeviceCommandThread() {
    std::vector<std::string> ips;
    GetCurrentDeviceLocalIP(ips);

    for (const std::string& ip : ips) {
        const bool known =
            std::any_of(m_vSearchDeviceThread.begin(), m_vSearchDeviceThread.end(),
                        [&ip](const IPANDSEARCHTHREAD& e) { return e.strLocalIP == ip; });
        if (known)
            continue;

        CSearchDeviceThread* worker = new CSearchDeviceMultiCommandThead();
        worker->InitSearchThread(ip.c_str(), m_nPort, true);
        IPANDSEARCHTHREAD entry;
        entry.setvalue(ip, worker);
        AddWorker(entry);
        m_nPort += SearchProtocol::kCommandPortStep;
    }
}

void CSearchDeviceClient::GetCurrentDeviceLocalIP(std::vector<std::string>& ips) {
    ips.clear();
    try {
        SearchDeviceShowLog::io_printf("Get Current Local IP Info ");
        for (std::string& ip : m_pListLocalAddresses()) {
            ips.push_back(ip);
            SearchDeviceShowLog::io_printf("Get Current Local IP, IP = %s  ", ips.back().c_str());
        }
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

namespace {

// An address label ("eth0:1") belongs to its interface ("eth0").
std::string InterfaceOfLabel(const char* label) {
    const char* colon = std::strchr(label, ':');
    return colon != nullptr ? std::string(label, static_cast<std::size_t>(colon - label))
                            : std::string(label);
}

} // namespace

std::vector<LocalInterface> CSearchDeviceClient::ListInterfaces() {
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        throw std::system_error(errno, std::generic_category(), "getifaddrs");
    // Frees the list on every way out, also when push_back throws.
    std::unique_ptr<struct ifaddrs, void (*)(struct ifaddrs*)> owner(list, &::freeifaddrs);

    std::vector<LocalInterface> interfaces;
    for (const struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK))
            continue;
        const std::string name = InterfaceOfLabel(ifa->ifa_name);
        if (!m_vInterfaceNames.empty() &&
            std::find(m_vInterfaceNames.begin(), m_vInterfaceNames.end(), name) ==
                m_vInterfaceNames.end() &&
            std::find(m_vInterfaceNames.begin(), m_vInterfaceNames.end(), ifa->ifa_name) ==
                m_vInterfaceNames.end())
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(ifa->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr)
            continue;
        auto known = std::find_if(interfaces.begin(), interfaces.end(),
                                  [&name](const LocalInterface& i) { return i.name == name; });
        if (known == interfaces.end()) {
            LocalInterface fresh;
            fresh.name = name;
            fresh.index = ::if_nametoindex(name.c_str());
            fresh.flags = ifa->ifa_flags;
            interfaces.push_back(fresh);
            known = interfaces.end() - 1;
        }
        known->addresses.emplace_back(text);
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
    for (const IPANDSEARCHTHREAD& entry : m_vSearchDeviceThread) {
        entry.pSearchThread->FollowInterfaces(m_vInterfaces, onlyNamed);
        if (entry.strLocalIP.empty())
            continue;
        // The per-interface worker's interface, for its status.
        for (const LocalInterface& i : m_vInterfaces)
            if (std::find(i.addresses.begin(), i.addresses.end(), entry.strLocalIP) !=
                i.addresses.end())
                entry.pSearchThread->SetInterfaceName(i.name);
    }
    return m_vInterfaces;
}

int CSearchDeviceClient::SendMessageToDevice(dhcppacket& packet) {
    if (m_bMulitIP)
        InitSearchDeviceCommandThread();
    // Interfaces that came or went since the last probe: the group joined or left on them, the
    // broadcast probe sent out of each of them.
    if (FollowsInterfaces())
        FollowInterfaces();

    for (const IPANDSEARCHTHREAD& entry : m_vSearchDeviceThread) {
        entry.pSearchThread->ClearOldDeviceInfo();
        entry.pSearchThread->SendSearchCommandToDevice(packet);
    }
    return 0;
}

void CSearchDeviceClient::ExitSocketThread() {
    for (const IPANDSEARCHTHREAD& entry : m_vSearchDeviceThread)
        entry.pSearchThread->ExitSearchThread();
}

void CSearchDeviceClient::SetResultCallback(SearchDeviceCallBack callback) {
    call_backup = callback;
}

void CSearchDeviceClient::HandleDeviceMessage(void* info, int /*length*/, int port) {
    SearchDeviceShowLog::io_printf("Handle %d : Search %d Thread Find Device and wait for mutex  ",
                                   port, port);
    boost::lock_guard<boost::mutex> lock(m_SearchMutex);
    SearchDeviceShowLog::io_printf("Handle %d : Search %d Thread Find Device have Mutex  ", port,
                                   port);

    // The callback gets a private copy; the worker goes on with its own buffers.
    deviceinfo copy;
    std::memcpy(&copy, info, sizeof copy);
    SearchDeviceShowLog::io_printf(
        "Handle %d : Search %d Thread Find Device ID : %.32s, IP : %.32s  ", port, port, copy.id,
        copy.ip);
    if (call_backup) {
        CallbackScope scope(port);
        call_backup(&copy, port);
    }
    SearchDeviceShowLog::io_printf("Handle %d : Search %d Thread Find Device Success Handle  ",
                                   port, port);
}

void CSearchDeviceClient::NoteDatagramOrigin(const sockaddr_in& sender, std::uint32_t localAddress,
                                             int interfaceIndex, int protocol) {
    t_origin.sender = sender.sin_addr;
    t_origin.local = localAddress;
    t_origin.interfaceIndex = interfaceIndex;
    t_origin.protocol = protocol;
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
    if (t_origin.interfaceIndex > 0 &&
        ::if_indextoname(static_cast<unsigned>(t_origin.interfaceIndex), name) != nullptr)
        std::memcpy(out.interface_name, name, strnlen(name, sizeof out.interface_name - 1));
    out.interface_index = t_origin.interfaceIndex;
    out.port = t_origin.port;
    out.protocol = t_origin.protocol;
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
