// SearchDeviceMultiCommandThread.cpp - the per-interface worker: the group worker's request and
// parser from a socket bound to one local address and its own port, with no group membership.
#include "SearchDeviceMultiCommandThread.h"

#include "ShowLog.h"

using boost::asio::ip::udp;

void CSearchDeviceMultiCommandThead::ApplySocketOptions() {}

udp::endpoint CSearchDeviceMultiCommandThead::LocalEndpoint() const {
    const unsigned short port = static_cast<unsigned short>(nPort);
    // A text that is not an address throws here and counts as a failed attempt.
    if (!strIP.empty())
        return udp::endpoint(boost::asio::ip::address::from_string(strIP), port);
    return udp::endpoint(udp::v4(), port);
}

void CSearchDeviceMultiCommandThead::AfterBind() {
    if (!strIP.empty())
        udpSocket.set_option(boost::asio::ip::multicast::outbound_interface(
            boost::asio::ip::make_address_v4(strIP)));
}

void CSearchDeviceMultiCommandThead::FollowInterfaces(const std::vector<LocalInterface>&, bool) {}

void CSearchDeviceMultiCommandThead::ExitSearchThread() {
    // No group was joined, so there is nothing to leave: the flag, the socket shut down and
    // closed, the exit line.
    StopReceiveAndClose();
    SearchDeviceShowLog::io_printf("SendThread %d : Exit Search Device Tread , bExitSock : %d  ",
                                   nPort, 1);
}

int CSearchDeviceMultiCommandThead::WorkerKind() const {
    return SEARCHDEVICE_WORKER_INTERFACE;
}

int CSearchDeviceMultiCommandThead::SendToTarget(const dhcppacket& probe, std::uint32_t address) {
    (void)probe;
    (void)address;
    return -1;
}
