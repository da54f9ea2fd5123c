// Every site's devices as read from the broker: good messages change it, bad ones are counted
// and change nothing, and it stays within its bound.
#include "RemoteInventory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

const std::string kDevice =
    R"({"id":"A1","ip":"10.77.1.10","host":"qnas","product":"NS100","firmware":"1.0",)"
    R"("os_version":"2.1","vendor":"QEV","type":1,"lifetime":60,"site":"office",)"
    R"("from":"10.77.1.10","seen":1000})";

TEST(RemoteInventoryTest, DevicesComeWithTheirSiteAndItsState) {
    RemoteInventory inventory("nas");
    EXPECT_TRUE(inventory.Apply("nas/office/devices/A1", kDevice));
    EXPECT_TRUE(inventory.Apply("nas/home%20two/devices/A1", kDevice));
    EXPECT_TRUE(inventory.Apply("nas/office/status", "offline"));
    const auto vDevices = inventory.Devices();
    ASSERT_EQ(vDevices.size(), 2u);
    EXPECT_EQ(vDevices[0].strSite, "home two");
    EXPECT_EQ(vDevices[0].siteState, SiteState::Unknown);
    EXPECT_EQ(vDevices[1].strSite, "office");
    EXPECT_EQ(vDevices[1].siteState, SiteState::Offline);
    EXPECT_EQ(vDevices[1].strHost, "qnas");
    EXPECT_EQ(vDevices[1].strFrom, "10.77.1.10");
    EXPECT_EQ(vDevices[1].nSeen, 1000);
    const auto vSites = inventory.Sites();
    ASSERT_EQ(vSites.size(), 2u);
    EXPECT_EQ(vSites[1].strName, "office");
    EXPECT_EQ(vSites[1].nDevices, 1u);
}

TEST(RemoteInventoryTest, EmptyPayloadsRemoveDevicesAndForgetStates) {
    RemoteInventory inventory("nas");
    inventory.Apply("nas/office/devices/A1", kDevice);
    inventory.Apply("nas/office/status", "online");
    EXPECT_FALSE(inventory.Apply("nas/office/devices/A1", kDevice)); // the same again
    EXPECT_TRUE(inventory.Apply("nas/office/devices/A1", ""));
    EXPECT_FALSE(inventory.Apply("nas/office/devices/A1", ""));
    EXPECT_TRUE(inventory.Devices().empty());
    EXPECT_TRUE(inventory.Apply("nas/office/status", ""));
    EXPECT_TRUE(inventory.Sites().empty());
    EXPECT_EQ(inventory.Ignored(), 0u);
}

TEST(RemoteInventoryTest, MalformedMessagesAreIgnoredAndCounted) {
    const std::string strLong = "\"" + std::string(RemoteInventory::kMaxTextBytes + 1, 'x') + "\"";
    struct Case {
        const char* strWhat;
        std::string strTopic;
        std::string strPayload;
    };
    const Case cases[] = {
        {"not JSON", "nas/s/devices/A1", "{id"},
        {"an array", "nas/s/devices/A1", "[1,2]"},
        {"a text", "nas/s/devices/A1", "\"A1\""},
        {"no id", "nas/s/devices/A1", R"({"ip":"1.2.3.4"})"},
        {"no ip", "nas/s/devices/A1", R"({"id":"A1"})"},
        {"a number for a text", "nas/s/devices/A1", R"({"id":5,"ip":"1.2.3.4"})"},
        {"a text for a number", "nas/s/devices/A1", R"({"id":"A1","ip":"x","seen":"now"})"},
        {"a fraction for a number", "nas/s/devices/A1", R"({"id":"A1","ip":"x","type":1.5})"},
        {"a text too long", "nas/s/devices/A1", R"({"id":"A1","ip":"x","host":)" + strLong + "}"},
        {"too long", "nas/s/devices/A1",
         R"({"id":"A1","ip":"x","pad":")" + std::string(RemoteInventory::kMaxPayloadBytes, 'x') +
             "\"}"},
        {"a site level no finder makes", "nas/a b/devices/A1", kDevice},
        {"a device level no finder makes", "nas/s/devices/%41", kDevice},
        {"an unknown status", "nas/s/status", "sleeping"},
        {"another prefix", "other/s/devices/A1", kDevice},
        {"a deeper topic", "nas/s/devices/A1/x", kDevice},
        {"a summary that is not JSON", "nas/s/summary", "7"},
        {"a summary without a count", "nas/s/summary", R"({"generation":1})"},
        {"a summary with a negative count", "nas/s/summary", R"({"devices":-1})"},
        {"a summary with a text count", "nas/s/summary", R"({"devices":"7"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strWhat);
        RemoteInventory inventory("nas");
        EXPECT_FALSE(inventory.Apply(c.strTopic, c.strPayload));
        EXPECT_EQ(inventory.Ignored(), 1u);
        EXPECT_TRUE(inventory.Devices().empty());
        EXPECT_TRUE(inventory.Sites().empty());
    }
}

// A finder that does not know where a record came from publishes "from": null, as --json does.
TEST(RemoteInventoryTest, AnUnknownSenderIsNull) {
    RemoteInventory inventory("nas");
    EXPECT_TRUE(
        inventory.Apply("nas/s/devices/A1", R"({"id":"A1","ip":"10.77.1.10","from":null})"));
    ASSERT_EQ(inventory.Devices().size(), 1u);
    EXPECT_EQ(inventory.Devices()[0].strFrom, "");
}

TEST(RemoteInventoryTest, AMalformedUpdateKeepsTheDeviceAsItWas) {
    RemoteInventory inventory("nas");
    inventory.Apply("nas/s/devices/A1", kDevice);
    EXPECT_FALSE(inventory.Apply("nas/s/devices/A1", "not json"));
    ASSERT_EQ(inventory.Devices().size(), 1u);
    EXPECT_EQ(inventory.Devices()[0].strHost, "qnas");
}

TEST(RemoteInventoryTest, NewDevicesBeyondTheBoundAreRefusedOldOnesStay) {
    RemoteInventory inventory("nas", 2);
    EXPECT_TRUE(inventory.Apply("nas/s/devices/A1", kDevice));
    EXPECT_TRUE(inventory.Apply("nas/s/devices/A2", kDevice));
    EXPECT_FALSE(inventory.Apply("nas/s/devices/A3", kDevice));
    EXPECT_EQ(inventory.Refused(), 1u);
    // An update of a listed device still goes through; a removal makes room.
    EXPECT_TRUE(inventory.Apply("nas/s/devices/A2", R"({"id":"A2","ip":"10.77.1.12"})"));
    EXPECT_TRUE(inventory.Apply("nas/s/devices/A1", ""));
    EXPECT_TRUE(inventory.Apply("nas/s/devices/A3", kDevice));
    EXPECT_EQ(inventory.DeviceCount(), 2u);
}

// A device is listed only with an address a device on a network may have; anything else is
// refused and counted apart, once each, and the first one is kept to be said.
TEST(RemoteInventoryTest, DevicesWithoutACanonicalDeviceAddressAreRefused) {
    struct Case {
        const char* strIp;
        bool bListed;
    };
    const Case cases[] = {
        {"10.77.1.10", true},       {"1.0.0.0", true},        {"223.255.255.254", true},
        {"169.254.1.1", true},      {"http://x@evil", false}, {"127.0.0.1", false},
        {"127.255.255.255", false}, {"0.1.2.3", false},       {"224.0.0.1", false},
        {"239.143.255.250", false}, {"240.0.0.1", false},     {"255.255.255.255", false},
        {"010.77.1.10", false},     {"10.77.1", false},       {" 10.77.1.10", false},
        {"10.77.1.10 ", false},     {"10.77.1.256", false},   {"", false},
        {"0x0a.77.1.10", false},    {"10.77.1.10/24", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strIp);
        RemoteInventory inventory("nas");
        const nlohmann::json payload = {{"id", "A1"}, {"ip", c.strIp}};
        EXPECT_EQ(inventory.Apply("nas/s/devices/A1", payload.dump()), c.bListed);
        EXPECT_EQ(inventory.DeviceCount(), c.bListed ? 1u : 0u);
        EXPECT_EQ(inventory.BadAddresses(), c.bListed ? 0u : 1u);
        EXPECT_EQ(inventory.Ignored(), 0u);
    }

    // A listed device that is republished with such an address goes; the first refusal is the
    // one kept, escaped.
    RemoteInventory inventory("nas");
    ASSERT_TRUE(inventory.Apply("nas/%23%2B/devices/A1", kDevice));
    EXPECT_TRUE(inventory.Apply("nas/%23%2B/devices/A1", R"({"id":"A1","ip":"1\u001b[2J"})"));
    EXPECT_FALSE(inventory.Apply("nas/s/devices/A2", R"({"id":"A2","ip":"127.0.0.1"})"));
    EXPECT_EQ(inventory.DeviceCount(), 0u);
    EXPECT_EQ(inventory.BadAddresses(), 2u);
    EXPECT_EQ(inventory.FirstBadAddress(), "\\x23\\x2B: 1\\x1B[2J");
}

std::string Summary(int nDevices, int nGeneration = 1) {
    return R"({"devices":)" + std::to_string(nDevices) + R"(,"generation":)" +
           std::to_string(nGeneration) + R"(,"at":1000,"interval":60})";
}

// A site is complete when the finder's own count matches what came: fewer (messages dropped
// on the way), more (a clear that was lost), no summary at all - each is incomplete.
TEST(RemoteInventoryTest, ASiteIsCompleteWhenItsDevicesMatchItsSummary) {
    struct Case {
        const char* strWhat;
        int nDevices;
        int nSummary; // -1: none
        bool bComplete;
    };
    const Case cases[] = {
        {"as many as said", 3, 3, true},
        {"one missing", 2, 3, false},
        {"one too many", 4, 3, false},
        {"no summary", 3, -1, false},
        {"an empty site", 0, 0, true},
        {"devices said, none came", 0, 1, false},
        {"one missing of many", 199, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strWhat);
        RemoteInventory inventory("nas");
        for (int i = 0; i < c.nDevices; ++i)
            inventory.Apply("nas/s/devices/A" + std::to_string(i), kDevice);
        if (c.nSummary >= 0) {
            EXPECT_TRUE(inventory.Apply("nas/s/summary", Summary(c.nSummary)));
        }
        inventory.Apply("nas/t/devices/B", kDevice);
        inventory.Apply("nas/t/summary", Summary(1));
        EXPECT_EQ(inventory.SiteComplete("s"), c.bComplete);
        EXPECT_EQ(inventory.IncompleteSites(),
                  c.bComplete ? std::vector<std::string>{} : std::vector<std::string>{"s"});
        const auto vSites = inventory.Sites();
        ASSERT_EQ(vSites.size(), 2u);
        EXPECT_EQ(vSites[0].bComplete, c.bComplete);
        EXPECT_TRUE(vSites[1].bComplete);
    }
}

TEST(RemoteInventoryTest, ASummaryIsReadAndForgotten) {
    RemoteInventory inventory("nas");
    EXPECT_TRUE(inventory.Apply("nas/s/summary", Summary(0, 7)));
    EXPECT_FALSE(inventory.Apply("nas/s/summary", Summary(0, 7)));
    EXPECT_TRUE(inventory.Apply("nas/s/summary", Summary(0, 8)));
    ASSERT_EQ(inventory.Sites().size(), 1u);
    EXPECT_EQ(inventory.Sites()[0].summary.nGeneration, 8);
    EXPECT_EQ(inventory.Sites()[0].summary.nInterval, 60);
    EXPECT_TRUE(inventory.Apply("nas/s/summary", ""));
    EXPECT_TRUE(inventory.Sites().empty());
}

TEST(RemoteInventoryTest, ASiteIsStaleAfterThreeIntervalsWithoutASummary) {
    RemoteSummary summary;
    summary.bPresent = true;
    summary.nAt = 1000;
    summary.nInterval = 60;
    const struct {
        std::int64_t nNow;
        bool bStale;
    } cases[] = {{1000, false}, {1179, false}, {1180, false}, {1181, true}, {5000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nNow);
        EXPECT_EQ(SiteIsStale(summary, c.nNow), c.bStale);
    }
    summary.bPresent = false;
    EXPECT_FALSE(SiteIsStale(summary, 5000));
}

// A re-read of a site that holds more than its summary says keeps only what came again; a
// site taken from another inventory replaces the one held, devices and all.
TEST(RemoteInventoryTest, ASiteIsTrimmedOrTakenOverWhole) {
    RemoteInventory inventory("nas");
    for (const char* strId : {"A1", "A2", "A3"})
        inventory.Apply(std::string("nas/s/devices/") + strId, kDevice);
    inventory.Apply("nas/t/devices/B1", kDevice);
    EXPECT_TRUE(inventory.KeepOnly("s", {"A1", "A3"}));
    EXPECT_FALSE(inventory.KeepOnly("s", {"A1", "A3"}));
    ASSERT_EQ(inventory.Sites().size(), 2u);
    EXPECT_EQ(inventory.Sites()[0].nDevices, 2u);
    EXPECT_EQ(inventory.DeviceCount(), 3u);

    RemoteInventory other("nas");
    other.Apply("nas/s/devices/A9", kDevice);
    other.Apply("nas/s/summary", Summary(1));
    inventory.TakeSite(other, "s");
    const auto vDevices = inventory.Devices();
    ASSERT_EQ(vDevices.size(), 2u);
    EXPECT_EQ(vDevices[0].strDeviceLevel, "A9");
    EXPECT_EQ(vDevices[1].strSiteLevel, "t");
    EXPECT_TRUE(inventory.SiteComplete("s"));
}

// The default bounds hold a fleet of 200,000 devices at 10,000 sites.
TEST(RemoteInventoryTest, TheDefaultBoundsHoldALargeFleet) {
    RemoteInventory inventory("nas");
    for (int nSite = 0; nSite < 10000; ++nSite) {
        const std::string strSite = "nas/site" + std::to_string(nSite);
        for (int nDevice = 0; nDevice < 20; ++nDevice)
            inventory.Apply(strSite + "/devices/D" + std::to_string(nDevice), kDevice);
        inventory.Apply(strSite + "/summary", Summary(20));
    }
    EXPECT_EQ(inventory.DeviceCount(), 200000u);
    EXPECT_EQ(inventory.SiteCount(), 10000u);
    EXPECT_EQ(inventory.Refused(), 0u);
    EXPECT_TRUE(inventory.IncompleteSites().empty());
}

TEST(RemoteInventoryTest, SiteNamesThatAreNotUtf8AreEscaped) {
    RemoteInventory inventory("nas");
    inventory.Apply("nas/caf%E9/devices/A1", kDevice);
    ASSERT_EQ(inventory.Devices().size(), 1u);
    EXPECT_EQ(inventory.Devices()[0].strSite, "caf\\xE9");
}

} // namespace
