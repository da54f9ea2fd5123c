// SearchDeviceClient.h - the library's centre: creates the discovery workers, fans every probe
// out to them, and hands every accepted record to the caller's callback, one at a time.
//
// Threads: every operation but HandleDeviceMessage, NoteDatagramOrigin, CurrentRecordOrigin and
// GetWorkerStatus runs on the host's controlling thread, one call at a time. HandleDeviceMessage
// runs on the workers' receive threads and is serialised by m_SearchMutex; GetWorkerStatus may
// run on any thread.
#pragma once

#include "CommonStruct.h"
#include "LocalInterface.h"
#include "SearchDeviceRetry.h"

#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class CSearchDeviceThread;
struct sockaddr_in;

// One worker registry entry: the local address a per-interface worker serves (empty for the
// broadcast and the multicast worker) and the worker, which the entry does not own.
struct IPANDSEARCHTHREAD {
    std::string strLocalIP;
    CSearchDeviceThread* pSearchThread;

    IPANDSEARCHTHREAD() : pSearchThread(nullptr) {}
    void setvalue(const std::string& ip, CSearchDeviceThread* thread) {
        strLocalIP = ip;
        pSearchThread = thread;
    }
};

class CSearchDeviceClient {
public:
    CSearchDeviceClient() {}
    ~CSearchDeviceClient() {}

    // Stores the callback and the switch, then creates and starts the workers. Always 0.
    static int InitSocketThread(SearchDeviceCallBack callback, bool bMultiIP);
    // Broadcast worker (67), multicast worker (1900), then per-interface workers if bMultiIP.
    static void InitSearchDeviceThread(bool bMultiIP);
    // Follows the local addresses: stops and frees the workers of addresses that are gone (a
    // failed listing frees none), then one per-interface worker for every local address that
    // has no registry entry yet, on the lowest port a freed worker gave back or else the next
    // one. Running out of descriptors or ports is said once; the addresses left over wait.
    static void InitSearchDeviceCommandThread();
    // Sets up anew every worker whose set-up failed or whose receive ended (a stopped one
    // stays stopped), on the port it was first given.
    static void RenewFailedWorkers();
    // Empties ips, then fills it from m_pListLocalAddresses, logging each address.
    static void GetCurrentDeviceLocalIP(std::vector<std::string>& ips);
    // Extends the registry (multi-interface mode), then clears and probes every worker in
    // registry order. With the spaced retry on, the group worker's search waits for the
    // retry while per-interface workers run, and the retry watches this round. Always 0.
    static int SendMessageToDevice(dhcppacket& packet);
    // Whether a per-interface worker is running.
    static bool HasRunningCommandWorker();
    // The retry's view of the worker of entry: kind, port, address and interface index.
    static CSearchDeviceRetry::Searched SearchedBy(const IPANDSEARCHTHREAD& entry);
    // Ends the target sweep, then stops every registered worker and waits for its receive
    // thread: once it returns no callback runs and none is running (unless it was called from
    // the callback itself, which cannot wait for its own thread). Entries and workers stay.
    static void ExitSocketThread();

    // The IPv4 addresses of the interfaces that are up, loopback excepted, in the order the
    // system lists them (only those of the named interfaces, when names were given). Throws
    // std::system_error when the interfaces cannot be listed.
    static std::vector<std::string> ListInterfaceAddresses();
    using LocalAddressLister = std::vector<std::string> (*)();
    // The same interfaces with their names, indexes, flags and addresses, in the system's
    // order of their first address.
    static std::vector<LocalInterface> ListInterfaces();
    using InterfaceLister = std::vector<LocalInterface> (*)();

    // Before InitSocketThread: the search uses only the interfaces named (as "ip link" names
    // them; an address label such as "eth0:1" counts as its interface). Empty: all of them.
    static void SetInterfaceNames(const std::vector<std::string>& names);
    // Whether the search follows the interfaces: per-interface workers, or named interfaces.
    // Then the broadcast probe leaves by every interface and the group is joined on each.
    static bool FollowsInterfaces();
    // Lists the interfaces (m_pListInterfaces) and gives them to every worker; a listing that
    // fails keeps the last one. Returns the listing.
    static const std::vector<LocalInterface>& FollowInterfaces();

    // Puts a result callback in place without starting anything: how tests and tools stand in
    // for the library's host. InitSocketThread stores the host's callback the same way.
    static void SetResultCallback(SearchDeviceCallBack callback);

    // The record hand-off: copies 240 bytes from info and calls call_backup with the copy and
    // the worker's port, under m_SearchMutex. length is not consulted. Without a callback the
    // record is logged and goes no further.
    static void HandleDeviceMessage(void* info, int length, int port);

    // The receive loop, on its own thread, says where the datagram it is about to parse came
    // from (the sender, the local address and interface index it arrived on, 0 when not known,
    // the SEARCHDEVICE_PROTOCOL_* of the worker, and whether the sender is on a local subnet);
    // a record handed on from that datagram carries it as its origin during the callback.
    static void NoteDatagramOrigin(const sockaddr_in& sender, std::uint32_t localAddress,
                                   int interfaceIndex, int protocol, bool onSubnet = false);
    // The port of the LOCATION URL of the datagram the calling worker thread handles now (after
    // NoteDatagramOrigin, which resets it to 0).
    static void NoteLocationPort(int port);
    // Inside the callback, on its thread: fills origin for the record being handed on and
    // returns true. Anywhere else: false, origin untouched.
    static bool CurrentRecordOrigin(searchdevice_origin& origin);
    // True on a thread that is running the result callback right now.
    static bool InsideCallback();

    // The status of up to max registered workers, in registry order; returns how many there
    // are. Any thread: the registry is read under m_WorkersMutex.
    static int GetWorkerStatus(searchdevice_worker_status* out, int max);
    // The local addresses the last round left without a per-interface worker, and why, up to
    // max of them; returns how many there are. Any thread (under m_WorkersMutex).
    static int GetUnsearched(searchdevice_unsearched* out, int max);

    // Appends an entry to the registry, under m_WorkersMutex.
    static void AddWorker(const IPANDSEARCHTHREAD& entry);
    // A new, not yet set up worker of a SEARCHDEVICE_WORKER_* kind; null (and a log line)
    // when it cannot be made. Nothing escapes.
    static CSearchDeviceThread* MakeWorker(int kind);
    // Hands it the interfaces it follows and sets it up on ip (empty: the wildcard) and port,
    // with the retry of its kind. Nothing escapes.
    static void SetUpWorker(CSearchDeviceThread* worker, const std::string& ip, int port);
    // Descriptors the library leaves to the rest of the process (the host, the log, the
    // interface listing) when it makes per-interface workers: one socket each.
    static constexpr long kDescriptorReserve = 32;
    // How many more descriptors this process may open (its limit less those open).
    static long DescriptorsLeft();
    // True when its set-up failed for want of descriptors.
    static bool OutOfDescriptors(CSearchDeviceThread* worker);
    // The port for a new per-interface worker, given the ports in use (which it joins); -1
    // when none is left below 65535 for it and its retries.
    static int NextCommandPort(std::set<int>& used);
    // Stops and frees workers that are out of the registry.
    static void RetireWorkers(const std::vector<CSearchDeviceThread*>& workers);
    // Takes out, stops and frees the per-interface workers whose address is not in ips.
    static void RemoveGoneWorkers(const std::vector<std::string>& ips);

    static std::vector<IPANDSEARCHTHREAD> m_vSearchDeviceThread;
    static bool m_bMulitIP;
    // Set by ExitSocketThread, cleared by InitSocketThread: no new workers, no sweeps.
    static bool m_bExited;
    static int m_nPort;
    static SearchDeviceCallBack call_backup;
    // Where GetCurrentDeviceLocalIP takes the local addresses from: ListInterfaceAddresses,
    // unless a test puts its own list in place before the library starts.
    static LocalAddressLister m_pListLocalAddresses;
    // Where FollowInterfaces takes the interfaces from: ListInterfaces, unless a test puts its
    // own in place.
    static InterfaceLister m_pListInterfaces;
    // The interface names of SetInterfaceNames, and the last listing of FollowInterfaces.
    static std::vector<std::string> m_vInterfaceNames;
    static std::vector<LocalInterface> m_vInterfaces;
    static boost::mutex m_SearchMutex;
    // Held by the controlling thread while it changes m_vSearchDeviceThread, and by readers on
    // other threads (the worker status); the controlling thread reads without it.
    static boost::mutex m_WorkersMutex;
    // Held by the target sweep while it sends through the broadcast and the group worker, and
    // by the controlling thread while it replaces one of them. Taken before m_WorkersMutex.
    static boost::mutex m_TargetSendMutex;
    // Held by the controlling thread for the whole of SendMessageToDevice and by the spaced
    // retry while it sends, so that the retry never runs beside changes to the workers or a
    // probe round. Taken before m_TargetSendMutex and m_WorkersMutex.
    static boost::mutex m_RoundMutex;
    // Whether the last GetCurrentDeviceLocalIP got a listing; what has been said once.
    static bool m_bLocalIPListed;
    static bool m_bReportedNoDescriptors;
    static bool m_bReportedNoPort;
    // Set by InitSearchDeviceCommandThread under m_WorkersMutex.
    struct Unsearched {
        std::string ip;
        int error; // EMFILE, EADDRINUSE (no port) or ENOMEM
    };
    static std::vector<Unsearched> m_vUnsearched;
};
