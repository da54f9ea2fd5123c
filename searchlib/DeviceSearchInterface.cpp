// DeviceSearchInterface.cpp - the device registry.
#include "DeviceSearchInterface.h"

#include "RegistryConstants.h"
#include "SearchProtocol.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// Holds a POSIX mutex for one block.
class ScopedThreadMutex {
public:
    explicit ScopedThreadMutex(pthread_mutex_t& mutex) : m_Mutex(mutex) {
        pthread_mutex_lock(&m_Mutex);
    }
    ~ScopedThreadMutex() { pthread_mutex_unlock(&m_Mutex); }
    ScopedThreadMutex(const ScopedThreadMutex&) = delete;
    ScopedThreadMutex& operator=(const ScopedThreadMutex&) = delete;

private:
    pthread_mutex_t& m_Mutex;
};

// The whole name, terminating NUL included, must match: nothing longer, nothing shorter.
bool IsWhitelistedVendor(const char* strFactory) {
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
    }
    return origin;
}

} // namespace

void ToUpper(char* strText) {
    for (; *strText != '\0'; ++strText) {
        if (*strText >= 'a' && *strText <= 'z')
            *strText = static_cast<char>(*strText - 32);
    }
}

CDeviceSearchInterface::CDeviceSearchInterface() : m_pCallBack(nullptr) {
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
        pInstance->DelDeviceInfo(info.id);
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
    std::printf("\nNewDeviceInfo.factory = %s\n", NewDeviceInfo.factory);

    if (!IsWhitelistedVendor(NewDeviceInfo.factory))
        return;

    DeviceOrigin seen = origin;
    seen.nLastSeen = static_cast<std::int64_t>(std::time(nullptr));

    ScopedThreadMutex lock(m_ThreadMutex);
    for (std::size_t i = 0; i < m_vDeviceList.size(); ++i) {
        deviceinfo& entry = m_vDeviceList[i];
        if (entry.compare(NewDeviceInfo)) {
            entry.lifetime = NewDeviceInfo.lifetime;
            m_vOrigins[i] = seen;
            return;
        }
        if (std::strncmp(entry.ip, NewDeviceInfo.ip, sizeof entry.ip) == 0) {
            entry.alterValue(NewDeviceInfo);
            m_vOrigins[i] = seen;
            return;
        }
    }
    m_vDeviceList.push_back(NewDeviceInfo);
    m_vOrigins.push_back(seen);
}

void CDeviceSearchInterface::DelDeviceInfo(const char* strID) {
    ScopedThreadMutex lock(m_ThreadMutex);
    for (auto it = m_vDeviceList.begin(); it != m_vDeviceList.end(); ++it) {
        if (std::strncmp(it->id, strID, sizeof it->id) == 0) {
            m_vOrigins.erase(m_vOrigins.begin() + (it - m_vDeviceList.begin()));
            m_vDeviceList.erase(it);
            return;
        }
    }
}

void CDeviceSearchInterface::GetDeviceList(std::vector<deviceinfo>& vDeviceList) {
    ScopedThreadMutex lock(m_ThreadMutex);
    vDeviceList = m_vDeviceList;
}

void CDeviceSearchInterface::GetDeviceEntries(std::vector<DeviceEntry>& vEntries) {
    ScopedThreadMutex lock(m_ThreadMutex);
    vEntries.resize(m_vDeviceList.size());
    for (std::size_t i = 0; i < m_vDeviceList.size(); ++i) {
        std::memcpy(static_cast<void*>(&vEntries[i].record), &m_vDeviceList[i], sizeof(deviceinfo));
        vEntries[i].origin = m_vOrigins[i];
    }
}

RegistryStats CDeviceSearchInterface::GetStats() {
    ScopedThreadMutex lock(m_ThreadMutex);
    RegistryStats stats;
    stats.nSize = m_vDeviceList.size();
    stats.nCapacity = m_vDeviceList.max_size();
    return stats;
}

void CDeviceSearchInterface::ClearDeviceList() {
    ScopedThreadMutex lock(m_ThreadMutex);
    m_vDeviceList.clear();
    m_vOrigins.clear();
}

void CDeviceSearchInterface::RefreshDeviceList() {
    ScopedThreadMutex lock(m_ThreadMutex);
    auto it = m_vDeviceList.begin();
    while (it != m_vDeviceList.end()) {
        const std::int64_t nLifetime = it->lifetime - RegistryConstants::kAgeingStep;
        if (nLifetime >= RegistryConstants::kAgeingKeepFrom) {
            it->lifetime = nLifetime;
            ++it;
        } else {
            m_vOrigins.erase(m_vOrigins.begin() + (it - m_vDeviceList.begin()));
            it = m_vDeviceList.erase(it);
        }
    }
}

void* CDeviceSearchInterface::RefreshDeviceList(void* /*pParam*/) {
    for (;;) {
        SendMessageToDevice(nullptr);
        sleep(RegistryConstants::kRefreshPeriodSeconds);
        GetInstance()->RefreshDeviceList();
    }
    return nullptr;
}

void CDeviceSearchInterface::EnterThreadMutex() {
    pthread_mutex_lock(&m_ThreadMutex);
}

void CDeviceSearchInterface::LeaveThreadMutex() {
    pthread_mutex_unlock(&m_ThreadMutex);
}
