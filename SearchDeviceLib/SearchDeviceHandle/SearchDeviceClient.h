// SearchDeviceClient.h - the library's centre: creates the discovery workers, fans every probe
// out to them, and hands every accepted record to the caller's callback, one at a time.
//
// Threads: every operation but HandleDeviceMessage runs on the host's controlling thread, one
// call at a time, without a lock. HandleDeviceMessage runs on the workers' receive threads and
// is serialised by m_SearchMutex.
#pragma once

#include "CommonStruct.h"

#include <boost/thread/mutex.hpp>

#include <string>
#include <vector>

class CSearchDeviceThread;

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

    static int InitSocketThread(SearchDeviceCallBack callback, bool bMultiIP);
    static void InitSearchDeviceThread(bool bMultiIP);
    static void InitSearchDeviceCommandThread();
    static void GetCurrentDeviceLocalIP(std::vector<std::string>& ips);
    static int SendMessageToDevice(dhcppacket& packet);
    static void ExitSocketThread();

    // The record hand-off: copies 240 bytes from info and calls call_backup with the copy and
    // the worker's port, under m_SearchMutex. length is not consulted.
    static void HandleDeviceMessage(void* info, int length, int port);

    static std::vector<IPANDSEARCHTHREAD> m_vSearchDeviceThread;
    static bool m_bMulitIP;
    static int m_nPort;
    static SearchDeviceCallBack call_backup;
    static boost::mutex m_SearchMutex;
};
