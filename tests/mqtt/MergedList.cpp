// Local and remote devices in one list: local first and winning for the same id.
#include "MergedList.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks how MergeDeviceLists joins the devices found here with those reported by other sites.
// Local and Remote build the two kinds of input, and the tests look at the order, the origin and
// the texts of the merged list.
deviceinfo Local(const char* strId, const char* strIp) {
    deviceinfo d{};
    std::strncpy(d.id, strId, sizeof d.id - 1);
    std::strncpy(d.ip, strIp, sizeof d.ip - 1);
    std::strncpy(d.factory, "QEV", sizeof d.factory - 1);
    return d;
}

RemoteDevice Remote(const char* strSite, const char* strId, SiteState state) {
    RemoteDevice r;
    r.strSite = strSite;
    r.strId = strId;
    r.strIp = "10.77.2.10";
    r.siteState = state;
    return r;
}

TEST(MergedListTest, LocalComeFirstAndWinForTheSameId) {
    const auto vMerged = MergeDeviceLists({Local("A1", "10.77.1.10"), Local("B2", "10.77.1.11")},
                                          {Remote("office", "A1", SiteState::Online),
                                           Remote("office", "C3", SiteState::Offline),
                                           Remote("home", "B2", SiteState::Online)});
    // Five devices go in; the remote A1 and B2 fall to the local ones, whichever site they come
    // from, and C3 remains.
    ASSERT_EQ(vMerged.size(), 3u);
    EXPECT_TRUE(vMerged[0].bLocal);
    EXPECT_EQ(vMerged[0].strIp, "10.77.1.10");
    EXPECT_EQ(vMerged[0].strSite, "");
    EXPECT_EQ(vMerged[1].strId, "B2");
    EXPECT_TRUE(vMerged[1].bLocal);
    EXPECT_FALSE(vMerged[2].bLocal);
    EXPECT_EQ(vMerged[2].strId, "C3");
    EXPECT_EQ(vMerged[2].strSite, "office");
    EXPECT_EQ(vMerged[2].siteState, SiteState::Offline);
}

TEST(MergedListTest, LocalTextsAreEscapedLikeRemoteOnes) {
    // The local id ends in the raw byte E9, the remote one in the four characters \xE9. Escaping
    // has to come before the ids are compared, or the list would hold two devices.
    const auto vMerged = MergeDeviceLists({Local("caf\xE9", "10.77.1.10")},
                                          {Remote("office", "caf\\xE9", SiteState::Online)});
    ASSERT_EQ(vMerged.size(), 1u);
    EXPECT_EQ(vMerged[0].strId, "caf\\xE9");
}

} // namespace
