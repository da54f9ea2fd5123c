// SearchDeviceBroadcastThread.h - discovery by a 148-byte broadcast probe from port 67 to
// 255.255.255.255:68; answers (op 12) become records.
//
// Threads: as CSearchDeviceThread. InitSearchThread and SendSearchCommandToDevice run on the
// controlling thread; HandleReceiveInfo, HandleDeviceInfo and FindStringValue on the receive
// thread (the last two touch only their arguments and may be called from any thread).
#pragma once

#include "SearchDeviceThread.h"

#include <cstddef>
#include <vector>

class CSearchDeviceBroadcastThread : public CSearchDeviceThread {
public:
    using CSearchDeviceThread::InitSearchThread;

    // Sends the 148 bytes of packet, unchanged, to 255.255.255.255:68: by the system's route,
    // or, when it follows the interfaces, once out of each of them. Always 0.
    int SendSearchCommandToDevice(dhcppacket& packet) override;
    // Keeps the interfaces the probe is to leave by.
    void FollowInterfaces(const std::vector<LocalInterface>& interfaces, bool onlyThese) override;
    // Hands on every 148-byte answer (op 12) that differs from the record handed on last.
    void HandleReceiveInfo(char* data, int length, std::string& sender) override;
    int WorkerKind() const override;
    int SendToTarget(const dhcppacket& probe, std::uint32_t address) override;
    int RecordProtocol() const override;

    // Fills type, id, host, factory and product of info (text slots zeroed) from an answer.
    // Always 1.
    int HandleDeviceInfo(const dhcppacket& packet, deviceinfo& info);
    // Copies the value of the first occurrence of key (a plain substring search) in
    // text[0, textLength) into dest, at most maxCount characters: a value closed by "&" writes
    // only its characters, the last value is followed by zeros up to maxCount. 1 when the key
    // was found, 0 otherwise (dest untouched).
    int FindStringValue(const char* text, std::size_t textLength, char* dest, int maxCount,
                        const char* key, int keyLength);

protected:
    // Set-up hooks: its own creation line, permission to broadcast, no retry on failure (the
    // broadcast port is fixed by the devices).
    const char* CreationLine() const override;
    void ApplySocketOptions() override;

private:
    // Controlling thread only.
    std::vector<LocalInterface> m_vInterfaces;
    bool m_bFollowing = false;
    bool m_bOnlyNamed = false;
};
