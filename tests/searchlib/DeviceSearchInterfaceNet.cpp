// The registry started on the real library with a front-end callback. Runs inside a network
// namespace of its own (loopback only): the library's workers bind their ports there.
#include "DeviceSearchInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Seen {
    const void* pRecord = nullptr;
    std::string strFactory;
    int nPort = 0;
    int nCalls = 0;
};
Seen g_Seen;

int FrontEndCallback(void* pDeviceInfo, int nPort) {
    const auto* pDevice = static_cast<const deviceinfo*>(pDeviceInfo);
    g_Seen.pRecord = pDeviceInfo;
    g_Seen.strFactory = pDevice->factory;
    g_Seen.nPort = nPort;
    ++g_Seen.nCalls;
    return 40 + pDevice->type;
}

TEST(RegistryWithLibraryTest, FrontEndCallbackGetsTheLibrarysRecordForEveryKind) {
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    ASSERT_EQ(pRegistry->DeviceSearchDllInit(&FrontEndCallback, false, nullptr, true), 0);
    EXPECT_EQ(pRegistry->SendSearchDeviceCommand(nullptr), 0);
    pRegistry->ClearDeviceList();

    struct Case {
        int nType;
        int nPort;
        std::size_t nListSize; // after the record
    };
    // Answer, alive, another kind, bye: the callback sees each, the list follows the kind.
    const Case cases[] = {{1, 67, 1}, {2, 1900, 1}, {0, 1530, 1}, {4, 1550, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.nType));
        deviceinfo d;
        std::strcpy(d.id, "net-1");
        std::strcpy(d.ip, "127.0.0.9");
        std::strcpy(d.factory, "tando5");
        d.type = c.nType;
        const int nCallsBefore = g_Seen.nCalls;
        testing::internal::CaptureStdout();
        const int nResult = CDeviceSearchInterface::SearchDeviceRecallHandle(&d, c.nPort);
        testing::internal::GetCapturedStdout();

        EXPECT_EQ(nResult, 40 + c.nType);
        EXPECT_EQ(g_Seen.nCalls, nCallsBefore + 1);
        EXPECT_EQ(g_Seen.pRecord, &d);
        EXPECT_EQ(g_Seen.strFactory, "tando5"); // as received, not upper-cased
        EXPECT_EQ(g_Seen.nPort, c.nPort);
        EXPECT_STREQ(d.factory, "tando5");

        std::vector<deviceinfo> v;
        pRegistry->GetDeviceList(v);
        ASSERT_EQ(v.size(), c.nListSize);
        if (!v.empty()) {
            EXPECT_STREQ(v[0].factory, "TANDO5");
        }
    }
}

} // namespace
