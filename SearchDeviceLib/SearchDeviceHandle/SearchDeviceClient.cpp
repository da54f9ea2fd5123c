// SearchDeviceClient.cpp - worker registry, probe fan-out and the record hand-off.
#include "SearchDeviceClient.h"

#include "ShowLog.h"

#include <boost/thread/lock_guard.hpp>

#include <cstring>

std::vector<IPANDSEARCHTHREAD> CSearchDeviceClient::m_vSearchDeviceThread;
bool CSearchDeviceClient::m_bMulitIP = false;
int CSearchDeviceClient::m_nPort = 1530;
SearchDeviceCallBack CSearchDeviceClient::call_backup = nullptr;
boost::mutex CSearchDeviceClient::m_SearchMutex;

// PLACEHOLDER: the worker registry operations are being written; until then they do nothing.
int CSearchDeviceClient::InitSocketThread(SearchDeviceCallBack callback, bool bMultiIP) {
    call_backup = callback;
    m_bMulitIP = bMultiIP;
    return 0;
}
void CSearchDeviceClient::InitSearchDeviceThread(bool) {}
void CSearchDeviceClient::InitSearchDeviceCommandThread() {}
void CSearchDeviceClient::GetCurrentDeviceLocalIP(std::vector<std::string>& ips) { ips.clear(); }
int CSearchDeviceClient::SendMessageToDevice(dhcppacket&) { return 0; }
void CSearchDeviceClient::ExitSocketThread() {}

void CSearchDeviceClient::HandleDeviceMessage(void* info, int /*length*/, int port) {
    SearchDeviceShowLog::io_printf("Handle %d : Search %d Thread Find Device and wait for mutex  ",
                                   port, port);
    boost::lock_guard<boost::mutex> lock(m_SearchMutex);
    SearchDeviceShowLog::io_printf("Handle %d : Search %d Thread Find Device have Mutex  ", port,
                                   port);

    // The callback gets a private copy; the worker goes on with its own buffers.
    deviceinfo copy;
    std::memcpy(&copy, info, sizeof copy);
    SearchDeviceShowLog::io_printf("Handle %d : Search %d Thread Find Device ID : %.32s, IP : %.32s  ",
                                   port, port, copy.id, copy.ip);
    call_backup(&copy, port);
    SearchDeviceShowLog::io_printf("Handle %d : Search %d Thread Find Device Success Handle  ",
                                   port, port);
}
