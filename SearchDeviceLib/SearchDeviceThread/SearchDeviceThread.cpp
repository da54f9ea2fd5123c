// SearchDeviceThread.cpp - the worker base: bookkeeping, the one socket set-up, the receive loop
// and the stop.
//
// Stopping without a race: the receive thread holds m_SocketMutex only while it receives, and
// tests bExitSock under it before each receive. The stop sets bExitSock, shuts the socket down
// (on Linux close() would not wake a blocked receive, shutdown() does), and then closes the
// socket under m_SocketMutex, that is once the woken receive has returned. After the stop the
// receive thread never touches the socket again, and a datagram it receives once the flag is
// set is dropped rather than handed on.
#include "SearchDeviceThread.h"

#include "SearchDeviceClient.h"
#include "SearchDeviceSenders.h"
#include "SearchProtocol.h"
#include "ShowLog.h"

#include <boost/bind/bind.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using SearchDeviceShowLog::io_printf;

namespace {

// Room for the control data of one datagram: its IP_PKTINFO and its SO_RXQ_OVFL count.
constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(uint32_t));

// The status texts are copied into fixed fields of the public record.
void CopyText(char* dest, std::size_t size, const std::string& text) {
    std::memset(dest, 0, size);
    text.copy(dest, size - 1);
}

} // namespace

int ErrnoOfException(const std::exception& e) {
    if (const auto* boostError = dynamic_cast<const boost::system::system_error*>(&e))
        return boostError->code().value();
    if (const auto* stdError = dynamic_cast<const std::system_error*>(&e))
        return stdError->code().value();
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return ENOMEM;
    return 0;
}

CSearchDeviceThread::CSearchDeviceThread()
    : ioService(SharedService()), udpSocket(ioService), strIP(""),
      nPort(SearchProtocol::kFirstCommandPort), testCount(0), bExitSock(false),
      bRetryNextPort(false), m_nState(SEARCHDEVICE_STATE_NEW), m_nStatusPort(nPort),
      m_nRequestedPort(nPort) {}

CSearchDeviceThread::~CSearchDeviceThread() {
    // A worker is stopped before it is destroyed; should it not be, its thread is ended here
    // rather than left running on a destroyed object.
    try {
        if (m_ReceiveThread.joinable())
            StopReceiveAndClose();
    } catch (const std::exception&) {
        // A lock or a join that failed: nothing is left to do about it here.
    }
}

boost::asio::io_service& CSearchDeviceThread::SharedService() {
    // One for all workers, never destroyed: it is never run, and a service of each worker's own
    // cost three descriptors (its reactor's) beside the worker's one socket.
    static boost::asio::io_service* const service = new boost::asio::io_service();
    return *service;
}

void CSearchDeviceThread::InitSearchThread(const char* ip, int port, bool retryNextPort) {
    strIP = ip != nullptr ? ip : "";
    nPort = port;
    bRetryNextPort = retryNextPort;
    {
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        m_nRequestedPort = port;
        m_strStatusIp = strIP;
    }
    io_printf("SendThread %d : Init Search Device Work Thread Value, strIP : %s, nPort : %d  ",
              nPort, strIP.c_str(), nPort);
    InitSearchThread();
}

void CSearchDeviceThread::InitSearchThread() {
    SetUpSocket();
}

void CSearchDeviceThread::SetUpSocket() {
    {
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        m_nStatusPort = nPort;
    }
    io_printf(CreationLine(), nPort);
    bool failed = false;
    try {
        udpSocket.open(boost::asio::ip::udp::v4());
        PrepareReceive();
        ApplySocketOptions();
        udpSocket.bind(LocalEndpoint());
        AfterBind();
        io_printf("SendThread %d : Receive Buffer Granted : %d Bytes  ", nPort,
                  m_nGrantedReceiveBuffer.load());
        // Running before the thread starts, so that a stop it sees at once is not overwritten.
        SetState(SEARCHDEVICE_STATE_RUNNING);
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

int CSearchDeviceThread::LastSetUpErrno() const {
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    return m_nSetupErrno;
}

bool CSearchDeviceThread::IsResourceError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM ||
           error == EAGAIN; // EAGAIN: a thread could not be made
}

void CSearchDeviceThread::PrepareReceive() {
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

    // Where each datagram arrived, and how many the kernel dropped: for the record's origin
    // and the status. Without them a datagram simply has no such detail.
    const int on = 1;
    (void)::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
}

void CSearchDeviceThread::StartReceiveThread() {
    // Kept, not detached: the stop waits for the thread, so that no record is handed on and
    // nothing of the worker is touched once it has returned.
    if (m_ReceiveThread.joinable())
        m_ReceiveThread.detach(); // a second set-up of a running worker: not done by the client
    m_ReceiveThread = boost::thread(boost::bind(&CSearchDeviceThread::HandleProtocolInfo, this));
}

void CSearchDeviceThread::AbandonSetUp(const std::exception& e) {
    boost::system::error_code ignored;
    udpSocket.close(ignored);
    {
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        m_nState = SEARCHDEVICE_STATE_SETUP_FAILED;
        m_nGroupsJoined = 0; // the memberships went with the socket
        m_nSetupErrno = ErrnoOfException(e);
        m_strSetupError = e.what();
    }
    io_printf("SendThread %d : Create Search Device Work Thread Error : %s   ", nPort, e.what());
}

void CSearchDeviceThread::StopReceiveAndClose() {
    {
        std::lock_guard<std::mutex> lock(m_StopMutex);
        bExitSock = true;
    }
    m_StopChanged.notify_all(); // ends a wait between failed receives
    SetState(SEARCHDEVICE_STATE_STOPPED);
    boost::system::error_code ignored;
    // An unconnected UDP socket reports ENOTCONN here, but the blocked receive is woken all
    // the same; a closed socket reports a bad descriptor. Neither matters.
    udpSocket.shutdown(boost::asio::ip::udp::socket::shutdown_both, ignored);
    {
        boost::lock_guard<boost::mutex> lock(m_SocketMutex);
        udpSocket.close(ignored);
    }
    JoinReceiveThread();
}

void CSearchDeviceThread::JoinReceiveThread() {
    if (!m_ReceiveThread.joinable())
        return;
    // A stop from the worker's own receive thread (a callback that stops the library) cannot
    // wait for itself: the thread ends on its own once the call returns.
    if (m_ReceiveThread.get_id() == boost::this_thread::get_id() ||
        CSearchDeviceClient::InsideCallback()) {
        m_ReceiveThread.detach();
        return;
    }
    m_ReceiveThread.join();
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

void CSearchDeviceThread::ReadControlData(const struct msghdr& message, const sockaddr_in& sender,
                                          bool onSubnet) {
    std::uint32_t local = 0;
    int interfaceIndex = 0;
    for (const cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(c))) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            local = info.ipi_spec_dst.s_addr;
            interfaceIndex = info.ipi_ifindex;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
            // The socket's running total of datagrams dropped because the buffer was full.
            std::uint32_t dropped = 0;
            std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
            m_nDroppedOverflow.store(dropped, std::memory_order_relaxed);
        }
    }
    CSearchDeviceClient::NoteDatagramOrigin(sender, local, interfaceIndex, RecordProtocol(),
                                            onSubnet);
}

int CSearchDeviceThread::HandleProtocolInfo() {
    try {
        io_printf("SendThread %d : Begin Search Device Work Thread  ", nPort);
        // Zeroed once; afterwards only the bytes a datagram leaves beyond the next one's end
        // are cleared, so the received bytes are always followed by zeros to the buffer's end.
        char buffer[SearchProtocol::kReceiveBufferSize] = {};
        std::size_t dirty = 0;
        alignas(cmsghdr) char control[kControlSize];
        sockaddr_in from{};
        iovec data{buffer, SearchProtocol::kReceiveLimit};
        msghdr message{};
        // Up to 15 characters: within the string's own storage, so no allocation per datagram.
        std::string sender;
        char senderText[INET_ADDRSTRLEN] = {};
        const int fd = udpSocket.native_handle();
        ReceiveErrors errors;

        while (!bExitSock) {
            // While receives keep failing, the lines of each pass are left out: the error's own
            // lines, rate-limited, say what goes on.
            const bool quiet = errors.run > 0;
            if (!quiet)
                io_printf("SendThread %d : Wait Reciver Socket Protocol Info  ", nPort);
            ssize_t received = 0;
            int error = 0;
            {
                boost::lock_guard<boost::mutex> lock(m_SocketMutex);
                if (bExitSock) {
                    break;
                }
                message.msg_name = &from;
                message.msg_namelen = sizeof from;
                message.msg_iov = &data;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                message.msg_flags = 0;
                received = ::recvmsg(fd, &message, 0);
                error = received < 0 ? errno : 0;
            }
            if (!quiet)
                io_printf("SendThread %d : Reciver Socket Protocol Info  ", nPort);
            if (received < 0) {
                if (bExitSock)
                    break;
                if (!OnReceiveError(error, errors))
                    break;
                continue;
            }
            if (errors.run > 0)
                OnReceiveRecovered(errors);
            if (received == 0 || bExitSock) {
                continue;
            }
            const std::size_t length = static_cast<std::size_t>(received);
            if (dirty > length) {
                std::memset(buffer + length, 0, dirty - length);
            }
            dirty = length;
            m_nReceived.fetch_add(1, std::memory_order_relaxed);
            // Whether the sender is on a local subnet, judged once per datagram: it goes with
            // the record's origin, and decides admission for most senders.
            const bool onSubnet = CSearchDeviceSenders::OnLocalSubnet(from.sin_addr.s_addr);
            ReadControlData(message, from, onSubnet);
            // Every worker hears only its own subnets and the targets: the probes and the
            // search go out with a TTL of 1, so an unasked sender from beyond a router is a
            // forger or a flood, also at a per-interface worker's port.
            if (!onSubnet && !CSearchDeviceSenders::Admits(from.sin_addr.s_addr))
                continue;
            ::inet_ntop(AF_INET, &from.sin_addr, senderText, sizeof senderText);
            sender.assign(senderText);
            io_printf("SendThread %d : Recive Socket Protocol IP : %s, nLen : %d  ", nPort,
                      sender.c_str(), static_cast<int>(received));
            HandleReceiveInfo(buffer, static_cast<int>(received), sender);
        }
    } catch (const std::exception& e) {
        if (!bExitSock)
            SetState(SEARCHDEVICE_STATE_RECEIVE_ENDED);
        io_printf("SendThread %d : Create Socket Protocolt Server Error : %s  ", nPort, e.what());
    }
    return 0;
}

bool CSearchDeviceThread::IsTransientReceiveError(int error) {
    switch (error) {
    case EINTR:        // a signal came
    case EAGAIN:       // nothing there after all (EWOULDBLOCK is the same value here)
    case ECONNREFUSED: // ICMP port unreachable for an earlier send
    case ECONNRESET:
    case EHOSTUNREACH: // ICMP errors of other kinds
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case ENONET:
    case EPROTO:
    case ETIMEDOUT:
    case ENOBUFS: // the system is short of memory for a moment
    case ENOMEM:
        return true;
    default:
        return false;
    }
}

bool CSearchDeviceThread::OnReceiveError(int error, ReceiveErrors& errors) {
    using Clock = std::chrono::steady_clock;
    m_nReceiveErrors.fetch_add(1, std::memory_order_relaxed);
    if (!IsTransientReceiveError(error)) {
        // The socket is of no more use to this worker: it ends, and the next probe round sets
        // up a new one in its place.
        io_printf("SendThread %d : Recive Socket Error, Stop Receiving : %s  ", nPort,
                  std::strerror(error));
        SetState(SEARCHDEVICE_STATE_RECEIVE_ENDED);
        return false;
    }

    // A wait before the next receive that doubles with every failure in a row, up to a
    // second: a failure that persists costs one receive a second, not a spinning thread.
    ++errors.run;
    ++errors.sinceLine;
    const int shift = errors.run - 1 < 10 ? errors.run - 1 : 10;
    const std::chrono::milliseconds wait =
        std::min(kFirstReceiveBackoff * (1 << shift), kLongestReceiveBackoff);
    const Clock::time_point now = Clock::now();
    if (errors.run == 1 || now - errors.lastLine >= kReceiveErrorLineInterval) {
        io_printf("SendThread %d : Recive Socket Error : %s, %llu Times, Wait %d ms  ", nPort,
                  std::strerror(error), static_cast<unsigned long long>(errors.sinceLine),
                  static_cast<int>(wait.count()));
        errors.lastLine = now;
        errors.sinceLine = 0;
    }
    std::unique_lock<std::mutex> lock(m_StopMutex);
    m_StopChanged.wait_for(lock, wait, [this] { return bExitSock.load(); });
    return true;
}

void CSearchDeviceThread::OnReceiveRecovered(ReceiveErrors& errors) {
    io_printf("SendThread %d : Recive Socket Recovered After %d Errors  ", nPort, errors.run);
    errors = ReceiveErrors();
}

void CSearchDeviceThread::HandleReceiveInfo(char* data, int length, std::string& sender) {
    (void)data;
    (void)length;
    (void)sender;
}

void CSearchDeviceThread::FollowInterfaces(const std::vector<LocalInterface>& interfaces,
                                           bool onlyThese) {
    (void)interfaces;
    (void)onlyThese;
}

int CSearchDeviceThread::SendOnInterface(const void* data, std::size_t length,
                                         const sockaddr_in& to, unsigned interfaceIndex,
                                         const std::string& source) {
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(interfaceIndex);
    if (::inet_pton(AF_INET, source.c_str(), &info.ipi_spec_dst) != 1)
        info.ipi_spec_dst.s_addr = 0;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec bytes{const_cast<void*>(data), length};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    if (!udpSocket.is_open())
        return EBADF;
    return ::sendmsg(udpSocket.native_handle(), &message, 0) == static_cast<ssize_t>(length)
               ? 0
               : errno;
}

int CSearchDeviceThread::SendToTarget(const dhcppacket& probe, std::uint32_t address) {
    (void)probe;
    (void)address;
    return -1;
}

int CSearchDeviceThread::SendToAddress(const void* data, std::size_t length, std::uint32_t address,
                                       unsigned short port) {
    if (!udpSocket.is_open())
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    if (::sendto(udpSocket.native_handle(), data, length, 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) == static_cast<ssize_t>(length)) {
        CountSend();
        return 0;
    }
    const int error = errno;
    CountSendFailure(error);
    return error;
}

// ---- status ----

int CSearchDeviceThread::WorkerKind() const {
    return 0;
}

int CSearchDeviceThread::RecordProtocol() const {
    return 0;
}

void CSearchDeviceThread::SetState(int state) {
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    m_nState = state;
}

int CSearchDeviceThread::RequestedPort() const {
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    return m_nRequestedPort;
}

void CSearchDeviceThread::InheritCounters(const CSearchDeviceThread& replaced) {
    const auto add = [](std::atomic<std::uint64_t>& to, const std::atomic<std::uint64_t>& from) {
        to.fetch_add(from.load(std::memory_order_relaxed), std::memory_order_relaxed);
    };
    add(m_nSends, replaced.m_nSends);
    add(m_nSendFailures, replaced.m_nSendFailures);
    add(m_nReceived, replaced.m_nReceived);
    add(m_nReceiveErrors, replaced.m_nReceiveErrors);
    add(m_nHandedOn, replaced.m_nHandedOn);
    add(m_nDroppedNotDevice, replaced.m_nDroppedNotDevice);
    add(m_nDroppedMalformed, replaced.m_nDroppedMalformed);
    add(m_nDroppedDuplicate, replaced.m_nDroppedDuplicate);
    add(m_nDroppedOverflow, replaced.m_nDroppedOverflow);
    // The last errors stay known until the new socket has its own.
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    std::lock_guard<std::mutex> theirs(replaced.m_StatusMutex);
    m_nSendErrno = replaced.m_nSendErrno;
    m_strSendError = replaced.m_strSendError;
    m_nGroupErrno = replaced.m_nGroupErrno;
    m_strInterfaceName = replaced.m_strInterfaceName;
}

void CSearchDeviceThread::SetInterfaceName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    m_strInterfaceName = name;
}

void CSearchDeviceThread::CountDrop(Drop reason) {
    switch (reason) {
    case Drop::NotDevice:
        m_nDroppedNotDevice.fetch_add(1, std::memory_order_relaxed);
        break;
    case Drop::Malformed:
        m_nDroppedMalformed.fetch_add(1, std::memory_order_relaxed);
        break;
    case Drop::Duplicate:
        m_nDroppedDuplicate.fetch_add(1, std::memory_order_relaxed);
        break;
    }
}

void CSearchDeviceThread::CountSendFailure(const std::exception& e) {
    m_nSendFailures.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    m_nSendErrno = ErrnoOfException(e);
    m_strSendError = e.what();
}

void CSearchDeviceThread::CountSendFailure(int error) {
    m_nSendFailures.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    m_nSendErrno = error;
    m_strSendError = std::strerror(error);
}

void CSearchDeviceThread::CountGroupJoin(bool joined, int error) {
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    if (joined)
        ++m_nGroupsJoined;
    else
        m_nGroupErrno = error;
}

void CSearchDeviceThread::SetGroupsJoined(int groups) {
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    m_nGroupsJoined = groups;
}

void CSearchDeviceThread::GetStatus(searchdevice_worker_status& out) const {
    std::memset(&out, 0, sizeof out);
    out.kind = WorkerKind();
    out.rcvbuf_bytes = m_nGrantedReceiveBuffer.load();
    out.sends = m_nSends.load(std::memory_order_relaxed);
    out.send_failures = m_nSendFailures.load(std::memory_order_relaxed);
    out.received = m_nReceived.load(std::memory_order_relaxed);
    out.receive_errors = m_nReceiveErrors.load(std::memory_order_relaxed);
    out.handed_on = m_nHandedOn.load(std::memory_order_relaxed);
    out.dropped_not_device = m_nDroppedNotDevice.load(std::memory_order_relaxed);
    out.dropped_malformed = m_nDroppedMalformed.load(std::memory_order_relaxed);
    out.dropped_duplicate = m_nDroppedDuplicate.load(std::memory_order_relaxed);
    out.dropped_overflow = m_nDroppedOverflow.load(std::memory_order_relaxed);

    std::lock_guard<std::mutex> lock(m_StatusMutex);
    out.state = m_nState;
    out.port = m_nStatusPort;
    out.requested_port = m_nRequestedPort;
    out.setup_errno = m_nSetupErrno;
    CopyText(out.setup_error, sizeof out.setup_error, m_strSetupError);
    out.groups_joined = m_nGroupsJoined;
    out.group_errno = m_nGroupErrno;
    out.send_errno = m_nSendErrno;
    CopyText(out.send_error, sizeof out.send_error, m_strSendError);
    CopyText(out.local_ip, sizeof out.local_ip, m_strStatusIp);
    CopyText(out.interface_name, sizeof out.interface_name, m_strInterfaceName);
}
