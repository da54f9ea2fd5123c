// Changes of the device list between two copies, as --watch reports them.
#include "DeviceDiff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

deviceinfo D(const char* strIP, const char* strHost, int nType = 1, std::int64_t nLife = 60) {
    deviceinfo d;
    std::strcpy(d.ip, strIP);
    std::strcpy(d.id, strIP);
    std::strcpy(d.host, strHost);
    std::strcpy(d.factory, "QEV");
    d.type = nType;
    d.lifetime = nLife;
    return d;
}

std::vector<std::string> Describe(const std::vector<DeviceChange>& vChanges) {
    std::vector<std::string> v;
    for (const DeviceChange& c : vChanges)
        v.push_back(std::string(DeviceChangeName(c.kind)) + " " + c.device.ip + " " +
                    c.device.host);
    return v;
}

TEST(DeviceDiffTest, ChangesBetweenTwoLists) {
    struct Case {
        const char* strName;
        std::vector<deviceinfo> vOld, vNew;
        std::vector<std::string> vExpected;
    };
    const Case cases[] = {
        {"nothing to nothing", {}, {}, {}},
        {"first devices", {}, {D("1", "a"), D("2", "b")}, {"added 1 a", "added 2 b"}},
        {"lifetime only is no change", {D("1", "a", 1, 50)}, {D("1", "a", 1, 60)}, {}},
        {"kind changes", {D("1", "a", 1)}, {D("1", "a", 2)}, {"changed 1 a"}},
        {"content changes", {D("1", "a")}, {D("1", "z")}, {"changed 1 z"}},
        {"bye", {D("1", "a"), D("2", "b")}, {D("2", "b")}, {"removed 1 a"}},
        {"all gone", {D("1", "a"), D("2", "b")}, {}, {"removed 1 a", "removed 2 b"}},
        {"mixed: new order first, then removals in old order",
         {D("1", "a"), D("2", "b"), D("3", "c")},
         {D("3", "c2"), D("4", "d")},
         {"changed 3 c2", "added 4 d", "removed 1 a", "removed 2 b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        EXPECT_EQ(Describe(DiffDeviceLists(c.vOld, c.vNew)), c.vExpected);
    }
}

} // namespace
