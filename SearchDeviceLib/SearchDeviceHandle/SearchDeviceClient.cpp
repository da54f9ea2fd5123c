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

CSearchDeviceClient::LocalAddressLister CSearchDeviceClient::m_pListLocalAddresses =
    &CSearchDeviceClient::ListInterfaceAddresses;

int CSearchDeviceClient::InitSocketThread(SearchDeviceCallBack callback, bool bMultiIP) {
    SetResultCallback(callback);
    m_bMulitIP = bMultiIP;
    InitSearchDeviceThread(bMultiIP);
    return 0;
}

void CSearchDeviceClient::InitSearchDeviceThread(bool bMultiIP) {
    IPANDSEARCHTHREAD entry;

    CSearchDeviceThread* broadcast = new CSearchDeviceBroadcastThread();
    broadcast->InitSearchThread(nullptr, SearchProtocol::kBroadcastLocalPort, false);
    entry.setvalue(std::string(), broadcast);
    m_vSearchDeviceThread.push_back(entry);

    // Alone, the group worker moves to a free port rather than give up; beside per-interface
    // workers, which carry the searches, it keeps 1900 or nothing.
    CSearchDeviceThread* multicast = new CSearchDeviceMulticastThread();
    multicast->InitSearchThread(nullptr, SearchProtocol::kMulticastPort, !bMultiIP);
    entry.setvalue(std::string(), multicast);
    m_vSearchDeviceThread.push_back(entry);

    if (bMultiIP)
        InitSearchDeviceCommandThread();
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
        m_vSearchDeviceThread.push_back(entry);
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
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        throw std::system_error(errno, std::generic_category(), "getifaddrs");
    // Frees the list on every way out, also when push_back throws.
    std::unique_ptr<struct ifaddrs, void (*)(struct ifaddrs*)> owner(list, &::freeifaddrs);

    std::vector<std::string> ips;
    for (const struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(ifa->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr)
            continue;
        ips.emplace_back(text);
    }
    return ips;
}

int CSearchDeviceClient::SendMessageToDevice(dhcppacket& packet) {
    if (m_bMulitIP)
        InitSearchDeviceCommandThread();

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
    char id[SearchDeviceShowLog::kEscapedSlotSize];
    char ip[SearchDeviceShowLog::kEscapedSlotSize];
    SearchDeviceShowLog::io_printf(
        "Handle %d : Search %d Thread Find Device ID : %s, IP : %s  ", port, port,
        SearchDeviceShowLog::io_log_escape(copy.id, sizeof copy.id, id, sizeof id),
        SearchDeviceShowLog::io_log_escape(copy.ip, sizeof copy.ip, ip, sizeof ip));
    if (call_backup)
        call_backup(&copy, port);
    SearchDeviceShowLog::io_printf("Handle %d : Search %d Thread Find Device Success Handle  ",
                                   port, port);
}
