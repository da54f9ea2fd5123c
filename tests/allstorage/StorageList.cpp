// One row per box, and the URLs that open it.
#include "StorageList.h"

#include <gtest/gtest.h>

namespace {

using AllStorage::BoxAddress;
using AllStorage::BoxService;
using AllStorage::StorageBox;

// The two flags say whether the address is IPv6 and whether it is link-local, so an IPv4 address
// has both false and a link-local one both true.
BoxAddress V4(const char* strAddress) {
    return {strAddress, "lan1", false, false};
}
BoxAddress LinkLocal(const char* strAddress) {
    return {strAddress, "lan1", true, true};
}

// Builds one row as a single protocol would report it. Host, MAC and name default to empty, which
// the merge must treat as unknown and not as a value that two rows share.
StorageBox Box(const char* strBy, std::vector<BoxAddress> vAddresses, const char* strHost = "",
               const char* strMac = "", const char* strName = "") {
    StorageBox box;
    box.vFoundBy = {strBy};
    box.vAddresses = std::move(vAddresses);
    box.strHost = strHost;
    box.strMac = strMac;
    box.strName = strName;
    return box;
}

// Rows 0 to 2 become one box, rows 3 and 4 join by MAC, and rows 5 and 6 stay apart because their
// MACs differ even though the address is the same. Seven rows therefore give four boxes.
TEST(StorageList, MergedByMacThenHostThenAddress) {
    const std::vector<StorageBox> vFound = {
        Box("upnp", {V4("10.0.0.2")}, "", "", "Shelf"),
        Box("dns-sd", {LinkLocal("fe80::2")}, "shelf.local", "", "shelf"),
        // The same host name, with an address: joins the two rows above into one.
        Box("ws-discovery", {V4("10.0.0.2"), LinkLocal("fe80::2")}, "SHELF.local."),
        Box("upnp", {V4("10.0.0.3")}, "", "aa:bb:cc:dd:ee:03"),
        Box("dns-sd", {V4("10.0.0.4")}, "", "aa:bb:cc:dd:ee:03"), // same MAC, other address
        Box("upnp", {V4("10.0.0.5")}, "", "aa:bb:cc:dd:ee:05"),
        Box("dns-sd", {V4("10.0.0.5")}, "", "aa:bb:cc:dd:ee:06"), // MACs differ: two boxes
    };
    const std::vector<StorageBox> vBoxes = AllStorage::MergeBoxes(vFound);
    ASSERT_EQ(vBoxes.size(), 4U);
    EXPECT_EQ(vBoxes[0].strName, "Shelf"); // the first protocol's name stays
    // The third joins the first by address, then folds in the second by host name.
    EXPECT_EQ(vBoxes[0].strHost, "SHELF.local.");
    // The order records how the merge went: ws-discovery joined the upnp row first, and dns-sd
    // came in when the earlier row was folded.
    EXPECT_EQ(vBoxes[0].vFoundBy, (std::vector<std::string>{"upnp", "ws-discovery", "dns-sd"}));
    EXPECT_EQ(vBoxes[0].vAddresses.size(), 2U);
    EXPECT_EQ(vBoxes[1].vAddresses.size(), 2U);
    EXPECT_EQ(vBoxes[1].vFoundBy, (std::vector<std::string>{"upnp", "dns-sd"}));
    EXPECT_EQ(vBoxes[2].strMac, "aa:bb:cc:dd:ee:05");
    EXPECT_EQ(vBoxes[3].strMac, "aa:bb:cc:dd:ee:06");
}

TEST(StorageList, BridgingBoxFoldsEarlierRows) {
    // Rows 0 and 1 share nothing; the third shares the address of one and the name of the other.
    const std::vector<StorageBox> vBoxes = AllStorage::MergeBoxes({
        Box("upnp", {V4("10.0.0.2")}),
        Box("dns-sd", {LinkLocal("fe80::2")}, "nas.local"),
        Box("ws-discovery", {V4("10.0.0.2")}, "nas.local"),
    });
    // Comparing the third row with the first match alone would leave two boxes, so a new row has
    // to be checked against the remaining rows as well.
    ASSERT_EQ(vBoxes.size(), 1U);
    EXPECT_EQ(vBoxes[0].vFoundBy.size(), 3U);
}

TEST(StorageList, VendorsDevicesNotListedAgain) {
    // The vendors' devices: by address (whatever interface), host name (with or without
    // .local) and MAC; the same address with another MAC is another box.
    const std::vector<AllStorage::ListedDevice> vListed = {
        {"10.0.0.2", "qnas", "aa:bb:cc:dd:ee:02"},
        {"10.0.0.7", "tnas", ""},
        {"10.0.0.8", "", "aa:bb:cc:dd:ee:08"},
    };
    const std::vector<StorageBox> vLeft = AllStorage::WithoutListed(
        {
            Box("upnp", {V4("10.0.0.2")}),
            Box("dns-sd", {LinkLocal("fe80::7")}, "TNAS.local"),
            Box("upnp", {V4("10.0.0.99")}, "", "aa:bb:cc:dd:ee:02"),
            Box("upnp", {V4("10.0.0.8")}, "", "aa:bb:cc:dd:ee:77"),
            Box("dns-sd", {V4("10.0.0.3")}, "qnas2.local"),
        },
        vListed);
    ASSERT_EQ(vLeft.size(), 2U);
    EXPECT_EQ(vLeft[0].strMac, "aa:bb:cc:dd:ee:77");
    EXPECT_EQ(vLeft[1].strHost, "qnas2.local");
}

TEST(StorageList, ListIsBounded) {
    std::vector<StorageBox> vFound;
    for (int i = 0; i < 600; ++i)
        vFound.push_back(
            Box("upnp",
                {V4(("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250)).c_str())}));
    EXPECT_EQ(AllStorage::MergeBoxes(vFound).size(), AllStorage::kMaxBoxes);
}

TEST(StorageList, OpenUrls) {
    struct Case {
        const char* strName;
        StorageBox box;
        const char* strLogIn;
        const char* strMyStorage;
    };
    // The link-local address stands first on purpose: the log-in URL must still pick 10.0.0.2. The
    // box also has both an http service and a presentation URL, and the service wins.
    StorageBox web = Box("dns-sd", {LinkLocal("fe80::2"), V4("10.0.0.2")}, "nas.local");
    // The afp entry comes before smb, yet smb gives the storage URL, so the choice does not follow
    // the order of the list. Port 445 is left out of that URL.
    web.vServices = {{"http", 5000, "/ui/"}, {"afp", 0, ""}, {"smb", 445, ""}};
    web.strPresentationUrl = "http://10.0.0.2:8080/";
    StorageBox presentation = Box("upnp", {V4("10.0.0.3")});
    presentation.strPresentationUrl = "http://10.0.0.3:8080/";
    StorageBox v6only = Box("upnp", {LinkLocal("fe80::4")});
    StorageBox afpOnly = Box("dns-sd", {{"fd77::5", "lan1", true, false}});
    afpOnly.vServices = {{"afp", 0, ""}};
    // The storage URL takes the host name in lower case and without its final dot. Port 2050 is
    // written out, while http on port 80 gives a URL without a port.
    StorageBox nfsPort = Box("dns-sd", {V4("10.0.0.6")}, "Files.local.");
    nfsPort.vServices = {{"nfs", 2050, ""}, {"http", 80, ""}};
    // Log-in falls back from the http service to the presentation URL and then to the plain
    // address, with a zone if it is link-local. The storage URL stays empty without a file
    // service, and uses the address when the box has no host name.
    for (const Case& c : {
             Case{"web_service_first", web, "http://10.0.0.2:5000/ui/", "smb://nas.local/"},
             Case{"presentation", presentation, "http://10.0.0.3:8080/", ""},
             Case{"link_local", v6only, "http://[fe80::4%25lan1]/", ""},
             Case{"afp_only_global_v6", afpOnly, "http://[fd77::5]/", "afp://[fd77::5]/"},
             Case{"nfs_port_host", nfsPort, "http://10.0.0.6/", "nfs://files.local:2050/"},
             Case{"nothing", StorageBox{}, "", ""},
         }) {
        EXPECT_EQ(AllStorage::LogInUrl(c.box), c.strLogIn) << c.strName;
        EXPECT_EQ(AllStorage::MyStorageUrl(c.box), c.strMyStorage) << c.strName;
    }
}

} // namespace
