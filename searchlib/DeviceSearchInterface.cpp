// DeviceSearchInterface.cpp - the device registry.
#include "DeviceSearchInterface.h"
#include "RegistryLine.h"

#include "RegistryConstants.h"
#include "SearchProtocol.h"
#include "TextEscape.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>
#include <unistd.h>

namespace {

// Holds a POSIX mutex for one block.
class ScopedThreadMutex {
public:
    explicit ScopedThreadMutex(pthread_mutex_t& mutex) : m_Mutex(mutex) {
        pthread_mutex_lock(&m_Mutex);
    }
    ~ScopedThreadMutex() { pthread_mutex_unlock(&m_Mutex); }
    // A copy would unlock the same mutex a second time.
    ScopedThreadMutex(const ScopedThreadMutex&) = delete;
    ScopedThreadMutex& operator=(const ScopedThreadMutex&) = delete;

private:
    pthread_mutex_t& m_Mutex;
};

// The whole name, terminating NUL included, must match: nothing longer, nothing shorter.
bool IsWhitelistedVendor(const char* strFactory) {
    // The comparison is case-sensitive, so AddDeviceInfo upper-cases the vendor first.
    for (const char* strName : SearchProtocol::kVendorWhitelist) {
        if (std::strcmp(strFactory, strName) == 0)
            return true;
    }
    return false;
}

// Where the record being handed in came from, as the library tells it during the hand-off.
DeviceOrigin CurrentOrigin() {
    DeviceOrigin origin;
    searchdevice_origin raw{};
    if (search_dll_record_origin(&raw) == 1) {
        origin.strSender.assign(raw.sender, strnlen(raw.sender, sizeof raw.sender));
        origin.strLocalIP.assign(raw.local_ip, strnlen(raw.local_ip, sizeof raw.local_ip));
        origin.strInterface.assign(raw.interface_name,
                                   strnlen(raw.interface_name, sizeof raw.interface_name));
        origin.nInterfaceIndex = raw.interface_index;
        origin.nPort = raw.port;
        origin.nProtocol = raw.protocol;
        origin.bOnSubnet = (raw.flags & SEARCHDEVICE_ORIGIN_ON_SUBNET) != 0;
        origin.nLocationPort = raw.location_port;
    }
    return origin;
}

// Counts one refusal of strName in a short list of names: the first few names get a count each,
// later ones only the caller's total.
void NoteRefusal(std::vector<std::pair<std::string, std::uint64_t>>& vNamed,
                 std::string_view strName) {
    // The caller must hold the mutex that guards its list: m_ThreadMutex for the senders,
    // m_RejectedMutex for the vendors.
    for (auto& named : vNamed) {
        if (named.first == strName) {
            ++named.second;
            return;
        }
    }
    if (vNamed.size() < RegistryConstants::kNamedRefusals)
        vNamed.emplace_back(strName, 1);
}

// A bye that carries nothing of a SERVER header names its device by its USN alone: the
// standard SSDP byebye.
bool IsStandardBye(const deviceinfo& d) {
    return d.host[0] == '\0' && d.product[0] == '\0' && d.firmware[0] == '\0' &&
           d.os_version[0] == '\0' && d.factory[0] == '\0';
}

// The entry's value stays where the record leaves a slot empty.
void KeepKnownFields(const deviceinfo& entry, deviceinfo& record) {
    for (auto slot : {&deviceinfo::host, &deviceinfo::product, &deviceinfo::firmware,
                      &deviceinfo::os_version}) {
        if ((record.*slot)[0] == '\0')
            std::memcpy(record.*slot, entry.*slot, sizeof(record.*slot));
    }
}

} // namespace

// Changes the text in place and only the letters a to z, whatever the locale: 'a' is 97 and
// becomes 65, 'A'. Other bytes stay.
void ToUpper(char* strText) {
    for (; *strText != '\0'; ++strText) {
        if (*strText >= 'a' && *strText <= 'z')
            *strText = static_cast<char>(*strText - 32);
    }
}

CDeviceSearchInterface::CDeviceSearchInterface()
    : m_nMaxDevices(RegistryConstants::kMaxDevices),
      m_nMaxPerSender(RegistryConstants::kMaxEntriesPerSender), m_pCallBack(nullptr) {
    pthread_mutex_init(&m_ThreadMutex, nullptr);
}

CDeviceSearchInterface* CDeviceSearchInterface::GetInstance() {
    // Made once (the language guarantees a thread-safe first initialisation) and never
    // destroyed: the library's receive threads may hand in records while the process exits.
    static CDeviceSearchInterface* const g_DeviceSearchInterface = new CDeviceSearchInterface();
    return g_DeviceSearchInterface;
}

int CDeviceSearchInterface::DeviceSearchDllInit(SearchDeviceCallBack pCallBack, bool bLog,
                                                const char* strLogPath, bool bMultiIP) {
    // Set before the library starts, so that the first record handed in already finds it.
    m_pCallBack = pCallBack;
    return search_dll_init(&CDeviceSearchInterface::SearchDeviceRecallHandle, bLog, strLogPath,
                           bMultiIP);
}

int CDeviceSearchInterface::SendSearchDeviceCommand(dhcppacket* pdhcp) {
    return SendMessageToDevice(pdhcp);
}

void CDeviceSearchInterface::DeviceSearchDllExit() {
    search_dll_exit();
}

int CDeviceSearchInterface::SearchDeviceRecallHandle(void* pDeviceInfo, int nPort) {
    CDeviceSearchInterface* pInstance = GetInstance();

    deviceinfo info;
    std::memcpy(static_cast<void*>(&info), pDeviceInfo, sizeof info);

    if (info.type == SearchProtocol::kTypeBye) {
        // Every bye is checked against the sender the device was listed from; the standard
        // byebye, which names its device by id alone, needs a known sender.
        if (IsStandardBye(info))
            pInstance->DelDeviceInfoFrom(info.id, CurrentOrigin().strSender);
        else
            pInstance->DelDeviceInfo(info.id, CurrentOrigin());
    } else if (info.type == SearchProtocol::kTypeAnswer ||
               info.type == SearchProtocol::kTypeAlive) {
        DeviceOrigin origin = CurrentOrigin();
        if (origin.nPort == 0)
            origin.nPort = nPort;
        pInstance->AddDeviceInfo(info, origin);
    }

    // The front end sees the record as the library gave it, vendor not upper-cased.
    if (pInstance->m_pCallBack != nullptr)
        return pInstance->m_pCallBack(pDeviceInfo, nPort);
    return 0;
}

void CDeviceSearchInterface::AddDeviceInfo(deviceinfo& NewDeviceInfo) {
    AddDeviceInfo(NewDeviceInfo, DeviceOrigin());
}

void CDeviceSearchInterface::AddDeviceInfo(deviceinfo& NewDeviceInfo, const DeviceOrigin& origin) {
    ToUpper(NewDeviceInfo.factory);
    // Handed on, not printed here: this runs under the library's hand-off lock. The vendor is
    // not checked yet: its bytes are escaped as on a terminal.
    RegistryLine::Print(SlotText(NewDeviceInfo.factory, TextTarget::Log).c_str());

    if (!IsWhitelistedVendor(NewDeviceInfo.factory)) {
        CountRejectedVendor(NewDeviceInfo.factory);
        return;
    }

    DeviceOrigin seen = origin;
    seen.nLastSeen = static_cast<std::int64_t>(std::time(nullptr));
    seen.bAnswered = NewDeviceInfo.type == SearchProtocol::kTypeAnswer;
    const SlotKey ip = MakeSlotKey(NewDeviceInfo.ip);

    ScopedThreadMutex lock(m_ThreadMutex);
    const auto found = m_IpIndex.find(ip);
    if (found != m_IpIndex.end()) {
        // The one entry with this ip: the identical record only refreshes it, any other is
        // written over it (the ip stays, so the entry keeps its place and its ip key).
        const std::size_t nPos = found->second;
        deviceinfo& entry = m_vDeviceList[nPos];
        if (m_bKeepKnownFields)
            KeepKnownFields(entry, NewDeviceInfo);
        if (entry.compare(NewDeviceInfo)) {
            entry.lifetime = NewDeviceInfo.lifetime;
        } else {
            if (std::strncmp(entry.id, NewDeviceInfo.id, sizeof entry.id) != 0) {
                UnindexId(MakeSlotKey(entry.id), nPos);
                IndexId(MakeSlotKey(NewDeviceInfo.id), nPos);
            }
            entry.alterValue(NewDeviceInfo);
        }
        DeviceOrigin& kept = m_vOrigins[nPos];
        if (kept.strSender != seen.strSender) {
            UncountSender(kept.strSender);
            CountSender(seen.strSender);
        }
        if (seen.bAnswered)
            m_AnnouncedOnly.erase(nPos);
        seen.bAnswered = seen.bAnswered || kept.bAnswered;
        kept = std::move(seen);
        ++m_Stats.nAccepted;
        return;
    }

    // A new device: it gives way when its sender holds its share or the list is full.
    if (SenderHoldsItsShare(seen.strSender)) {
        ++m_Stats.nRefusedSenderLimit;
        NoteRefusal(m_Stats.vLimitedSenders, seen.strSender);
        return;
    }
    if (m_nMaxDevices != 0 && m_nEntries >= m_nMaxDevices) {
        // Real devices first: an answer from the local subnet takes the place of the oldest
        // entry that was only announced.
        if (!seen.bAnswered || !seen.bOnSubnet || m_AnnouncedOnly.empty()) {
            ++m_Stats.nRefusedFull;
            return;
        }
        RemoveAt(*m_AnnouncedOnly.begin());
        ++m_Stats.nReplacedAnnounced;
    }
    const std::size_t nPos = m_vDeviceList.size();
    if (!seen.bAnswered)
        m_AnnouncedOnly.insert(nPos);
    m_vDeviceList.push_back(NewDeviceInfo);
    CountSender(seen.strSender);
    m_vOrigins.push_back(std::move(seen));
    m_vInUse.push_back(1);
    ++m_nEntries;
    m_IpIndex.emplace(ip, nPos);
    IndexId(MakeSlotKey(NewDeviceInfo.id), nPos);
    ++m_Stats.nAccepted;
    // A replacement left a hole behind.
    CompactIfSparse();
}

void CDeviceSearchInterface::DelDeviceInfo(const char* strID) {
    ScopedThreadMutex lock(m_ThreadMutex);
    RemoveById(strID, nullptr);
}

void CDeviceSearchInterface::DelDeviceInfo(const char* strID, const DeviceOrigin& origin) {
    ScopedThreadMutex lock(m_ThreadMutex);
    RemoveById(strID, &origin.strSender);
}

void CDeviceSearchInterface::RemoveById(const char* strID, const std::string* pSender) {
    const auto found = m_IdIndex.find(MakeSlotKey(strID));
    if (found == m_IdIndex.end())
        return;
    // Positions ascend with the list's order: the first is the entry added first. With a
    // sender, the first entry listed from that sender (or from an unknown one).
    for (const std::size_t nPos : found->second) {
        const std::string& strListedFrom = m_vOrigins[nPos].strSender;
        if (pSender == nullptr || strListedFrom.empty() || strListedFrom == *pSender) {
            RemoveAt(nPos);
            ++m_Stats.nRemovedBye;
            CompactIfSparse();
            return;
        }
    }
    ++m_Stats.nRefusedBye;
}

void CDeviceSearchInterface::DelDeviceInfoFrom(const char* strID, const std::string& strSender) {
    if (strSender.empty())
        return;
    ScopedThreadMutex lock(m_ThreadMutex);
    RemoveById(strID, &strSender);
}

void CDeviceSearchInterface::SetKeepKnownFields(bool bKeep) {
    ScopedThreadMutex lock(m_ThreadMutex);
    m_bKeepKnownFields = bKeep;
}

void CDeviceSearchInterface::GetDeviceList(std::vector<deviceinfo>& vDeviceList) {
    ScopedThreadMutex lock(m_ThreadMutex);
    // Without holes the whole vector can be copied at once.
    if (m_nEntries == m_vDeviceList.size()) {
        vDeviceList = m_vDeviceList;
        return;
    }
    vDeviceList.clear();
    vDeviceList.reserve(m_nEntries);
    for (std::size_t i = 0; i < m_vDeviceList.size(); ++i) {
        if (m_vInUse[i] != 0)
            vDeviceList.push_back(m_vDeviceList[i]);
    }
}

void CDeviceSearchInterface::GetDeviceEntries(std::vector<DeviceEntry>& vEntries) {
    ScopedThreadMutex lock(m_ThreadMutex);
    // Sized to the live entries, so the walk below fills each element exactly once and nothing of
    // the caller's old content remains.
    vEntries.resize(m_nEntries);
    std::size_t nOut = 0;
    for (std::size_t i = 0; i < m_vDeviceList.size(); ++i) {
        if (m_vInUse[i] == 0)
            continue;
        // Copies the record byte for byte, whatever the assignment of deviceinfo would do.
        std::memcpy(static_cast<void*>(&vEntries[nOut].record), &m_vDeviceList[i],
                    sizeof(deviceinfo));
        vEntries[nOut].origin = m_vOrigins[i];
        ++nOut;
    }
}

RegistryStats CDeviceSearchInterface::GetStats() {
    // The two locks are taken one after the other, never nested, so there is no lock order to
    // keep. The vendor counts may therefore be slightly newer than the rest.
    RegistryStats stats;
    {
        ScopedThreadMutex lock(m_ThreadMutex);
        stats = m_Stats;
        stats.nSize = m_nEntries;
        stats.nCapacity = m_nMaxDevices;
        stats.nSenderLimit = m_nMaxPerSender;
    }
    const std::lock_guard<std::mutex> lock(m_RejectedMutex);
    stats.nRejectedVendor = m_nRejectedVendor;
    stats.vRejectedVendors = m_vRejectedVendors;
    return stats;
}

void CDeviceSearchInterface::ClearDeviceList() {
    // Swapped with empty ones, not only cleared: the memory of a long list is given back.
    std::vector<deviceinfo> vDeviceList;
    std::vector<DeviceOrigin> vOrigins;
    std::vector<unsigned char> vInUse;
    decltype(m_IpIndex) ipIndex;
    decltype(m_IdIndex) idIndex;
    decltype(m_SenderEntries) senderEntries;
    decltype(m_AnnouncedOnly) announcedOnly;
    {
        ScopedThreadMutex lock(m_ThreadMutex);
        m_vDeviceList.swap(vDeviceList);
        m_vOrigins.swap(vOrigins);
        m_vInUse.swap(vInUse);
        m_nEntries = 0;
        m_IpIndex.swap(ipIndex);
        m_IdIndex.swap(idIndex);
        m_SenderEntries.swap(senderEntries);
        m_AnnouncedOnly.swap(announcedOnly);
    }
    // Freed here, after the lock: the receive threads need not wait for it.
}

// A lower limit drops no entry already held; it only turns away new ones. For either value, 0
// means no limit.
void CDeviceSearchInterface::SetLimits(std::size_t nMaxDevices, std::size_t nMaxPerSender) {
    ScopedThreadMutex lock(m_ThreadMutex);
    m_nMaxDevices = nMaxDevices;
    m_nMaxPerSender = nMaxPerSender;
}

void CDeviceSearchInterface::RefreshDeviceList() {
    ScopedThreadMutex lock(m_ThreadMutex);
    // Removed entries become holes during the walk; closing up afterwards keeps the order of
    // the rest, as if each one behind a removed entry had moved up.
    for (std::size_t i = 0; i < m_vDeviceList.size(); ++i) {
        if (m_vInUse[i] == 0)
            continue;
        deviceinfo& entry = m_vDeviceList[i];
        // An entry whose reduced lifetime equals kAgeingKeepFrom still stays; it goes only when it
        // falls below.
        const std::int64_t nLifetime = entry.lifetime - RegistryConstants::kAgeingStep;
        if (nLifetime >= RegistryConstants::kAgeingKeepFrom) {
            entry.lifetime = nLifetime;
        } else {
            // Leaves the vectors at their length, so the index i and the walk stay valid.
            RemoveAt(i);
            ++m_Stats.nRemovedAged;
        }
    }
    // Runs on every pass, so it also closes holes that earlier byes left.
    Compact();
}

// A thread body that never returns. Each round sends a search, waits one period and then ages the
// list, so devices have that time to answer and renew their lifetime first.
void* CDeviceSearchInterface::RefreshDeviceList(void* /*pParam*/) {
    for (;;) {
        SendMessageToDevice(nullptr);
        sleep(RegistryConstants::kRefreshPeriodSeconds);
        GetInstance()->RefreshDeviceList();
    }
    return nullptr;
}

// Comparing all bytes works only because MakeSlotKey fills the rest of the key with zeros.
bool CDeviceSearchInterface::SlotKey::operator==(const SlotKey& other) const {
    return std::memcmp(text, other.text, sizeof text) == 0;
}

std::size_t CDeviceSearchInterface::SlotKeyHash::operator()(const SlotKey& key) const {
    // Hashes just the text before the padding. Equal keys hold equal text, so they get equal
    // hashes.
    return std::hash<std::string_view>()(
        std::string_view(key.text, strnlen(key.text, sizeof key.text)));
}

CDeviceSearchInterface::SlotKey CDeviceSearchInterface::MakeSlotKey(const char* strSlot) {
    SlotKey key{};
    std::memcpy(key.text, strSlot, strnlen(strSlot, sizeof key.text));
    return key;
}

void CDeviceSearchInterface::RemoveAt(std::size_t nPos) {
    m_IpIndex.erase(MakeSlotKey(m_vDeviceList[nPos].ip));
    UnindexId(MakeSlotKey(m_vDeviceList[nPos].id), nPos);
    UncountSender(m_vOrigins[nPos].strSender);
    m_AnnouncedOnly.erase(nPos);
    m_vOrigins[nPos] = DeviceOrigin();
    m_vInUse[nPos] = 0;
    --m_nEntries;
}

void CDeviceSearchInterface::CompactIfSparse() {
    // Both conditions must hold: 100 slots with 40 live entries have 60 holes, more than the live
    // ones, and are closed up if 60 also reaches kCompactFromHoles. Each such pass thus at least
    // halves the list.
    const std::size_t nHoles = m_vDeviceList.size() - m_nEntries;
    if (nHoles >= RegistryConstants::kCompactFromHoles && nHoles > m_nEntries)
        Compact();
}

void CDeviceSearchInterface::Compact() {
    std::size_t nOut = 0;
    for (std::size_t nIn = 0; nIn < m_vDeviceList.size(); ++nIn) {
        if (m_vInUse[nIn] == 0)
            continue;
        if (nOut != nIn) {
            m_vDeviceList[nOut] = m_vDeviceList[nIn];
            m_vOrigins[nOut] = std::move(m_vOrigins[nIn]);
            m_vInUse[nOut] = 1;
            m_IpIndex.find(MakeSlotKey(m_vDeviceList[nOut].ip))->second = nOut;
            // Positions move down in order, so each id's positions stay ascending.
            std::vector<std::size_t>& vPositions =
                m_IdIndex.find(MakeSlotKey(m_vDeviceList[nOut].id))->second;
            *std::lower_bound(vPositions.begin(), vPositions.end(), nIn) = nOut;
        }
        ++nOut;
    }
    if (!m_AnnouncedOnly.empty()) {
        // Positions moved down: the set is made anew, in the same order.
        m_AnnouncedOnly.clear();
        for (std::size_t i = 0; i < nOut; ++i)
            if (!m_vOrigins[i].bAnswered)
                m_AnnouncedOnly.insert(m_AnnouncedOnly.end(), i);
    }
    m_vDeviceList.resize(nOut);
    m_vOrigins.resize(nOut);
    m_vInUse.resize(nOut);
}

// Keeps the positions of an id sorted, which the binary searches and DelDeviceInfo need. A new
// entry goes to the end, but a changed id may land in the middle: 5 put into 2, 7 gives 2, 5, 7.
void CDeviceSearchInterface::IndexId(const SlotKey& id, std::size_t nPos) {
    std::vector<std::size_t>& vPositions = m_IdIndex[id];
    vPositions.insert(std::lower_bound(vPositions.begin(), vPositions.end(), nPos), nPos);
}

void CDeviceSearchInterface::UnindexId(const SlotKey& id, std::size_t nPos) {
    const auto found = m_IdIndex.find(id);
    if (found == m_IdIndex.end())
        return;
    std::vector<std::size_t>& vPositions = found->second;
    const auto at = std::lower_bound(vPositions.begin(), vPositions.end(), nPos);
    if (at != vPositions.end() && *at == nPos)
        vPositions.erase(at);
    // No empty list may stay behind, since DelDeviceInfo takes the front of whatever it finds.
    if (vPositions.empty())
        m_IdIndex.erase(found);
}

// An entry without a sender is not counted and so never meets the share limit.
void CDeviceSearchInterface::CountSender(const std::string& strSender) {
    if (!strSender.empty())
        ++m_SenderEntries[strSender];
}

void CDeviceSearchInterface::UncountSender(const std::string& strSender) {
    if (strSender.empty())
        return;
    // Dropped at zero, so the map holds only senders that have entries.
    const auto found = m_SenderEntries.find(strSender);
    if (found != m_SenderEntries.end() && --found->second == 0)
        m_SenderEntries.erase(found);
}

bool CDeviceSearchInterface::SenderHoldsItsShare(const std::string& strSender) const {
    if (m_nMaxPerSender == 0 || strSender.empty())
        return false;
    const auto found = m_SenderEntries.find(strSender);
    // With a limit of 3, a sender holding 3 entries is refused a fourth.
    return found != m_SenderEntries.end() && found->second >= m_nMaxPerSender;
}

void CDeviceSearchInterface::CountRejectedVendor(const char* strFactory) {
    // The length is bounded by the vendor field, so the argument should be such a field.
    const std::string_view strName(strFactory, strnlen(strFactory, sizeof(deviceinfo::factory)));
    const std::lock_guard<std::mutex> lock(m_RejectedMutex);
    ++m_nRejectedVendor;
    NoteRefusal(m_vRejectedVendors, strName);
}

// For a caller that needs the lock across several steps. The mutex is not recursive, so between
// this and LeaveThreadMutex the same thread must not call methods that take it, such as
// GetDeviceList.
void CDeviceSearchInterface::EnterThreadMutex() {
    pthread_mutex_lock(&m_ThreadMutex);
}

void CDeviceSearchInterface::LeaveThreadMutex() {
    pthread_mutex_unlock(&m_ThreadMutex);
}
