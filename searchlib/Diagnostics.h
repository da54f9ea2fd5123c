// Diagnostics.h - why a search found what it found, and what to do about it.
//
// Data first: the library's worker status, the registry's counters and list, the records as
// handed on (RecordTally), the interfaces, the multicast route, which programs hold the
// discovery ports, whether this process may bind port 67. Words second: findings with the
// likely cause and the fix, computed here once for every front end (the command-line finder's
// --diagnose, the window's status line and report dialog).
//
// Threads: Gather and Collect read the library's and the registry's state (allowed from any
// thread), read /proc and open one socket (no datagram is sent); call them from one thread at a
// time. Analyse and the formatters are plain functions, safe from any thread. RecordTally:
// Observe from the library's receive threads, the readers from any thread.
#pragma once

#include "DeviceSearchInterface.h"
#include "SearchDeviceOpt.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Diagnostics {

enum class Severity { Info, Warning, Problem };

// "info", "warning", "problem".
const char* SeverityName(Severity severity);

struct Finding {
    Severity severity = Severity::Info;
    // Stable id: "no-ipv4-interface", "no-port-67-privilege", "port-67-in-use",
    // "port-1900-in-use", "send-refused", "send-failed", "no-multicast-route",
    // "worker-failed", "receive-overflow", "list-full", "sender-limit", "vendor-not-accepted",
    // "nothing-answered", "no-worker-status".
    std::string code;
    std::string summary; // one line for a status bar
    std::string detail;  // likely cause and the fix in plain words; commands on lines of their own
};

// One IPv4 address of one local interface.
struct InterfaceAddress {
    std::string strName;
    std::string strAddress;
    int nPrefix = 0;
    bool bUp = false;
    bool bRunning = false; // carrier: cable in, Wi-Fi associated
    bool bMulticast = false;
    bool bLoopback = false;
};

// A UDP socket on one of the discovery ports, held by another process.
struct PortHolder {
    int nPort = 0;
    std::string strLocalAddress; // "0.0.0.0", "10.77.1.1", "::"
    unsigned nUid = 0;
    int nPid = 0;           // 0: not visible to this process (another user's)
    std::string strProgram; // its name, "" when not visible
};

// A device that answered but is not listed: its vendor is not one the registry accepts.
struct OtherVendorDevice {
    std::string strId, strIp, strHost, strVendor; // as the device sent them
    std::string strSender;                        // the datagram's source; "" when not known
    std::uint64_t nRecords = 0;
};

// Counts the records the library hands on, before the registry's filter, and keeps the first
// devices of vendors the registry does not accept. Feed it from a front end's callback.
class RecordTally {
public:
    // At most this many devices of other vendors are kept; later ones are only counted.
    static constexpr std::size_t kMaxDevices = 32;

    void Observe(const deviceinfo& record, const searchdevice_origin* pOrigin);
    std::uint64_t Records() const;
    std::uint64_t OtherVendorRecords() const;
    std::vector<OtherVendorDevice> OtherVendors() const;

private:
    mutable std::mutex m_Mutex;
    std::uint64_t m_nRecords = 0;
    std::uint64_t m_nOtherVendorRecords = 0;
    std::vector<OtherVendorDevice> m_vOther;
};

// What the front end knows about the search it ran.
struct SearchContext {
    unsigned nSearchSeconds = 0;
    bool bMultiInterface = true;
    std::vector<std::string> vInterfaces; // searched only on these; empty: on all
    std::vector<std::string> vTargets;    // unicast targets as given
    std::size_t nTargetAddresses = 0;     // what they came to
    const RecordTally* pTally = nullptr;  // may be null
};

// Everything the findings are computed from. Gather fills it from the running process; tests
// fill it by hand.
struct Inputs {
    SearchContext context; // its pTally is not used after Gather

    bool bWorkerStatus = false; // the library reported its workers
    std::vector<searchdevice_worker_status> vWorkers;
    // Local addresses left without a worker, and datagrams refused from senders beyond the
    // local subnets (not targets), as the library reports them.
    std::vector<searchdevice_unsearched> vUnsearched;
    std::uint64_t nRefusedSenders = 0;

    RegistryStats registry;
    std::vector<DeviceEntry> vListed;

    bool bTally = false;
    std::uint64_t nTallyRecords = 0;
    std::uint64_t nTallyOtherVendorRecords = 0;
    std::vector<OtherVendorDevice> vOtherVendors;

    std::vector<InterfaceAddress> vInterfaces;
    std::vector<std::string> vInterfaceNames; // every interface, with or without IPv4

    bool bMulticastRoute = false;
    std::string strMulticastSource; // the source address the system picks for the group
    std::string strMulticastError;  // why there is no route

    std::vector<PortHolder> vPortHolders; // on 67 and 1900, other processes only

    bool bPort67Allowed = false;
    std::string strPort67How; // "root", "cap_net_bind_service", "ports from 0 are unprivileged"

    std::string strProgramPath; // the running program, links resolved
};

// One protocol as its workers saw it.
struct ProtocolStatus {
    bool bKnown = false;     // the library reported workers of this protocol
    bool bListening = false; // at least one of them is bound and receiving
    bool bSending = false;   // at least one of their sends went out
    std::string strListenError;
    std::string strSendError;
    std::uint64_t nWorkers = 0, nSends = 0, nSendFailures = 0, nReceived = 0, nHandedOn = 0;
    std::uint64_t nNotDevice = 0, nMalformed = 0, nDuplicate = 0, nOverflow = 0;
};

struct Report {
    Inputs inputs;
    ProtocolStatus broadcast;      // the broadcast worker
    ProtocolStatus ssdp;           // the multicast worker and the per-interface workers
    std::vector<Finding> findings; // problems first, then warnings, then notes

    bool HasProblem() const;
    // The finding with this code, or null.
    const Finding* Find(const std::string& strCode) const;
};

// --- Reading the system. strProcRoot is "/proc" in use; tests give a tree of their own. ---
std::vector<InterfaceAddress> ReadInterfaces();
std::vector<std::string> ReadInterfaceNames();
// The sockets on the given UDP ports (IPv4 and IPv6) of processes other than nSelfPid.
std::vector<PortHolder> ReadPortHolders(const std::string& strProcRoot,
                                        const std::vector<int>& vPorts, int nSelfPid);
// Whether this process may bind port 67, and by what right.
bool ReadPort67Allowed(const std::string& strProcRoot, unsigned nEuid, std::string& strHow);
std::string ReadProgramPath(const std::string& strProcRoot);
// Asks the routing table for the multicast group's route (connects a UDP socket; sends
// nothing). True with the source address the system would use.
bool ReadMulticastRoute(std::string& strSource, std::string& strError);

// --- Data to words. ---
Inputs Gather(const SearchContext& context);
Report Analyse(Inputs inputs);
Report Collect(const SearchContext& context);
Report Collect();

// A report for a person: the data, then the findings with their fixes.
std::string FormatText(const Report& report);
// The same as one JSON object on one line, ending in "\n".
std::string FormatJson(const Report& report);

} // namespace Diagnostics
