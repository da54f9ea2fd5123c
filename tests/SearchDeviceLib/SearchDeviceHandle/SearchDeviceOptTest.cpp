// SearchDeviceOptTest.cpp - the three exported entry points, through the library's own
// process-wide state: before init, the first init, the probes they put on the wire, a second
// init and an init after exit.
//
// The library starts once per process, so the whole life runs as one test, phase by phase.
// It runs inside a namespace of its own with a made-up LAN (with-test-lan); broadcasts that
// leave its default interface are looped back to the capture socket on port 68.
#include "ClientTestSupport.h"

#include "SearchDeviceClient.h"
#include "SearchDeviceOpt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using clienttest::CaptureSocket;
using clienttest::LogDir;

namespace {

int FirstCallback(void*, int) {
    return 0;
}
int SecondCallback(void*, int) {
    return 0;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(EntryPointsTest, LifeOfTheLibrary) {
    LogDir log;
    CaptureSocket capture(68);

    {
        SCOPED_TRACE("before search_dll_init");
        EXPECT_EQ(SendMessageToDevice(nullptr), 0);
        EXPECT_TRUE(CSearchDeviceClient::m_vSearchDeviceThread.empty());
        EXPECT_FALSE(capture.Receive(300ms)) << "a probe went out before init";
        search_dll_exit(); // stops nothing, breaks nothing
    }

    {
        SCOPED_TRACE("search_dll_init");
        EXPECT_EQ(search_dll_init(&FirstCallback, true, log.Path().c_str(), false), 0);
        EXPECT_EQ(CSearchDeviceClient::m_vSearchDeviceThread.size(), 2u);
        EXPECT_EQ(CSearchDeviceClient::call_backup, &FirstCallback);
    }

    {
        SCOPED_TRACE("default probe");
        EXPECT_EQ(SendMessageToDevice(nullptr), 0);
        auto d = capture.Receive(2000ms);
        ASSERT_TRUE(d) << "no probe arrived";
        std::vector<unsigned char> expected(148, 0);
        expected[0] = 0x0B;
        expected[1] = 0x01;
        std::fill(expected.begin() + 4, expected.begin() + 8, 0xFF);
        EXPECT_EQ(d->bytes, expected);
        EXPECT_EQ(d->sourcePort, 67);
    }

    {
        SCOPED_TRACE("worker status");
        EXPECT_EQ(search_dll_worker_status(nullptr, 0), 2);
        searchdevice_worker_status status[3];
        std::memset(status, 0x5a, sizeof status);
        // Only as many entries as asked for are written.
        EXPECT_EQ(search_dll_worker_status(status, 1), 2);
        EXPECT_EQ(status[0].kind, SEARCHDEVICE_WORKER_BROADCAST);
        EXPECT_EQ(status[1].kind, 0x5a5a5a5a);
        EXPECT_EQ(search_dll_worker_status(status, 3), 2);
        EXPECT_EQ(status[2].kind, 0x5a5a5a5a);
        const int kinds[] = {SEARCHDEVICE_WORKER_BROADCAST, SEARCHDEVICE_WORKER_MULTICAST};
        const int ports[] = {67, 1900};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(status[i].kind, kinds[i]);
            EXPECT_EQ(status[i].state, SEARCHDEVICE_STATE_RUNNING);
            EXPECT_EQ(status[i].port, ports[i]);
            EXPECT_EQ(status[i].requested_port, ports[i]);
            EXPECT_STREQ(status[i].local_ip, "");
            EXPECT_EQ(status[i].setup_errno, 0);
            EXPECT_EQ(status[i].send_failures, 0u);
            EXPECT_GT(status[i].rcvbuf_bytes, 0);
        }
        EXPECT_EQ(status[0].sends, 1u) << "the default probe";
        EXPECT_EQ(status[1].sends, 1u) << "the search request";
        EXPECT_EQ(status[1].groups_joined, 1);
    }

    {
        SCOPED_TRACE("caller's packet with op 5");
        dhcppacket packet;
        std::memset(&packet, 0, sizeof packet);
        packet.op = 5;
        packet.type = 9;
        packet.hops = 3;
        std::memset(packet.ciaddr, 0x11, sizeof packet.ciaddr);
        std::memcpy(packet.options, "left=as&it=is", 13);
        std::memset(packet.options + 100, 'x', 28); // text up to the last byte, no NUL
        EXPECT_EQ(SendMessageToDevice(&packet), 0);
        auto d = capture.Receive(2000ms);
        ASSERT_TRUE(d) << "the caller's packet did not arrive";
        const auto* raw = reinterpret_cast<const unsigned char*>(&packet);
        EXPECT_EQ(d->bytes, std::vector<unsigned char>(raw, raw + sizeof packet));
    }

    {
        SCOPED_TRACE("second search_dll_init is ignored");
        EXPECT_EQ(search_dll_init(&SecondCallback, false, nullptr, true), 0);
        EXPECT_EQ(CSearchDeviceClient::m_vSearchDeviceThread.size(), 2u);
        EXPECT_EQ(CSearchDeviceClient::call_backup, &FirstCallback);
        EXPECT_FALSE(CSearchDeviceClient::m_bMulitIP);
    }

    {
        SCOPED_TRACE("search_dll_init after search_dll_exit is ignored");
        search_dll_exit();
        EXPECT_EQ(search_dll_init(&SecondCallback, true, log.Path().c_str(), true), 0);
        EXPECT_EQ(CSearchDeviceClient::m_vSearchDeviceThread.size(), 2u);
        EXPECT_EQ(CSearchDeviceClient::call_backup, &FirstCallback);
        EXPECT_EQ(SendMessageToDevice(nullptr), 0); // stopped workers: the send fails, quietly
        EXPECT_FALSE(capture.Receive(300ms)) << "a stopped library still sends";
        searchdevice_worker_status status[2];
        ASSERT_EQ(search_dll_worker_status(status, 2), 2);
        EXPECT_EQ(status[0].state, SEARCHDEVICE_STATE_STOPPED);
        EXPECT_EQ(status[1].state, SEARCHDEVICE_STATE_STOPPED);
    }

    {
        SCOPED_TRACE("log");
        const std::string content = log.Content();
        const std::vector<std::string> lines = log.Messages();
        EXPECT_EQ(lines.front(), "------Start Log System-------");
        EXPECT_TRUE(Contains(lines, "SendMessage : pdhcp is NULL "));
        EXPECT_TRUE(Contains(lines, "SendMessage : pdhcp is not NULL "));
        EXPECT_TRUE(Contains(lines, "------Exit Log System-------"));
        // The ignored init after exit wrote no second start banner.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "------Start Log System-------"), 1);
    }
}

} // namespace
