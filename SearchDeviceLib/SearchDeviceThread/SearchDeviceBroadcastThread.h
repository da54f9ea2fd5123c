// SearchDeviceBroadcastThread.h - discovery by a 148-byte broadcast probe from port 67 to
// 255.255.255.255:68; answers (op 12) become records.
//
// Threads: as CSearchDeviceThread.
#pragma once

#include "SearchDeviceThread.h"

class CSearchDeviceBroadcastThread : public CSearchDeviceThread {
public:
    using CSearchDeviceThread::InitSearchThread;

    void InitSearchThread() override;
    int SendSearchCommandToDevice(dhcppacket& packet) override;
    void HandleReceiveInfo(char* data, int length, std::string& sender) override;

    // Fills type, id, host, factory and product of info from an answer. Always 1.
    int HandleDeviceInfo(const dhcppacket& packet, deviceinfo& info);
    // Copies the value of the first occurrence of key (a plain substring search) into dest,
    // at most maxCount characters. 1 when the key was found, 0 otherwise (dest untouched).
    int FindStringValue(const char* text, char* dest, int maxCount, const char* key, int keyLength);
};
