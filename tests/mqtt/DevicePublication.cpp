// The retained messages of one site: one topic per device id, payloads that change only when a
// reader would care, and Home Assistant configurations beside them.
#include "DevicePublication.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives DevicePublication with successive device lists and checks the map of topic to payload
// that Build returns. Entry turns a Fields, where a test sets what it varies and leaves the rest
// at defaults, into the DeviceEntry that Build takes. A publication remembers earlier calls, so
// the order of Build calls on one object is part of each test: a later result depends on what was
// put out before and on which devices have left. The third constructor argument turns the Home
// Assistant topics on.
struct Fields {
    const char* strId;
    const char* strIp;
    const char* strHost = "nas";
    const char* strFirmware = "1.0";
    const char* strOs = "2.1";
    int nType = 1;
    const char* strFrom = "10.77.1.10";
    // The base for the cases about time: 1059 and 1060 are 59 and 60 seconds after it.
    std::int64_t nSeen = 1000;
};

// The record starts zeroed and each copy stops one byte short of its array, so every text stays
// terminated; a longer one would be cut without notice.
DeviceEntry Entry(const Fields& f) {
    DeviceEntry entry{};
    std::strncpy(entry.record.id, f.strId, sizeof entry.record.id - 1);
    std::strncpy(entry.record.ip, f.strIp, sizeof entry.record.ip - 1);
    std::strncpy(entry.record.host, f.strHost, sizeof entry.record.host - 1);
    std::strncpy(entry.record.product, "NS100", sizeof entry.record.product - 1);
    std::strncpy(entry.record.firmware, f.strFirmware, sizeof entry.record.firmware - 1);
    std::strncpy(entry.record.os_version, f.strOs, sizeof entry.record.os_version - 1);
    std::strncpy(entry.record.factory, "QEV", sizeof entry.record.factory - 1);
    entry.record.type = f.nType;
    entry.record.lifetime = 60;
    entry.origin.strSender = f.strFrom;
    entry.origin.nLastSeen = f.nSeen;
    return entry;
}

// Prefix, site and id as the constructor arguments "nas" and "office" and the id "A1" give them; a
// test with another prefix, site or id has to spell its topic out.
const std::string kTopic = "nas/office/devices/A1";

TEST(DevicePublicationTest, APayloadHasTheJsonKeysAndSiteFromSeen) {
    DevicePublication publication("nas", "office", false);
    const auto& topics = publication.Build({Entry({"A1", "10.77.1.10"})});
    ASSERT_EQ(topics.size(), 1u);
    // ordered_json keeps the keys in the order of the text. Plain json would sort them by name,
    // and the comparison of the key order below would fail.
    const auto payload = nlohmann::ordered_json::parse(topics.at(kTopic));
    std::vector<std::string> vKeys;
    for (const auto& item : payload.items())
        vKeys.push_back(item.key());
    EXPECT_EQ(vKeys,
              (std::vector<std::string>{"id", "ip", "host", "product", "firmware", "os_version",
                                        "vendor", "type", "lifetime", "from", "site", "seen"}));
    EXPECT_EQ(payload["site"], "office");
    EXPECT_EQ(payload["from"], "10.77.1.10");
    EXPECT_EQ(payload["seen"], 1000);
    EXPECT_EQ(payload["vendor"], "QEV");
}

// What changes between two lists of the same device, and whether it makes a new message.
TEST(DevicePublicationTest, APayloadChangesOnlyWhenAReaderWouldCare) {
    struct Case {
        const char* strWhat;
        Fields next;
        bool bNewPayload;
    };
    // Since rows are filled by position, one that changes a late field repeats the defaults before
    // it. The two rows for seen mark the boundary: 1059 - 1000 = 59 keeps the old payload, 1060 -
    // 1000 = 60 makes a new one.
    const Case cases[] = {
        {"nothing", {"A1", "10.77.1.10"}, false},
        {"the host", {"A1", "10.77.1.10", "nas-2"}, true},
        {"the firmware", {"A1", "10.77.1.10", "nas", "1.1"}, true},
        {"the broadcast form, without firmware and OS", {"A1", "10.77.1.10", "nas", "", ""}, false},
        {"alive instead of answer", {"A1", "10.77.1.10", "nas", "1.0", "2.1", 2}, false},
        {"the sender", {"A1", "10.77.1.10", "nas", "1.0", "2.1", 1, "10.77.1.99"}, true},
        {"seen, 59 s later",
         {"A1", "10.77.1.10", "nas", "1.0", "2.1", 1, "10.77.1.10", 1059},
         false},
        {"seen, 60 s later",
         {"A1", "10.77.1.10", "nas", "1.0", "2.1", 1, "10.77.1.10", 1060},
         true},
        {"the address", {"A1", "10.77.1.11"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strWhat);
        // A new publication for each row, so that nothing remembered from the row before affects
        // the result.
        DevicePublication publication("nas", "office", false);
        // Copied into a string before the second Build, so the comparison holds even if that call
        // changes the map in place.
        const std::string strFirst = publication.Build({Entry({"A1", "10.77.1.10"})}).at(kTopic);
        const std::string strNext = publication.Build({Entry(c.next)}).at(kTopic);
        // The whole text is compared: a payload that is not new is the earlier one unchanged, so
        // at 1059 it still says seen 1000.
        EXPECT_EQ(strNext != strFirst, c.bNewPayload) << strNext;
    }
}

TEST(DevicePublicationTest, ABroadcastFormKeepsTheFirmwareLastPublished) {
    DevicePublication publication("nas", "office", false);
    // The result is not used, but the call is needed: it publishes the firmware and OS version
    // that the next payload must carry on.
    publication.Build({Entry({"A1", "10.77.1.10"})});
    // The changed host forces a new payload here, unlike the broadcast row above where the old one
    // simply stays. The new text must join the new host with the remembered versions.
    const auto& topics = publication.Build({Entry({"A1", "10.77.1.10", "nas-2", "", ""})});
    const auto payload = nlohmann::json::parse(topics.at(kTopic));
    EXPECT_EQ(payload["host"], "nas-2");
    EXPECT_EQ(payload["firmware"], "1.0");
    EXPECT_EQ(payload["os_version"], "2.1");
}

TEST(DevicePublicationTest, OneDeviceIdIsOneTopicAndTheFirstEntryStandsForIt) {
    DevicePublication publication("nas", "office", false);
    const auto& topics =
        publication.Build({Entry({"A1", "10.77.1.10", "first"}),
                           Entry({"A1", "10.77.2.10", "second"}), Entry({"B2", "10.77.1.12"})});
    // Three entries, but two share the id A1, so two topics.
    ASSERT_EQ(topics.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(topics.at(kTopic))["host"], "first");
    EXPECT_EQ(topics.count("nas/office/devices/B2"), 1u);
    // The first leaves: the second stands for the device now.
    const auto& after = publication.Build({Entry({"A1", "10.77.2.10", "second"})});
    EXPECT_EQ(nlohmann::json::parse(after.at(kTopic))["host"], "second");
}

// Home Assistant shows a device that left as OFF, with the user's settings for it: its
// configuration stays until the device is forgotten; without discovery nothing stays.
TEST(DevicePublicationTest, AGoneDeviceKeepsItsHomeAssistantEntityTurnedOff) {
    // The topic holds prefix, site and id joined by hyphens, which keeps the entities of different
    // sites apart.
    const std::string kConfig = "homeassistant/binary_sensor/nasscout-nas-office-A1/config";
    const std::string kState = "nas/office/ha/A1";
    DevicePublication publication("nas", "office", true);
    const auto& both =
        publication.Build({Entry({"A1", "10.77.1.10"}), Entry({"B2", "10.77.1.12"})});
    // With discovery on, a present device has three topics: its payload, its configuration and its
    // state. Two devices make 2 x 3 = 6.
    EXPECT_EQ(both.size(), 6u);
    EXPECT_EQ(both.at(kState), "ON");
    // A copy, so that the configuration can be compared after the next Build.
    const std::string strConfig = both.at(kConfig);
    const auto& one = publication.Build({Entry({"B2", "10.77.1.12"})});
    // Three topics for B2, and the configuration and state of A1, which lost its device topic: 3 +
    // 2 = 5.
    EXPECT_EQ(one.size(), 5u);
    EXPECT_EQ(one.count(kTopic), 0u);
    EXPECT_EQ(one.at(kConfig), strConfig);
    EXPECT_EQ(one.at(kState), "OFF");
    // A device that comes back is turned on again, so being gone is not final.
    EXPECT_EQ(publication.Build({Entry({"A1", "10.77.1.10"})}).at(kState), "ON");
    // A1 has to leave again before it is forgotten. Forget then returns the topics it drops,
    // configuration first, and the next Build no longer lists them.
    publication.Build({});
    EXPECT_EQ(publication.Forget("A1"), (std::vector<std::string>{kConfig, kState}));
    EXPECT_EQ(publication.Build({}).count(kConfig), 0u);
    // A leftover device topic at the broker: cleared, and its entity turned off.
    EXPECT_EQ(publication.CompanionTopics(kTopic),
              (std::vector<std::pair<std::string, std::string>>{{kState, "OFF"}}));
    DevicePublication plain("nas", "office", false);
    EXPECT_TRUE(plain.CompanionTopics(kTopic).empty());
    plain.Build({Entry({"A1", "10.77.1.10"})});
    EXPECT_TRUE(plain.Build({}).empty());
}

// Devices that left are remembered up to the bound; the first to leave gives way.
TEST(DevicePublicationTest, GoneDevicesAreBounded) {
    DevicePublication publication("nas", "office", true);
    std::vector<DeviceEntry> vEntries;
    std::vector<std::string> vIds;
    // The loop includes kMaxGone itself, so it makes one id more than the bound allows.
    for (std::size_t i = 0; i <= DevicePublication::kMaxGone; ++i)
        vIds.push_back("D" + std::to_string(i));
    for (const std::string& strId : vIds)
        vEntries.push_back(Entry({strId.c_str(), "10.77.1.10"}));
    // The iterator pair makes a list of D0 alone. D0 comes and leaves a round before the others,
    // which makes it the first to leave.
    publication.Build({vEntries.begin(), vEntries.begin() + 1});
    publication.Build({});
    publication.Build({vEntries.begin() + 1, vEntries.end()});
    // Now D1 up to the last id leave together, and with D0 that is kMaxGone + 1 gone devices, one
    // too many.
    const auto& topics = publication.Build({});
    // A gone device keeps two topics, configuration and state, hence twice the bound.
    EXPECT_EQ(topics.size(), 2 * DevicePublication::kMaxGone);
    EXPECT_EQ(topics.count("nas/office/ha/D0"), 0u);
    EXPECT_EQ(topics.at("nas/office/ha/D1"), "OFF");
}

TEST(DevicePublicationTest, TheHomeAssistantConfigurationIsABinarySensorBoundToTheStatus) {
    DevicePublication publication("nas", "office", true);
    // The host is "qnas" so that the device name checked below cannot be mistaken for the prefix
    // "nas".
    const auto& topics = publication.Build({Entry({"A1", "10.77.1.10", "qnas"})});
    const auto config = nlohmann::json::parse(
        topics.at("homeassistant/binary_sensor/nasscout-nas-office-A1/config"));
    EXPECT_EQ(config["name"], "NAS reachable");
    EXPECT_EQ(config["unique_id"], "nasscout-nas-office-A1");
    EXPECT_EQ(config["device_class"], "connectivity");
    EXPECT_EQ(config["state_topic"], "nas/office/ha/A1");
    // The attributes come from the device's own payload topic, so that JSON is not published a
    // second time for Home Assistant.
    EXPECT_EQ(config["json_attributes_topic"], kTopic);
    EXPECT_FALSE(config.contains("object_id"));
    // The id in the form of an entity id: hyphens become underscores and A1 becomes a1.
    EXPECT_EQ(config["default_entity_id"], "binary_sensor.nasscout_nas_office_a1");
    EXPECT_EQ(config["origin"]["name"], "NAS Scout");
    EXPECT_FALSE(config["device"].contains("connections")); // no MAC known
    // Availability follows the status topic of the site, not the device's state: with the site
    // offline the entity is unavailable, while a device that left is OFF.
    EXPECT_EQ(config["availability_topic"], "nas/office/status");
    EXPECT_EQ(config["payload_available"], "online");
    EXPECT_EQ(config["payload_not_available"], "offline");
    EXPECT_EQ(config["device"]["name"], "qnas");
    EXPECT_EQ(config["device"]["manufacturer"], "QEV");
    EXPECT_EQ(config["device"]["model"], "NS100");
    EXPECT_EQ(config["device"]["configuration_url"], "http://10.77.1.10/");
}

TEST(DevicePublicationTest, AKnownMacBecomesTheDevicesConnection) {
    DevicePublication publication("nas", "office", true);
    std::string strMac;
    // The lambda holds strMac by reference, so a new value assigned below is what the next Build
    // sees, without setting the lookup again.
    publication.SetMacLookup([&strMac](const DeviceEntry&) { return strMac; });
    const std::string kConfig = "homeassistant/binary_sensor/nasscout-nas-office-A1/config";
    EXPECT_FALSE(nlohmann::json::parse(
                     publication.Build({Entry({"A1", "10.77.1.10"})}).at(kConfig))["device"]
                     .contains("connections"));
    strMac = "aa:bb:cc:dd:ee:01"; // learnt later: a new configuration
    const auto config =
        nlohmann::json::parse(publication.Build({Entry({"A1", "10.77.1.10"})}).at(kConfig));
    EXPECT_EQ(config["device"]["connections"],
              nlohmann::json::parse(R"([["mac","aa:bb:cc:dd:ee:01"]])"));
    strMac = ""; // forgotten by the kernel: the one known stays
    EXPECT_EQ(
        nlohmann::json::parse(
            publication.Build({Entry({"A1", "10.77.1.10"})}).at(kConfig))["device"]["connections"],
        config["device"]["connections"]);
}

// The address of a record is what the device claims: only a real IPv4 address becomes a link.
TEST(DevicePublicationTest, OnlyAnIpv4AddressBecomesTheConfigurationLink) {
    // The first starts like an address but carries a path, and the third has a leading zero, which
    // some parsers read as octal (010 is 8).
    for (const char* strIp : {"10.77.1.10/../x", "javascript:x", "010.77.1.10", "", "host"}) {
        SCOPED_TRACE(strIp);
        DevicePublication publication("nas", "office", true);
        const auto& topics = publication.Build({Entry({"A1", strIp})});
        const auto config = nlohmann::json::parse(
            topics.at("homeassistant/binary_sensor/nasscout-nas-office-A1/config"));
        // Just the link is left out; the configuration itself is still published, or at() above
        // would throw.
        EXPECT_FALSE(config["device"].contains("configuration_url"));
    }
}

// Slash separates topic levels, and plus and hash are wildcards that a publish topic must not
// contain, so they become %2F, %2B and %23; the space in the site becomes %20. An empty id becomes
// a lone percent sign, so the last level is never empty.
TEST(DevicePublicationTest, IdsAreMadeTopicSafe) {
    DevicePublication publication("nas", "my site", false);
    const auto& topics =
        publication.Build({Entry({"a/b+#", "10.77.1.10"}), Entry({"", "10.77.1.11"})});
    EXPECT_EQ(topics.count("nas/my%20site/devices/a%2Fb%2B%23"), 1u);
    EXPECT_EQ(topics.count("nas/my%20site/devices/%"), 1u);
}

} // namespace
