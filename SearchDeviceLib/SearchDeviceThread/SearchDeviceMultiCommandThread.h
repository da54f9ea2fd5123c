// SearchDeviceMultiCommandThread.h - the SSDP-style search from one local IPv4 address: bound
// to that address and its own port, joins no group, so it sees the answers to its own requests.
//
// Threads: as CSearchDeviceThread.
#pragma once

#include "SearchDeviceMulticastThread.h"

class CSearchDeviceMultiCommandThead : public CSearchDeviceMulticastThread {
public:
    using CSearchDeviceMulticastThread::InitSearchThread;

    void ExitSearchThread() override;
    int WorkerKind() const override;
    int SendToTarget(const dhcppacket& probe, std::uint32_t address) override;
    // Joins nothing: the group belongs to the group worker.
    void FollowInterfaces(const std::vector<LocalInterface>& interfaces, bool onlyThese) override;

protected:
    // Set-up hooks: no group membership; bound to strIP (the wildcard when empty) and nPort.
    // The retry on the next port is the group worker's.
    void ApplySocketOptions() override;
    boost::asio::ip::udp::endpoint LocalEndpoint() const override;
    // The request leaves by this worker's own interface (IP_MULTICAST_IF set to strIP), not by
    // the system's route for the group, so each subnet gets its own search.
    void AfterBind() override;
};
