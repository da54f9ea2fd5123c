// SearchDeviceMulticastThread.h - SSDP-style discovery on 239.143.255.250:1900: sends the
// M-SEARCH request, turns ZEPH answers and alive/bye announcements into records.
//
// Threads: as CSearchDeviceThread.
#pragma once

#include "SearchDeviceThread.h"

#include <map>
#include <string>
#include <vector>

class CSearchDeviceMulticastThread : public CSearchDeviceThread {
public:
    using CSearchDeviceThread::InitSearchThread;

    void ExitSearchThread() override;
    // Sends the M-SEARCH request to the group: by the system's route, or, limited to named
    // interfaces, once out of each of them. Always 0.
    int SendSearchCommandToDevice(dhcppacket& packet) override;
    // Joins the group on every interface of the search, now and after every later set-up, and
    // leaves it on the interfaces that are gone. Limited to named interfaces, the group is
    // joined on those alone (not on the one the system would choose).
    void FollowInterfaces(const std::vector<LocalInterface>& interfaces, bool onlyThese) override;
    void HandleReceiveInfo(char* data, int length, std::string& sender) override;
    int WorkerKind() const override;
    int SendToTarget(const dhcppacket& probe, std::uint32_t address) override;
    int RecordProtocol() const override;

    // true joins the group, false leaves it; failures are logged, never thrown.
    void AlterMulticastGroupInfo(bool join);
    // One set-up retry on the next port, at most 20 over the worker's life.
    void HandleInitSearchThreadError();
    // First character that is neither blank nor tab; null for null.
    static char* str_ltrim(char* s);

protected:
    // Set-up hooks: the group is joined on the open socket, before the bind (a failed join is
    // logged and set-up goes on); a failed set-up moves to the next port when bRetryNextPort.
    void ApplySocketOptions() override;
    void AfterBind() override;
    void OnSetUpFailed() override;

private:
    // Joins on the interfaces of m_vInterfaces that have no membership yet, leaves those that
    // are gone, and counts the memberships.
    void JoinOnInterfaces();

    // Controlling thread only.
    std::vector<LocalInterface> m_vInterfaces;
    bool m_bFollowing = false;
    bool m_bOnlyNamed = false;
    bool m_bDefaultJoined = false; // the join of the specified set-up, on the system's interface
    // Interfaces joined on this socket, by index: their name, and whether the membership is
    // the one the system's choice already made (never left by hand).
    struct Membership {
        std::string name;
        bool systems;
    };
    std::map<unsigned, Membership> m_mapJoined;
};
