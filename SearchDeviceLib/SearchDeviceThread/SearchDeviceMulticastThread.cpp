// SearchDeviceMulticastThread.cpp - the group worker: joins 239.143.255.250, listens on 1900,
// sends the M-SEARCH request and hands on the ZEPH answers and announcements it parses.
#include "SearchDeviceMulticastThread.h"

#include "SearchDeviceClient.h"
#include "SearchProtocol.h"
#include "ShowLog.h"
#include "SsdpParser.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

using boost::asio::ip::udp;

void CSearchDeviceMulticastThread::ApplySocketOptions() {
    // A new socket has no memberships yet.
    m_mapJoined.clear();
    m_bDefaultJoined = false;
    // The membership is taken on the unbound socket; a failed join is logged and set-up goes
    // on, so the worker still receives what is sent to its port. Limited to named interfaces,
    // the system's choice of interface is not asked for.
    if (!(m_bFollowing && m_bOnlyNamed))
        AlterMulticastGroupInfo(true);
}

void CSearchDeviceMulticastThread::AfterBind() {
    if (m_bFollowing)
        JoinOnInterfaces();
}

void CSearchDeviceMulticastThread::FollowInterfaces(const std::vector<LocalInterface>& interfaces,
                                                    bool onlyThese) {
    m_vInterfaces = interfaces;
    m_bFollowing = true;
    m_bOnlyNamed = onlyThese;
    if (udpSocket.is_open())
        JoinOnInterfaces();
}

void CSearchDeviceMulticastThread::JoinOnInterfaces() {
    const int fd = udpSocket.native_handle();
    ip_mreqn request{};
    ::inet_pton(AF_INET, SearchProtocol::kMulticastGroup, &request.imr_multiaddr);

    // Gone (or no longer multicast): left, unless it is the system's own membership, which
    // the kernel drops with its interface.
    for (auto it = m_mapJoined.begin(); it != m_mapJoined.end();) {
        bool present = false;
        for (const LocalInterface& i : m_vInterfaces)
            present = present || (i.index == it->first && (i.flags & IFF_MULTICAST) != 0);
        if (present || it->second.systems) {
            ++it;
            continue;
        }
        request.imr_ifindex = static_cast<int>(it->first);
        // An interface that has gone took the membership with it: the leave then fails.
        (void)::setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request);
        SearchDeviceShowLog::io_printf(
            "SendThread %d : Leave To Multicast Group Info, Interface : %s  ", nPort,
            it->second.name.c_str());
        it = m_mapJoined.erase(it);
    }

    for (const LocalInterface& i : m_vInterfaces) {
        if ((i.flags & IFF_MULTICAST) == 0 || m_mapJoined.count(i.index) != 0)
            continue;
        request.imr_ifindex = static_cast<int>(i.index);
        const bool joined =
            ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
        const int error = joined ? 0 : errno;
        if (joined || error == EADDRINUSE) {
            // EADDRINUSE: the system's choice already joined on this one.
            m_mapJoined[i.index] = Membership{i.name, !joined};
            CountGroupJoin(true, 0);
            SearchDeviceShowLog::io_printf(
                "SendThread %d : Add To Multicast Group Info, Interface : %s  ", nPort,
                i.name.c_str());
            continue;
        }
        CountGroupJoin(false, error);
        SearchDeviceShowLog::io_printf(
            "SendThread %d : Add To Multicast Group Error, Interface : %s : %s  ", nPort,
            i.name.c_str(), std::strerror(error));
    }

    bool systemsAmongThem = false;
    for (const auto& joined : m_mapJoined)
        systemsAmongThem = systemsAmongThem || joined.second.systems;
    SetGroupsJoined(static_cast<int>(m_mapJoined.size()) +
                    (m_bDefaultJoined && !systemsAmongThem ? 1 : 0));
}

void CSearchDeviceMulticastThread::OnSetUpFailed() {
    // Out of descriptors or memory, every following port would fail alike: no retry, the next
    // probe round tries again.
    if (bRetryNextPort && !IsResourceError(LastSetUpErrno()))
        HandleInitSearchThreadError();
}

void CSearchDeviceMulticastThread::AlterMulticastGroupInfo(bool join) {
    try {
        const boost::asio::ip::address group =
            boost::asio::ip::address::from_string(SearchProtocol::kMulticastGroup);
        if (join) {
            try {
                udpSocket.set_option(boost::asio::ip::multicast::join_group(group));
            } catch (const std::exception& e) {
                CountGroupJoin(false, ErrnoOfException(e));
                throw;
            }
            CountGroupJoin(true, 0);
            m_bDefaultJoined = true;
            SearchDeviceShowLog::io_printf("SendThread %d : Add To Multicast Group Info ", nPort);
        } else {
            udpSocket.set_option(boost::asio::ip::multicast::leave_group(group));
            SetGroupsJoined(0);
            m_bDefaultJoined = false;
            SearchDeviceShowLog::io_printf("SendThread %d : Leave To Multicast Group Info ", nPort);
        }
    } catch (const std::exception& e) {
        SearchDeviceShowLog::io_printf(
            "SendThread %d : Alter Device Mulitcast Group Error : %s  \r\n", nPort, e.what());
    }
}

void CSearchDeviceMulticastThread::HandleInitSearchThreadError() {
    SearchDeviceShowLog::io_printf(
        "SendThread %d : Handle Create Search Device Work Thread Error  ", nPort);
    // testCount counts over the worker's whole life: at most 20 moves, ever; and never past
    // the last port there is.
    if (testCount >= SearchProtocol::kMaxPortRetries || nPort >= 65535)
        return;
    ++testCount;
    ++nPort;
    SearchDeviceShowLog::io_printf(
        "SendThread %d : Test Create Search Device Work Thread, testCount = %d, port = %d  ", nPort,
        testCount, nPort);
    InitSearchThread();
}

void CSearchDeviceMulticastThread::ExitSearchThread() {
    AlterMulticastGroupInfo(false);
    // Then the base's stop: the flag, the socket shut down and closed, the exit line.
    CSearchDeviceThread::ExitSearchThread();
}

int CSearchDeviceMulticastThread::SendSearchCommandToDevice(dhcppacket& /*packet*/) {
    SearchDeviceShowLog::io_printf("SendThread %d : Send Search Device Command  ", nPort);
    if (m_bFollowing && m_bOnlyNamed) {
        // Nothing may leave by an interface that was not named: one request out of each.
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(SearchProtocol::kMulticastPort);
        ::inet_pton(AF_INET, SearchProtocol::kMulticastGroup, &to.sin_addr);
        for (const LocalInterface& i : m_vInterfaces) {
            if ((i.flags & IFF_MULTICAST) == 0 || i.addresses.empty())
                continue;
            const int error = SendOnInterface(SearchProtocol::upnp_searchfmt,
                                              SearchProtocol::kSearchRequestLength, to, i.index,
                                              i.addresses.front());
            if (error == 0) {
                CountSend();
                continue;
            }
            CountSendFailure(error);
            const std::string text = std::string(std::strerror(error)) + " (" + i.name + ")";
            SearchDeviceShowLog::io_printf("SendThread %d : Send Search Device Error : %s   ",
                                           nPort, text.c_str());
        }
        return 0;
    }
    try {
        const udp::endpoint group(
            boost::asio::ip::address::from_string(SearchProtocol::kMulticastGroup),
            SearchProtocol::kMulticastPort);
        udpSocket.send_to(boost::asio::buffer(SearchProtocol::upnp_searchfmt,
                                              SearchProtocol::kSearchRequestLength),
                          group);
        CountSend();
    } catch (const std::exception& e) {
        CountSendFailure(e);
        SearchDeviceShowLog::io_printf("SendThread %d : Send Search Device Error : %s   ", nPort,
                                       e.what());
    }
    return 0;
}

void CSearchDeviceMulticastThread::HandleReceiveInfo(char* data, int length, std::string& sender) {
    SearchDeviceShowLog::io_printf("SendThread %d : Handle Mulitcast Recive Information  ", nPort);

    // The receive loop guarantees a zero byte after the data, so the text is bounded by it; the
    // length is the buffer's limit as well.
    deviceinfo record;
    const std::size_t limit = length > 0 ? static_cast<std::size_t>(length) : 0;
    int locationPort = 0;
    switch (DiscoveryParser::ClassifySsdpHttpMessage(data, limit, sender.c_str(), record,
                                                     &locationPort)) {
    case DiscoveryParser::SsdpResult::NotDevice:
        CountDrop(Drop::NotDevice);
        return;
    case DiscoveryParser::SsdpResult::Malformed:
        CountDrop(Drop::Malformed);
        return;
    case DiscoveryParser::SsdpResult::Record:
        break;
    }
    // Where its web page is: Open with offers http:// with this port.
    CSearchDeviceClient::NoteLocationPort(locationPort);

    // A duplicate clears the memory, so a run of identical messages goes on alternately; a new
    // record replaces it. Both happen in one step under the lock that ClearOldDeviceInfo takes,
    // so they cannot interleave with the clear before a search.
    const bool duplicate = !ReplaceOldDeviceInfo(record, true);

    if (duplicate) {
        CountDrop(Drop::Duplicate);
        SearchDeviceShowLog::io_printf(
            "SendThread %d : Handle Mulitcast Recive Information Fail : Old Device, type = %d ",
            nPort, record.type);
        return;
    }
    SearchDeviceShowLog::io_printf(
        "SendThread %d : Handle Mulitcast Recive Information Success, type = %d ", nPort,
        record.type);
    CountHandedOn();
    CSearchDeviceClient::HandleDeviceMessage(&record, static_cast<int>(sizeof record), nPort);
}

int CSearchDeviceMulticastThread::WorkerKind() const {
    return SEARCHDEVICE_WORKER_MULTICAST;
}

int CSearchDeviceMulticastThread::RecordProtocol() const {
    return SEARCHDEVICE_PROTOCOL_SSDP;
}

char* CSearchDeviceMulticastThread::str_ltrim(char* s) {
    if (s == nullptr)
        return nullptr;
    while (*s == ' ' || *s == '\t')
        ++s;
    return s;
}

int CSearchDeviceMulticastThread::SendToTarget(const dhcppacket& probe, std::uint32_t address) {
    (void)probe;
    return SendToAddress(SearchProtocol::upnp_searchfmt, SearchProtocol::kSearchRequestLength,
                         address, SearchProtocol::kMulticastPort);
}

int CSearchDeviceMulticastThread::SendSearchOnInterface(unsigned interfaceIndex,
                                                        const std::string& source) {
    if (!udpSocket.is_open())
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(SearchProtocol::kMulticastPort);
    ::inet_pton(AF_INET, SearchProtocol::kMulticastGroup, &to.sin_addr);
    const int error =
        SendOnInterface(SearchProtocol::upnp_searchfmt, SearchProtocol::kSearchRequestLength, to,
                        interfaceIndex, source);
    if (error == 0)
        CountSend();
    else
        CountSendFailure(error);
    return error;
}
