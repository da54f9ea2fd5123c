// SearchDeviceMultiCommandThread.h - the SSDP-style search from one local IPv4 address: bound
// to that address and its own port, joins no group, so it sees the answers to its own requests.
//
// Threads: as CSearchDeviceThread.
#pragma once

#include "SearchDeviceMulticastThread.h"

class CSearchDeviceMultiCommandThead : public CSearchDeviceMulticastThread {
public:
    using CSearchDeviceMulticastThread::InitSearchThread;

    void InitSearchThread() override;
    void ExitSearchThread() override;
};
