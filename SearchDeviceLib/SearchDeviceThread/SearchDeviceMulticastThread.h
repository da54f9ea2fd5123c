// SearchDeviceMulticastThread.h - SSDP-style discovery on 239.143.255.250:1900: sends the
// M-SEARCH request, turns ZEPH answers and alive/bye announcements into records.
//
// Threads: as CSearchDeviceThread.
#pragma once

#include "SearchDeviceThread.h"

class CSearchDeviceMulticastThread : public CSearchDeviceThread {
public:
    using CSearchDeviceThread::InitSearchThread;

    void ExitSearchThread() override;
    int SendSearchCommandToDevice(dhcppacket& packet) override;
    void HandleReceiveInfo(char* data, int length, std::string& sender) override;
    int WorkerKind() const override;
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
    void OnSetUpFailed() override;
};
