// Topic levels made from raw bytes: safe for MQTT, reversible, and distinct for distinct ids.
#include "MqttTopics.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace std::string_literals;

TEST(MqttTopicsTest, LevelsKeepSafeCharactersAndEscapeTheRest) {
    struct Case {
        std::string strRaw;
        const char* strLevel;
    };
    const Case cases[] = {
        {"A1-b_c.d~e", "A1-b_c.d~e"},
        {"a/b", "a%2Fb"},
        {"a+b#c", "a%2Bb%23c"},
        {"50%", "50%25"},
        {"two words", "two%20words"},
        {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
        {"\xFF\x01", "%FF%01"},
        {"$SYS", "%24SYS"},
        {"\x7F", "%7F"},
        {"", "%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strLevel);
        EXPECT_EQ(MqttTopics::EncodeLevel(c.strRaw), c.strLevel);
        std::string strBack;
        ASSERT_TRUE(MqttTopics::DecodeLevel(c.strLevel, strBack));
        EXPECT_EQ(strBack, c.strRaw);
    }
}

TEST(MqttTopicsTest, EveryByteGivesALevelWithoutWildcardsSlashesOrControls) {
    std::set<std::string> levels;
    for (int n = 0; n < 256; ++n) {
        const std::string strRaw = "x"s + static_cast<char>(n);
        const std::string strLevel = MqttTopics::EncodeLevel(strRaw);
        for (unsigned char c : strLevel) {
            EXPECT_TRUE(c > 0x20 && c < 0x7F && c != '+' && c != '#' && c != '/')
                << "byte " << n << " gives " << strLevel;
        }
        levels.insert(strLevel);
    }
    EXPECT_EQ(levels.size(), 256u);
}

TEST(MqttTopicsTest, OnlyLevelsTheEncodingMakesAreDecoded) {
    for (const char* strLevel : {"", "%2", "%G0", "%2f", "%41", "a b", "a+b", "a/b", "%%"}) {
        SCOPED_TRACE(strLevel);
        std::string strRaw;
        EXPECT_FALSE(MqttTopics::DecodeLevel(strLevel, strRaw));
    }
}

TEST(MqttTopicsTest, TopicsOfASite) {
    EXPECT_EQ(MqttTopics::StatusTopic("p/q", "office 2"), "p/q/office%202/status");
    EXPECT_EQ(MqttTopics::DeviceTopic("p", "s", "id/1"), "p/s/devices/id%2F1");
    EXPECT_EQ(MqttTopics::SiteDevicesFilter("p", "s"), "p/s/devices/+");
    EXPECT_EQ(MqttTopics::AllDevicesFilter("p"), "p/+/devices/+");
    EXPECT_EQ(MqttTopics::AllStatusFilter("p"), "p/+/status");
    EXPECT_EQ(MqttTopics::SummaryTopic("p/q", "office 2"), "p/q/office%202/summary");
    EXPECT_EQ(MqttTopics::AllSummaryFilter("p"), "p/+/summary");
    EXPECT_EQ(MqttTopics::SiteLevelDevicesFilter("p", "office%202"), "p/office%202/devices/+");
    EXPECT_EQ(MqttTopics::SiteLevelSummaryTopic("p", "office%202"), "p/office%202/summary");
}

// Home Assistant takes only letters, digits, "_" and "-" in an object id.
TEST(MqttTopicsTest, HomeAssistantObjectIdsAreDistinctAndUseOnlyAllowedCharacters) {
    struct Case {
        const char* strPrefix;
        const char* strSite;
        std::string strId;
        const char* strObject;
    };
    const Case cases[] = {
        {"nasscout", "office", "A1", "nasscout-nasscout-office-A1"},
        {"a/b", "x-y", "id_1", "nasscout-a_2Fb-x_2Dy-id_5F1"},
        {"p", "s", "", "nasscout-p-s-"},
        {"p", "s", "\xC3\xA9", "nasscout-p-s-_C3_A9"},
    };
    std::set<std::string> objects;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strObject);
        const std::string strObject = MqttTopics::HaObjectId(c.strPrefix, c.strSite, c.strId);
        EXPECT_EQ(strObject, c.strObject);
        for (char ch : strObject)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-');
        objects.insert(strObject);
    }
    EXPECT_EQ(objects.size(), std::size(cases));
    // A "-" inside a part cannot move the borders between parts.
    EXPECT_NE(MqttTopics::HaObjectId("p", "a-b", "c"), MqttTopics::HaObjectId("p", "a", "b-c"));
    EXPECT_EQ(MqttTopics::HaConfigTopic("nasscout-p-s-A1"),
              "homeassistant/binary_sensor/nasscout-p-s-A1/config");
}

TEST(MqttTopicsTest, ParseTellsStatusAndDeviceTopicsFromOthers) {
    using K = MqttTopics::ParsedTopic::Kind;
    struct Case {
        const char* strTopic;
        K kind;
        const char* strSite;
        const char* strDevice;
    };
    const Case cases[] = {
        {"p/q/s1/status", K::Status, "s1", ""}, {"p/q/s1/devices/A1", K::Device, "s1", "A1"},
        {"p/q/s1/devices/", K::Other, "", ""},  {"p/q/s1/devices/A1/x", K::Other, "", ""},
        {"p/q/s1/other", K::Other, "", ""},     {"p/q//status", K::Other, "", ""},
        {"p/qx/s1/status", K::Other, "", ""},   {"p/q", K::Other, "", ""},
        {"x/q/s1/status", K::Other, "", ""},    {"p/q/s1/summary", K::Summary, "s1", ""},
        {"p/q/s1/summary/x", K::Other, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strTopic);
        const MqttTopics::ParsedTopic parsed = MqttTopics::ParseTopic("p/q", c.strTopic);
        EXPECT_EQ(parsed.kind, c.kind);
        EXPECT_EQ(parsed.strSiteLevel, c.strSite);
        EXPECT_EQ(parsed.strDeviceLevel, c.strDevice);
    }
}

} // namespace
