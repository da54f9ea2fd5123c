// Broker URLs: the parts of good ones, one clear reason for bad ones, never a password.
#include "MqttUrl.h"

#include <gtest/gtest.h>

namespace {

TEST(MqttUrlTest, GoodUrlsGiveTheirParts) {
    struct Case {
        const char* strUrl;
        const char* strUser;
        const char* strHost;
        const char* strPrefix;
        unsigned nPort;
        bool bTls;
    };
    const Case cases[] = {
        {"mqtt://broker/nas", "", "broker", "nas", 1883, false},
        {"mqtts://broker/nas", "", "broker", "nas", 8883, true},
        {"mqtt://finder@10.77.1.254:1884/office/nas", "finder", "10.77.1.254", "office/nas", 1884,
         false},
        {"mqtt://[::1]:1/x", "", "::1", "x", 1, false},
        {"mqtt://h:65535/x", "", "h", "x", 65535, false},
        {"mqtt://broker", "", "broker", "nasscout", 1883, false},
        {"mqtt://broker/", "", "broker", "nasscout", 1883, false},
        {"mqtt://broker/a/b/", "", "broker", "a/b", 1883, false},
        {"mqtt://a@b@broker/x", "a@b", "broker", "x", 1883, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strUrl);
        MqttUrl url;
        std::string strError;
        ASSERT_TRUE(ParseMqttUrl(c.strUrl, url, strError)) << strError;
        EXPECT_EQ(url.bTls, c.bTls);
        EXPECT_EQ(url.strUser, c.strUser);
        EXPECT_EQ(url.strHost, c.strHost);
        EXPECT_EQ(url.nPort, c.nPort);
        EXPECT_EQ(url.strPrefix, c.strPrefix);
    }
}

TEST(MqttUrlTest, BadUrlsAreRefusedWithAReason) {
    struct Case {
        const char* strUrl;
        const char* strReasonPart;
    };
    const Case cases[] = {
        {"http://broker/x", "mqtt://"},
        {"broker/x", "mqtt://"},
        {"mqtt:///x", "no host"},
        {"mqtt://:1883/x", "no host"},
        {"mqtt://broker:0/x", "port"},
        {"mqtt://broker:65536/x", "port"},
        {"mqtt://broker:12a/x", "port"},
        {"mqtt://broker:/x", "port"},
        {"mqtt://bro ker/x", "host name"},
        {"mqtt://[::1/x", "']'"},
        {"mqtt://[::1]x/x", "after the IPv6"},
        {"mqtt://@broker/x", "empty user"},
        {"mqtt://broker/a/+/b", "'+'"},
        {"mqtt://broker/a/#", "'#'"},
        {"mqtt://broker/a//b", "empty level"},
        {"mqtt://broker/$SYS", "'$'"},
        {"mqtt://broker/a\tb", "control"},
        {"mqtt://broker/x?y=1", "query"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strUrl);
        MqttUrl url;
        std::string strError;
        EXPECT_FALSE(ParseMqttUrl(c.strUrl, url, strError));
        EXPECT_NE(strError.find(c.strReasonPart), std::string::npos) << strError;
    }
}

// Accepting user:password would put it into the process listing; the reason must not echo it.
TEST(MqttUrlTest, APasswordInTheUrlIsRefusedWithoutRepeatingIt) {
    for (const char* strUrl : {"mqtt://finder:s3cret-Pw@broker/x", "mqtts://a:s3cret-Pw@h:1/x",
                               "mqtt://:s3cret-Pw@broker/x"}) {
        SCOPED_TRACE(strUrl);
        MqttUrl url;
        std::string strError;
        EXPECT_FALSE(ParseMqttUrl(strUrl, url, strError));
        EXPECT_NE(strError.find("--password-file"), std::string::npos) << strError;
        EXPECT_EQ(strError.find("s3cret"), std::string::npos) << strError;
    }
}

TEST(MqttUrlTest, DisplayShowsUserHostPortAndPrefix) {
    MqttUrl url;
    std::string strError;
    ASSERT_TRUE(ParseMqttUrl("mqtts://finder@[fe80::1]/a/b", url, strError));
    EXPECT_EQ(url.Display(), "mqtts://finder@[fe80::1]:8883/a/b");
}

} // namespace
