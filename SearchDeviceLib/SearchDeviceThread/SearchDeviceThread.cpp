// SearchDeviceThread.cpp - the worker base: bookkeeping, default set-up, the receive loop and
// the stop.
//
// Stopping without a race: the receive thread holds m_SocketMutex only while it receives, and
// tests bExitSock under it before each receive. The stop sets bExitSock, shuts the socket down
// (on Linux close() would not wake a blocked receive, shutdown() does), and then closes the
// socket under m_SocketMutex, that is once the woken receive has returned. After the stop the
// receive thread never touches the socket again, and a datagram it receives once the flag is
// set is dropped rather than handed on.
#include "SearchDeviceThread.h"

#include "SearchProtocol.h"
#include "ShowLog.h"

#include <boost/bind/bind.hpp>
#include <boost/thread/thread.hpp>

#include <cstring>
#include <exception>

#include <sys/socket.h>

using SearchDeviceShowLog::io_printf;

CSearchDeviceThread::CSearchDeviceThread()
    : udpSocket(ioService), strIP(""), nPort(SearchProtocol::kFirstCommandPort), testCount(0),
      bExitSock(false), bRetryNextPort(false) {}

CSearchDeviceThread::~CSearchDeviceThread() {}

void CSearchDeviceThread::InitSearchThread(const char* ip, int port, bool retryNextPort) {
    strIP = ip != nullptr ? ip : "";
    nPort = port;
    bRetryNextPort = retryNextPort;
    io_printf("SendThread %d : Init Search Device Work Thread Value, strIP : %s, nPort : %d  ",
              nPort, strIP.c_str(), nPort);
    InitSearchThread();
}

void CSearchDeviceThread::InitSearchThread() {
    SetUpSocket();
}

void CSearchDeviceThread::SetUpSocket() {
    io_printf(CreationLine(), nPort);
    bool failed = false;
    try {
        udpSocket.open(boost::asio::ip::udp::v4());
        SizeReceiveBuffer();
        ApplySocketOptions();
        udpSocket.bind(LocalEndpoint());
        AfterBind();
        io_printf("SendThread %d : Receive Buffer Granted : %d Bytes  ", nPort,
                  m_nGrantedReceiveBuffer.load());
        StartReceiveThread();
    } catch (const std::exception& e) {
        AbandonSetUp(e);
        failed = true;
    }
    if (failed)
        OnSetUpFailed();
}

const char* CSearchDeviceThread::CreationLine() const {
    return "SendThread %d : Create Search Device Work Thread   ";
}

void CSearchDeviceThread::ApplySocketOptions() {}

boost::asio::ip::udp::endpoint CSearchDeviceThread::LocalEndpoint() const {
    return boost::asio::ip::udp::endpoint(boost::asio::ip::udp::v4(),
                                          static_cast<unsigned short>(nPort));
}

void CSearchDeviceThread::AfterBind() {}

void CSearchDeviceThread::OnSetUpFailed() {}

void CSearchDeviceThread::SizeReceiveBuffer() {
    const int fd = udpSocket.native_handle();
    const int wanted = kWantedReceiveBuffer;
    // The forced form passes the system's limit (net.core.rmem_max) but needs CAP_NET_ADMIN;
    // without it the plain form gets what the limit allows. Neither failing is an error: the
    // socket then keeps the default buffer.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) != 0)
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    int granted = 0;
    socklen_t length = sizeof granted;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0)
        granted = 0;
    m_nGrantedReceiveBuffer = granted;
}

void CSearchDeviceThread::StartReceiveThread() {
    boost::thread receiver(boost::bind(&CSearchDeviceThread::HandleProtocolInfo, this));
    receiver.detach();
}

void CSearchDeviceThread::AbandonSetUp(const std::exception& e) {
    boost::system::error_code ignored;
    udpSocket.close(ignored);
    io_printf("SendThread %d : Create Search Device Work Thread Error : %s   ", nPort, e.what());
}

void CSearchDeviceThread::StopReceiveAndClose() {
    bExitSock = true;
    boost::system::error_code ignored;
    // An unconnected UDP socket reports ENOTCONN here, but the blocked receive is woken all
    // the same; a closed socket reports a bad descriptor. Neither matters.
    udpSocket.shutdown(boost::asio::ip::udp::socket::shutdown_both, ignored);
    boost::lock_guard<boost::mutex> lock(m_SocketMutex);
    udpSocket.close(ignored);
}

void CSearchDeviceThread::ExitSearchThread() {
    StopReceiveAndClose();
    io_printf("SendThread %d : Exit Search Device Tread , bExitSock : %d  ", nPort,
              bExitSock ? 1 : 0);
}

int CSearchDeviceThread::SendSearchCommandToDevice(dhcppacket& packet) {
    (void)packet;
    return 0;
}

void CSearchDeviceThread::ClearOldDeviceInfo() {
    boost::lock_guard<boost::mutex> lock(m_OldDeviceMutex);
    oldDeviceInfo.clear();
}

bool CSearchDeviceThread::ReplaceOldDeviceInfo(const deviceinfo& record, bool forgetWhenEqual) {
    boost::lock_guard<boost::mutex> lock(m_OldDeviceMutex);
    if (record.compare(oldDeviceInfo)) {
        if (forgetWhenEqual) {
            oldDeviceInfo.clear();
        }
        return false;
    }
    std::memcpy(&oldDeviceInfo, &record, sizeof oldDeviceInfo);
    return true;
}

int CSearchDeviceThread::HandleProtocolInfo() {
    try {
        io_printf("SendThread %d : Begin Search Device Work Thread  ", nPort);
        boost::asio::ip::udp::endpoint senderEndpoint;
        boost::system::error_code error;
        // Zeroed once; afterwards only the bytes a datagram leaves beyond the next one's end
        // are cleared, so the received bytes are always followed by zeros to the buffer's end.
        char buffer[SearchProtocol::kReceiveBufferSize] = {};
        std::size_t dirty = 0;
        std::string sender;

        while (!bExitSock) {
            io_printf("SendThread %d : Wait Reciver Socket Protocol Info  ", nPort);
            std::size_t received = 0;
            {
                boost::lock_guard<boost::mutex> lock(m_SocketMutex);
                if (bExitSock) {
                    break;
                }
                received = udpSocket.receive_from(
                    boost::asio::buffer(buffer, SearchProtocol::kReceiveLimit), senderEndpoint, 0,
                    error);
            }
            io_printf("SendThread %d : Reciver Socket Protocol Info  ", nPort);
            if (received == 0 || bExitSock) {
                continue;
            }
            if (dirty > received) {
                std::memset(buffer + received, 0, dirty - received);
            }
            dirty = received;
            sender = senderEndpoint.address().to_string();
            io_printf("SendThread %d : Recive Socket Protocol IP : %s, nLen : %d  ", nPort,
                      sender.c_str(), static_cast<int>(received));
            HandleReceiveInfo(buffer, static_cast<int>(received), sender);
        }
    } catch (const std::exception& e) {
        io_printf("SendThread %d : Create Socket Protocolt Server Error : %s  ", nPort, e.what());
    }
    return 0;
}

void CSearchDeviceThread::HandleReceiveInfo(char* data, int length, std::string& sender) {
    (void)data;
    (void)length;
    (void)sender;
}
