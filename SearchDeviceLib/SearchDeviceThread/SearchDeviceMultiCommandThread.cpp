// SearchDeviceMultiCommandThread.cpp - the per-interface worker: the group worker's request and
// parser from a socket bound to one local address and its own port, with no group membership.
#include "SearchDeviceMultiCommandThread.h"

#include "ShowLog.h"

#include <boost/bind/bind.hpp>
#include <boost/thread/thread.hpp>

#include <exception>

using boost::asio::ip::udp;

void CSearchDeviceMultiCommandThead::InitSearchThread() {
    SearchDeviceShowLog::io_printf("SendThread %d : Create Search Device Work Thread   ", nPort);
    bool failed = false;
    try {
        udpSocket.open(udp::v4());
        const unsigned short port = static_cast<unsigned short>(nPort);
        // A text that is not an address throws here and counts as a failed attempt.
        if (!strIP.empty())
            udpSocket.bind(udp::endpoint(boost::asio::ip::address::from_string(strIP), port));
        else
            udpSocket.bind(udp::endpoint(udp::v4(), port));
        StartReceiveThread();
    } catch (const std::exception& e) {
        AbandonSetUp(e);
        failed = true;
    }
    if (failed && bRetryNextPort)
        HandleInitSearchThreadError();
}

void CSearchDeviceMultiCommandThead::ExitSearchThread() {
    // No group was joined, so there is nothing to leave: the flag, the socket shut down and
    // closed, the exit line.
    StopReceiveAndClose();
    SearchDeviceShowLog::io_printf("SendThread %d : Exit Search Device Tread , bExitSock : %d  ",
                                   nPort, 1);
}
