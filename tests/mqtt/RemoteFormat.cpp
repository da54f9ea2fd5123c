// Remote devices for the terminal and for scripts: escaped, tabulated and diffed.
#include "RemoteFormat.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

RemoteDevice Device(const char* strSite, const char* strId, const char* strHost) {
    RemoteDevice d;
    d.strSite = strSite;
    d.strSiteLevel = strSite;
    d.strDeviceLevel = strId;
    d.strId = strId;
    d.strIp = "10.77.1.10";
    d.strHost = strHost;
    d.strVendor = "QEV";
    d.nType = 1;
    return d;
}

TEST(RemoteFormatTest, TerminalTextEscapesControlsButKeepsTheFindersEscapes) {
    struct Case {
        const char* strIn;
        const char* strOut;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\\xE9", "caf\\xE9"},
        {"bell\x07", "bell\\x07"},
        {"esc\x1b[2J", "esc\\x1B[2J"},
        {"rtl\xE2\x80\xAE", "rtl\\xE2\\x80\\xAE"},
        {"\\", "\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strOut);
        EXPECT_EQ(RemoteTerminalText(c.strIn), c.strOut);
    }
}

// Offline says more than stale: a site that is both shows as offline.
TEST(RemoteFormatTest, TheTableHasASiteColumnAndMarksOfflineAndStaleSites) {
    RemoteDevice offline = Device("home", "B2", "b");
    offline.siteState = SiteState::Offline;
    offline.bSiteStale = true;
    RemoteDevice stale = Device("shop", "C3", "c");
    stale.siteState = SiteState::Online;
    stale.bSiteStale = true;
    const std::string strTable =
        FormatRemoteTable({Device("office", "A1", "a"), offline, stale}, 0, true);
    EXPECT_EQ(strTable, "SITE            HOST  IP          TYPE  VENDOR  FIRMWARE  ID\n"
                        "office          a     10.77.1.10        QEV               A1\n"
                        "home (offline)  b     10.77.1.10        QEV               B2\n"
                        "shop (stale)    c     10.77.1.10        QEV               C3\n");
    EXPECT_EQ(RemoteDeviceToJson(stale)["site_stale"], true);
    EXPECT_EQ(RemoteDeviceToJson(Device("office", "A1", "a"))["site_stale"], false);
}

// Names another finder chose can pass neither for a path nor for a topic filter, nor move the
// cursor, in the table and in the event lines; JSON keeps them as text.
TEST(RemoteFormatTest, SiteNamesAndIdsAreShownEscaped) {
    struct Case {
        const char* strName;
        const char* strShown;
    };
    const Case cases[] = {
        {"office", "office"},
        {"..", "\\x2E\\x2E"},
        {".", "\\x2E"},
        {"...x", "...x"},
        {"../../etc", "..\\x2F..\\x2Fetc"},
        {"#+", "\\x23\\x2B"},
        {"a\x1b[2J", "a\\x1B[2J"},
        {"caf\\xE9", "caf\\xE9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        const RemoteDevice d = Device(c.strName, c.strName, "h");
        const std::string strTable = FormatRemoteTable({d}, 0, true);
        const std::string strRow = strTable.substr(strTable.find('\n') + 1);
        EXPECT_EQ(strRow.rfind(c.strShown, 0), 0u) << strRow;
        EXPECT_EQ(strRow.substr(strRow.size() - 1 - std::strlen(c.strShown)),
                  std::string(c.strShown) + "\n");
        EXPECT_EQ(FormatRemoteFields(d),
                  std::string("site=") + c.strShown +
                      " host=h ip=10.77.1.10 type= vendor=QEV firmware= id=" + c.strShown);
        EXPECT_EQ(RemoteDeviceToJson(d)["site"], c.strName);
        EXPECT_EQ(RemoteDeviceToJson(d)["id"], c.strName);
    }
}

TEST(RemoteFormatTest, JsonHasTheDeviceKeysAndTheSite) {
    RemoteDevice d = Device("office", "A1", "a");
    d.siteState = SiteState::Online;
    const auto json = RemoteDeviceToJson(d);
    EXPECT_EQ(json["site"], "office");
    EXPECT_EQ(json["site_status"], "online");
    EXPECT_EQ(json["id"], "A1");
    EXPECT_TRUE(json.contains("seen") && json.contains("from") && json.contains("lifetime"));
}

TEST(RemoteFormatTest, DiffMatchesBySiteAndId) {
    std::vector<RemoteDevice> vShown;
    auto changes = DiffRemoteDevices(vShown, {Device("s1", "A1", "a"), Device("s2", "A1", "a")});
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].kind, RemoteChange::Kind::Added);

    RemoteDevice seenLater = Device("s1", "A1", "a");
    seenLater.nSeen = 5000;
    seenLater.nLifetime = 50;
    seenLater.nType = 2;
    seenLater.siteState = SiteState::Offline;
    changes = DiffRemoteDevices(vShown, {seenLater, Device("s2", "A1", "renamed")});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, RemoteChange::Kind::Changed);
    EXPECT_EQ(changes[0].device.strSite, "s2");

    changes = DiffRemoteDevices(vShown, {seenLater});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, RemoteChange::Kind::Removed);
    EXPECT_EQ(changes[0].device.strHost, "renamed");
}

} // namespace
