// DeviceSearchInterface.h - the device registry: drives the discovery library and keeps the
// process-wide list of devices of the whitelisted vendors.
//
// Threads: DeviceSearchDllInit, SendSearchDeviceCommand and DeviceSearchDllExit go into the
// library, which allows one thread at a time in its entry points; call them from one thread
// (or serialise them). The list operations (AddDeviceInfo, DelDeviceInfo, GetDeviceList,
// GetDeviceEntries, GetStats, ClearDeviceList, RefreshDeviceList, SetLimits) may be called from
// any thread: each takes m_ThreadMutex for its one step. The library's receive threads call
// SearchDeviceRecallHandle one at a time.
// The instance is made on the first GetInstance and lives until the process ends: it is never
// destroyed, so receive threads that still hand in records while the process exits are safe.
//
// The list keeps its order (first added first) and is indexed by ip and by id beside it, so a
// record costs the same at 5 devices and at 4,000. It is bounded: at most 4,096 entries, and at
// most 8 entries that one sender address holds (RegistryConstants; SetLimits changes both).
// A new device is refused, and counted, when its sender already holds its share, and when the
// list is full; refreshes and overwrites of listed entries always go through. Real devices
// first: when the list is full, a device that answers a probe from a sender on a local subnet
// takes the place of the oldest entry that was only announced and never answered (a flood of
// announcements cannot keep a device that answers out). Otherwise room is made only by bye
// records, the ageing pass and ClearDeviceList. A record whose sender is not known (the library
// could not say, or a host called AddDeviceInfo without an origin) is bound by the list's size
// only. A bye handed in by the library removes an entry only when it comes from the sender the
// entry was listed from; others are refused and counted.
#pragma once

#include "SearchDeviceOpt.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Upper-cases the ASCII letters a-z of a NUL-terminated text in place; other bytes stay.
void ToUpper(char* strText);

// Where and when a registry entry was last heard from: kept beside the 240-byte record, whose
// layout stays, from the hand-off's search_dll_record_origin.
// An entry's origin is that of the last record that refreshed or overwrote it; all fields are
// empty or 0 when that record's origin was not known.
struct DeviceOrigin {
    std::string strSender;      // source address of the last datagram that refreshed the entry
    std::string strLocalIP;     // local address it arrived on ("" when not known)
    std::string strInterface;   // interface it arrived on ("" when not known)
    int nInterfaceIndex = 0;    // kernel index of that interface; 0 when not known
    int nPort = 0;              // the worker's port
    int nProtocol = 0;          // SEARCHDEVICE_PROTOCOL_*; 0 when not known
    std::int64_t nLastSeen = 0; // wall-clock seconds since the epoch of the last refresh
    bool bOnSubnet = false;     // the sender is on a directly attached subnet
    bool bAnswered = false;     // the entry was ever refreshed by an answer (not only announced)
    int nLocationPort = 0;      // SSDP-style: the port of its LOCATION URL; 0 when none
};

// One registry entry as a front end reads it: the record and its origin.
struct DeviceEntry {
    deviceinfo record;
    DeviceOrigin origin;
};

// What the registry has accepted and refused so far, for diagnostics. Counters only grow.
struct RegistryStats {
    std::uint64_t nAccepted = 0;           // answer and alive records kept (new or refreshed)
    std::uint64_t nRejectedVendor = 0;     // records of a vendor not on the whitelist
    std::uint64_t nRefusedFull = 0;        // new devices refused because the list was full
    std::uint64_t nRefusedSenderLimit = 0; // new devices refused: their sender claims too many
    std::uint64_t nRemovedBye = 0;         // entries removed by a bye record
    std::uint64_t nRefusedBye = 0;         // byes for a listed id from another sender
    std::uint64_t nReplacedAnnounced = 0;  // announced-only entries replaced by an answer
    std::uint64_t nRemovedAged = 0;        // entries removed by the ageing pass
    std::size_t nSize = 0;                 // entries now
    std::size_t nCapacity = 0;             // the most entries the list holds; 0: no bound
    std::size_t nSenderLimit = 0;          // the most entries one sender holds; 0: no bound
    // The vendor names refused, upper-cased, with how often; the first few names only.
    std::vector<std::pair<std::string, std::uint64_t>> vRejectedVendors;
    // The sender addresses refused by the sender limit, with how often; the first few only.
    std::vector<std::pair<std::string, std::uint64_t>> vLimitedSenders;
};

class CDeviceSearchInterface {
public:
    // The process-wide instance; the first call makes it (safe against concurrent first calls).
    static CDeviceSearchInterface* GetInstance();

    // Stores pCallBack (may be null) and starts the library with this registry's record
    // handler. Returns search_dll_init's result (always 0).
    int DeviceSearchDllInit(SearchDeviceCallBack pCallBack, bool bLog, const char* strLogPath,
                            bool bMultiIP);
    // Sends pdhcp, or the default probe when it is null. Returns SendMessageToDevice's result.
    int SendSearchDeviceCommand(dhcppacket* pdhcp);
    void DeviceSearchDllExit();

    // The record handler given to the library: a bye removes by id, an answer or alive goes to
    // AddDeviceInfo, anything else leaves the list alone; then the front end's callback, if
    // any, gets the library's own record and the port. Returns that callback's result, or 0.
    static int SearchDeviceRecallHandle(void* pDeviceInfo, int nPort);

    // Upper-cases NewDeviceInfo.factory in place, prints it to standard output, and keeps the
    // record when the vendor is whitelisted: refreshes the identical entry, overwrites the entry
    // with the same ip, or appends (unless the list is full or the sender holds its share).
    void AddDeviceInfo(deviceinfo& NewDeviceInfo);
    // The same, with where the record came from (kept beside the entry; nLastSeen is set here).
    void AddDeviceInfo(deviceinfo& NewDeviceInfo, const DeviceOrigin& origin);
    // Removes the first entry whose id equals strID (compared over at most 32 bytes).
    void DelDeviceInfo(const char* strID);
    // The same for a bye from origin.strSender: only an entry listed from that sender (or from
    // an unknown one) is removed; a bye for a listed id from another sender is refused and
    // counted. An unknown sender ("") removes only entries whose sender is unknown too.
    void DelDeviceInfo(const char* strID, const DeviceOrigin& origin);
    // The same for a bye that names its device by id alone (the standard SSDP byebye): as
    // above from strSender, but none is removed when strSender is empty.
    void DelDeviceInfoFrom(const char* strID, const std::string& strSender);
    // With bKeep set, a record that overwrites an entry leaves the entry's host, product,
    // firmware and os_version as they are where the record has them empty; a non-empty value
    // still replaces them. Off until set: every slot is overwritten.
    void SetKeepKnownFields(bool bKeep);
    // Replaces vDeviceList by a copy of the list, in order.
    void GetDeviceList(std::vector<deviceinfo>& vDeviceList);
    // The same list, in the same order, each record with its origin.
    void GetDeviceEntries(std::vector<DeviceEntry>& vEntries);
    // A snapshot of the counters.
    RegistryStats GetStats();
    // Empties the list and gives its memory back.
    void ClearDeviceList();
    // The list's bounds for new entries: at most nMaxDevices entries and nMaxPerSender per sender
    // address; 0 lifts that bound. Entries already listed stay, even above a lowered bound.
    void SetLimits(std::size_t nMaxDevices, std::size_t nMaxPerSender);

    // The ageing pass: lifetime -10 for every entry; entries below 46 afterwards are removed.
    void RefreshDeviceList();
    // The refresh loop, shaped as a thread entry: probe, sleep 10 s, age; never returns.
    static void* RefreshDeviceList(void* pParam);

    // Hold the list's mutex over several steps (unused by the window and the finder).
    void EnterThreadMutex();
    void LeaveThreadMutex();

    CDeviceSearchInterface(const CDeviceSearchInterface&) = delete;
    CDeviceSearchInterface& operator=(const CDeviceSearchInterface&) = delete;

private:
    CDeviceSearchInterface();
    // Never destroyed: records may arrive until the very end of the process.
    ~CDeviceSearchInterface() = delete;

    // A 32-byte text slot as an index key: the text up to its NUL, NUL-padded, so that equal keys
    // are exactly the slots that strncmp over 32 bytes finds equal.
    struct SlotKey {
        char text[32];
        bool operator==(const SlotKey& other) const;
    };
    struct SlotKeyHash {
        std::size_t operator()(const SlotKey& key) const;
    };
    static SlotKey MakeSlotKey(const char* strSlot);

    // With m_ThreadMutex held.
    void RemoveById(const char* strID, const std::string* pSender);
    void RemoveAt(std::size_t nPos);
    void CompactIfSparse();
    void Compact();
    void IndexId(const SlotKey& id, std::size_t nPos);
    void UnindexId(const SlotKey& id, std::size_t nPos);
    void CountSender(const std::string& strSender);
    void UncountSender(const std::string& strSender);
    bool SenderHoldsItsShare(const std::string& strSender) const;
    // Without m_ThreadMutex.
    void CountRejectedVendor(const char* strFactory);

    // The list in the order in which entries were first added. A removed entry leaves a hole
    // (m_vInUse 0) until the list is closed up; the three vectors always have the same length.
    std::vector<deviceinfo> m_vDeviceList;
    std::vector<DeviceOrigin> m_vOrigins;
    std::vector<unsigned char> m_vInUse;
    std::size_t m_nEntries = 0; // positions in use
    // Position of the entry with each ip (ips are unique in the list), and the positions of the
    // entries with each id, ascending (several entries may share an id).
    std::unordered_map<SlotKey, std::size_t, SlotKeyHash> m_IpIndex;
    std::unordered_map<SlotKey, std::vector<std::size_t>, SlotKeyHash> m_IdIndex;
    // Positions of the entries that were only announced, never answered: the first is the one
    // an answer replaces when the list is full.
    std::set<std::size_t> m_AnnouncedOnly;
    // Entries held by each known sender address (senders with none are not kept).
    std::unordered_map<std::string, std::size_t> m_SenderEntries;
    std::size_t m_nMaxDevices;
    std::size_t m_nMaxPerSender;
    bool m_bKeepKnownFields = false;
    RegistryStats m_Stats; // the counters and named senders; sizes and limits filled on demand
    pthread_mutex_t m_ThreadMutex;

    // Refused vendors are counted without m_ThreadMutex, which a rejected record never takes.
    std::mutex m_RejectedMutex;
    std::uint64_t m_nRejectedVendor = 0;
    std::vector<std::pair<std::string, std::uint64_t>> m_vRejectedVendors;

    SearchDeviceCallBack m_pCallBack;
};
