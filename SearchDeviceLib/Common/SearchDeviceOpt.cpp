// SearchDeviceOpt.cpp - the library's three exported entry points.
#include "SearchDeviceOpt.h"

#include "CommonStruct.h"
#include "SearchDeviceClient.h"
#include "SearchDeviceRetry.h"
#include "SearchDeviceSenders.h"
#include "SearchDeviceTargets.h"
#include "SearchProtocol.h"
#include "ShowLog.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

// The library runs once per process. The workers are never destroyed and their receive
// threads may still be winding down after search_dll_exit, so a later search_dll_init would
// rewrite the log settings and the callback under running threads and find the old workers'
// entries in the registry; it is ignored instead, as is a second one while running.
bool g_bInitialised = false;

} // namespace

extern "C" {

SEARCHDEVICE_API int search_dll_init(SearchDeviceCallBack callback, bool bLog, const char* logPath,
                                     bool bMultiIP) {
    if (g_bInitialised)
        return 0;
    g_bInitialised = true;

    SearchDeviceShowLog::io_log_init(bLog, logPath);
    CSearchDeviceClient::InitSocketThread(callback, bMultiIP);
    return 0;
}

SEARCHDEVICE_API void search_dll_exit(void) {
    CSearchDeviceClient::ExitSocketThread();
    SearchDeviceShowLog::io_log_exit();
}

SEARCHDEVICE_API int SendMessageToDevice(dhcppacket* pdhcp) {
    if (pdhcp != nullptr) {
        SearchDeviceShowLog::io_printf("SendMessage : pdhcp is not NULL ");
        CSearchDeviceClient::SendMessageToDevice(*pdhcp);
        return 0;
    }

    SearchDeviceShowLog::io_printf("SendMessage : pdhcp is NULL ");
    dhcppacket probe;
    std::memset(&probe, 0, sizeof probe);
    probe.op = SearchProtocol::kOpProbe;
    probe.type = SearchProtocol::kProbeType;
    std::memset(probe.xid, 0xFF, sizeof probe.xid);
    CSearchDeviceClient::SendMessageToDevice(probe);
    return 0;
}

SEARCHDEVICE_API int search_dll_record_origin(searchdevice_origin* origin) {
    if (origin == nullptr)
        return 0;
    return CSearchDeviceClient::CurrentRecordOrigin(*origin) ? 1 : 0;
}

SEARCHDEVICE_API int search_dll_worker_status(searchdevice_worker_status* out, int max) {
    if (max < 0)
        max = 0;
    return CSearchDeviceClient::GetWorkerStatus(out, max);
}

SEARCHDEVICE_API int search_dll_set_interfaces(const char* const* names, int count) {
    if (g_bInitialised || count < 0 || (count > 0 && names == nullptr))
        return -1;
    try {
        std::vector<std::string> list;
        for (int i = 0; i < count; ++i) {
            if (names[i] == nullptr || names[i][0] == '\0' || std::strlen(names[i]) >= 16)
                return -1;
            list.emplace_back(names[i]);
        }
        CSearchDeviceClient::SetInterfaceNames(list);
    } catch (const std::exception&) {
        return -1; // out of memory: the list stays as it was
    }
    return 0;
}

SEARCHDEVICE_API int search_dll_check_target(const char* address) {
    in_addr parsed{};
    if (address == nullptr || ::inet_pton(AF_INET, address, &parsed) != 1)
        return SEARCHDEVICE_TARGET_NOT_ADDRESS;
    // A target is one host: the local probes already cover groups and broadcasts, and the
    // ranges below are no device's address.
    const std::uint32_t host = ntohl(parsed.s_addr);
    if ((host >> 24) == 0)
        return SEARCHDEVICE_TARGET_THIS_NETWORK;
    if ((host >> 28) == 0xE)
        return SEARCHDEVICE_TARGET_MULTICAST;
    if ((host >> 28) == 0xF)
        return SEARCHDEVICE_TARGET_RESERVED;
    if (CSearchDeviceSenders::IsSubnetBroadcast(parsed.s_addr))
        return SEARCHDEVICE_TARGET_SUBNET_BROADCAST;
    return SEARCHDEVICE_TARGET_OK;
}

SEARCHDEVICE_API int search_dll_set_targets(const char* const* addresses, int count) {
    if (count < 0 || (count > 0 && addresses == nullptr))
        return -1;
    try {
        std::vector<std::uint32_t> list;
        for (int i = 0; i < count; ++i) {
            if (search_dll_check_target(addresses[i]) != SEARCHDEVICE_TARGET_OK)
                return -1;
            in_addr parsed{};
            ::inet_pton(AF_INET, addresses[i], &parsed);
            list.push_back(parsed.s_addr);
        }
        const int held = CSearchDeviceTargets::SetTargets(list);
        CSearchDeviceSenders::SetTargets(CSearchDeviceTargets::Targets());
        return held;
    } catch (const std::exception&) {
        return -1; // out of memory: the list stays as it was
    }
}

SEARCHDEVICE_API int search_dll_unsearched(searchdevice_unsearched* out, int max) {
    return CSearchDeviceClient::GetUnsearched(out, max);
}

SEARCHDEVICE_API uint64_t search_dll_refused_senders(void) {
    return CSearchDeviceSenders::Refused();
}

SEARCHDEVICE_API int search_dll_set_spaced_retry(int on) {
    CSearchDeviceRetry::SetEnabled(on != 0);
    return 0;
}

} // extern "C"
