// SearchDeviceThread.h - root of the discovery workers: one UDP socket, one receive thread, and
// the last record the worker handed on.
//
// Threads: InitSearchThread, SendSearchCommandToDevice, ClearOldDeviceInfo and ExitSearchThread
// run on the library's controlling thread; HandleProtocolInfo and HandleReceiveInfo run on the
// worker's own receive thread. GetStatus may be called from any thread. A worker must outlive
// its receive thread (workers are never destroyed while the library runs).
#pragma once

#include "CommonStruct.h"
#include "LocalInterface.h"

#include <boost/asio.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

struct sockaddr_in;

class CSearchDeviceThread {
public:
    CSearchDeviceThread();
    virtual ~CSearchDeviceThread();

    CSearchDeviceThread(const CSearchDeviceThread&) = delete;
    CSearchDeviceThread& operator=(const CSearchDeviceThread&) = delete;

    // Stores the address (null: wildcard), port and retry flag, then runs the set-up.
    virtual void InitSearchThread(const char* ip, int port, bool retryNextPort);
    // The socket set-up of every worker kind (SetUpSocket with this kind's hooks).
    virtual void InitSearchThread();
    // Sets the stop flag, closes the socket and waits for the receive thread to end: once it
    // returns, this worker hands on nothing more and its receive thread runs no more.
    // Overrides stop through this base form or StopReceiveAndClose, never by closing udpSocket.
    virtual void ExitSearchThread();
    // Sends this worker's probe; the base sends nothing. Always 0.
    virtual int SendSearchCommandToDevice(dhcppacket& packet);
    // Forgets the record handed on last, so the next answer counts as new.
    // Takes m_OldDeviceMutex: never call it while holding that lock.
    virtual void ClearOldDeviceInfo();
    // The receive loop: entry function of the receive thread. Always 0.
    virtual int HandleProtocolInfo();
    // The parser: data holds length (1..1024) bytes followed by zero bytes.
    virtual void HandleReceiveInfo(char* data, int length, std::string& sender);

    // The receive buffer every discovery socket asks for: room for a burst of a thousand
    // answers while the receive thread waits for the processor.
    static constexpr int kWantedReceiveBuffer = 2 * 1024 * 1024;
    // What the kernel granted for this worker's socket (as getsockopt reports it); 0 before the
    // set-up or when it could not be read.
    int GrantedReceiveBuffer() const { return m_nGrantedReceiveBuffer.load(); }

    // The interfaces the search uses, when it follows them (multi-interface mode, or a list of
    // named interfaces: onlyThese). The client gives them before the set-up and again before
    // every probe round; the base does nothing with them, the broadcast worker sends its probe
    // out of each, the group worker joins the group on each.
    virtual void FollowInterfaces(const std::vector<LocalInterface>& interfaces, bool onlyThese);

    // Sends this kind's unicast probe to one target (address in network byte order): the
    // broadcast worker the probe packet to ADDRESS:68, the group worker its search to
    // ADDRESS:1900. 0 when sent, the errno of a failed send, -1 when this worker sends none
    // (its kind has no such probe, or its socket is not open). Any thread; logs nothing.
    virtual int SendToTarget(const dhcppacket& probe, std::uint32_t address);

    // SEARCHDEVICE_WORKER_* of this kind; 0 for a worker of none of the three kinds.
    virtual int WorkerKind() const;
    // SEARCHDEVICE_PROTOCOL_* of the records this kind hands on; 0 when none.
    virtual int RecordProtocol() const;
    // A consistent snapshot of what this worker has done so far. Any thread.
    void GetStatus(searchdevice_worker_status& out) const;
    // The port the worker was started with (its retries may have moved it up). Any thread.
    int RequestedPort() const;
    // Adds the counters of the worker this one replaces, so that a worker's counters keep
    // growing when the library sets it up anew. Before this worker's set-up.
    void InheritCounters(const CSearchDeviceThread& replaced);
    // The interface this worker serves, for its status; "" for the wildcard workers.
    void SetInterfaceName(const std::string& name);

protected:
    // ---- The one socket set-up, shared by every worker kind. ----
    // Logs the kind's creation line, opens the socket, sizes its receive buffer, applies the
    // kind's options, binds it to the kind's local endpoint, runs the kind's after-bind step,
    // logs the granted receive buffer and starts the receive thread. When a step throws: closes
    // the socket, logs the set-up error line, and then (outside the handler, so that a retry's
    // own failure is handled by its own call) gives the kind its OnSetUpFailed.
    void SetUpSocket();
    // The creation line, with "%d" for nPort.
    virtual const char* CreationLine() const;
    // Options and memberships on the open socket, before the bind. The base sets none.
    virtual void ApplySocketOptions();
    // Where the socket is bound. The base: the wildcard address and nPort.
    virtual boost::asio::ip::udp::endpoint LocalEndpoint() const;
    // Steps on the bound socket, before the receive thread starts. The base has none.
    virtual void AfterBind();
    // Called after a failed set-up; the base gives up, the SSDP-style kinds may retry.
    virtual void OnSetUpFailed();
    // The errno of the last failed set-up step; 0 when there was none.
    int LastSetUpErrno() const;
    // Out of descriptors or memory: another port would fail the same way.
    static bool IsResourceError(int error);

    // The parsers' duplicate test, as one step under m_OldDeviceMutex: when record equals the
    // record handed on last (deviceinfo::compare), returns false and, with forgetWhenEqual,
    // clears the last record; otherwise stores record as the last one and returns true.
    bool ReplaceOldDeviceInfo(const deviceinfo& record, bool forgetWhenEqual = false);

    // The stop shared by every ExitSearchThread: sets bExitSock, shuts the socket down (wakes a
    // receive blocked in the receive thread), closes it once the receive thread has left its
    // receive, and joins the receive thread (a call that is handing on a record finishes
    // first). Called from the receive thread itself, it does not wait. Safe in every state
    // and when called again. Logs nothing.
    void StopReceiveAndClose();

    // The last step of every set-up: starts the receive thread on this worker.
    void StartReceiveThread();

    // ---- Failed receives. ----
    // The first wait after a failed receive, doubled with each failure in a row, and the
    // longest one.
    static constexpr std::chrono::milliseconds kFirstReceiveBackoff{1};
    static constexpr std::chrono::milliseconds kLongestReceiveBackoff{1000};
    // While receives keep failing, at most one error line per this interval.
    static constexpr std::chrono::seconds kReceiveErrorLineInterval{60};
    struct ReceiveErrors {
        int run = 0;                      // failures in a row
        unsigned long long sinceLine = 0; // failures since the last error line
        std::chrono::steady_clock::time_point lastLine{};
    };
    // Interrupted, would-block, ICMP-reported and short-of-memory failures pass; others mean
    // the socket is of no more use.
    static bool IsTransientReceiveError(int error);
    // Counts a failed receive and logs it (rate-limited). Transient: waits (the back-off, ended
    // early by the stop) and returns true. Otherwise: logs the end, marks the worker's receive
    // as ended and returns false.
    bool OnReceiveError(int error, ReceiveErrors& errors);
    void OnReceiveRecovered(ReceiveErrors& errors);
    // After a failed set-up step: closes the socket and writes the set-up error line.
    void AbandonSetUp(const std::exception& e);

    // Sends data to `to` out of one interface (IP_PKTINFO's interface index, with source as the
    // source address), from this worker's socket and port. 0, or the errno of the failure.
    int SendOnInterface(const void* data, std::size_t length, const sockaddr_in& to,
                        unsigned interfaceIndex, const std::string& source);
    // Sends data to address:port from this worker's socket, counted in its status: 0, the
    // errno of the failure, or -1 when the socket is not open.
    int SendToAddress(const void* data, std::size_t length, std::uint32_t address,
                      unsigned short port);

    // ---- What the status counts. Cheap enough for every datagram. ----
    enum class Drop { NotDevice, Malformed, Duplicate };
    void CountDrop(Drop reason);
    void CountHandedOn() { m_nHandedOn.fetch_add(1, std::memory_order_relaxed); }
    // One datagram sent, or one send that failed with e.
    void CountSend() { m_nSends.fetch_add(1, std::memory_order_relaxed); }
    void CountSendFailure(const std::exception& e);
    void CountSendFailure(int error);
    // The outcome of one group join on this socket: joined, or failed with error.
    void CountGroupJoin(bool joined, int error);
    void SetGroupsJoined(int groups);

    deviceinfo oldDeviceInfo;
    // The one service of all workers (SharedService); never run.
    boost::asio::io_service& ioService;
    boost::asio::ip::udp::socket udpSocket;
    std::string strIP;
    int nPort;
    int testCount;
    std::atomic<bool> bExitSock;
    bool bRetryNextPort;

    // Guards oldDeviceInfo: held for the clear and for a parser's compare-and-replace.
    boost::mutex m_OldDeviceMutex;
    // Held by the receive thread for each receive and by StopReceiveAndClose for the close, so
    // the socket is never closed under a running receive.
    boost::mutex m_SocketMutex;

private:
    static boost::asio::io_service& SharedService();
    // Waits for the receive thread to end (unless this is that thread, or a callback's).
    void JoinReceiveThread();

    boost::thread m_ReceiveThread;
    // Wakes a receive thread waiting after a failed receive when the worker stops.
    std::mutex m_StopMutex;
    std::condition_variable m_StopChanged;

    // Asks for kWantedReceiveBuffer (forced where the process may) and records the grant; asks
    // for each datagram's local address and interface and for the kernel's drop count.
    void PrepareReceive();
    // Reads what recvmsg's control data tell about one datagram: the local address and
    // interface it arrived on, and the kernel's count of datagrams dropped on a full buffer;
    // the origin it notes says whether the sender is on a local subnet (onSubnet).
    void ReadControlData(const struct msghdr& message, const sockaddr_in& sender, bool onSubnet);
    void SetState(int state);

    std::atomic<int> m_nGrantedReceiveBuffer{0};

    // The status under m_StatusMutex; the counters are atomics of their own.
    mutable std::mutex m_StatusMutex;
    int m_nState;
    int m_nStatusPort;
    int m_nRequestedPort;
    std::string m_strStatusIp; // strIP, for readers on other threads
    int m_nSetupErrno = 0;
    std::string m_strSetupError;
    int m_nGroupsJoined = 0;
    int m_nGroupErrno = 0;
    int m_nSendErrno = 0;
    std::string m_strSendError;
    std::string m_strInterfaceName;
    std::atomic<std::uint64_t> m_nSends{0};
    std::atomic<std::uint64_t> m_nSendFailures{0};
    std::atomic<std::uint64_t> m_nReceived{0};
    std::atomic<std::uint64_t> m_nReceiveErrors{0};
    std::atomic<std::uint64_t> m_nHandedOn{0};
    std::atomic<std::uint64_t> m_nDroppedNotDevice{0};
    std::atomic<std::uint64_t> m_nDroppedMalformed{0};
    std::atomic<std::uint64_t> m_nDroppedDuplicate{0};
    std::atomic<std::uint64_t> m_nDroppedOverflow{0};
};

// The errno behind a standard exception from a socket or thread call; 0 when it carries none.
int ErrnoOfException(const std::exception& e);
