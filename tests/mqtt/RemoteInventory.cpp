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

TEST(RemoteInventoryTest, SiteNamesThatAreNotUtf8AreEscaped) {
    RemoteInventory inventory("nas");
    inventory.Apply("nas/caf%E9/devices/A1", kDevice);
    ASSERT_EQ(inventory.Devices().size(), 1u);
    EXPECT_EQ(inventory.Devices()[0].strSite, "caf\\xE9");
}

} // namespace
