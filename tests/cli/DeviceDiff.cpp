// Changes of the device list between what --watch has shown and the list now.
#include "DeviceDiff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// These tests play a sequence of device lists through DiffDeviceLists and compare every reported
// change, in order, with the expected text. Small helpers build records as the two protocols would
// deliver them, and Describe turns a reported device into a short line. The shown list is carried
// from one poll to the next, so a case can check what is remembered between polls as well as what
// changes in a single one.
deviceinfo D(const char* strIP, const char* strHost, int nType = 1, std::int64_t nLife = 60,
             const char* strFirmware = "", const char* strOs = "") {
    deviceinfo d;
    std::strncpy(d.ip, strIP, sizeof d.ip - 1);
    // The id is the address unless WithId replaces it, so two records with the same address count
    // as the same device by default.
    std::strncpy(d.id, strIP, sizeof d.id - 1);
    std::strncpy(d.host, strHost, sizeof d.host - 1);
    std::strncpy(d.factory, "QEV", sizeof d.factory - 1);
    std::strncpy(d.firmware, strFirmware, sizeof d.firmware - 1);
    std::strncpy(d.os_version, strOs, sizeof d.os_version - 1);
    d.type = nType;
    d.lifetime = nLife;
    return d;
}

// The same device as the broadcast answer gives it (no firmware, no OS version) and as the
// SSDP-style answer (type 1) or alive (type 2) gives it.
deviceinfo Broadcast(const char* strIP) {
    return D(strIP, "nas", 1, 60);
}
deviceinfo Ssdp(const char* strIP, int nType = 1, const char* strFirmware = "4.5",
                const char* strOs = "2.1") {
    return D(strIP, "nas", nType, 60, strFirmware, strOs);
}
deviceinfo WithId(deviceinfo d, const char* strID) {
    // strncpy fills the rest of the range with zeros, so nothing of a longer old id is left behind
    // the new one.
    std::strncpy(d.id, strID, sizeof d.id - 1);
    return d;
}

std::string Describe(const deviceinfo& d) {
    // Type and lifetime are left out. A record without firmware and OS version ends in a bare
    // slash, as in "1 a /", while a full one reads "1 nas 4.5/2.1".
    return std::string(d.ip) + " " + d.host + " " + d.firmware + "/" + d.os_version;
}

TEST(DeviceDiffTest, ChangesOverASequenceOfLists) {
    struct Case {
        const char* strName;
        std::vector<deviceinfo> vShown;              // shown before the first list
        std::vector<std::vector<deviceinfo>> vLists; // the registry's list at each poll
        std::vector<std::string> vExpected;          // every change, over all polls
    };
    const Case cases[] = {
        {"nothing to nothing", {}, {{}}, {}},
        {"first devices", {}, {{D("1", "a"), D("2", "b")}}, {"added 1 a /", "added 2 b /"}},
        {"lifetime only is no change", {D("1", "a", 1, 50)}, {{D("1", "a", 1, 60)}}, {}},
        {"answer then alive is no change",
         {D("1", "a", 1)},
         {{D("1", "a", 2)}, {D("1", "a", 1)}},
         {}},
        {"content changes", {D("1", "a")}, {{D("1", "z")}}, {"changed 1 z /"}},
        {"bye", {D("1", "a"), D("2", "b")}, {{D("2", "b")}}, {"removed 1 a /"}},
        {"all gone", {D("1", "a"), D("2", "b")}, {{}}, {"removed 1 a /", "removed 2 b /"}},
        {"mixed: new order first, then removals in old order",
         {D("1", "a"), D("2", "b"), D("3", "c")},
         {{D("3", "c2"), D("4", "d")}},
         {"changed 3 c2 /", "added 4 d /", "removed 1 a /", "removed 2 b /"}},
        // Both protocols overwrite one entry in turn: one change when the firmware first
        // shows, none while the two forms keep alternating.
        {"broadcast then SSDP then alternating",
         {},
         {{Broadcast("1")},
          {Ssdp("1")},
          {Broadcast("1")},
          {Ssdp("1", 2)},
          {Broadcast("1")},
          {Ssdp("1")}},
         {"added 1 nas /", "changed 1 nas 4.5/2.1"}},
        {"SSDP first, then broadcast: last known values kept",
         {},
         {{Ssdp("1", 2)}, {Broadcast("1")}, {Broadcast("1")}, {Ssdp("1", 2)}},
         {"added 1 nas 4.5/2.1"}},
        {"a new firmware is a change, and is kept from then on",
         {Ssdp("1")},
         {{Ssdp("1", 1, "4.6")}, {Broadcast("1")}, {Ssdp("1", 2, "4.6")}},
         {"changed 1 nas 4.6/2.1"}},
        {"only the empty field is filled from before",
         {Ssdp("1")},
         {{Ssdp("1", 1, "", "2.2")}, {Ssdp("1", 1, "4.7", "")}},
         {"changed 1 nas 4.5/2.2", "changed 1 nas 4.7/2.2"}},
        {"another device on the same ip inherits nothing",
         {Ssdp("1")},
         {{WithId(Broadcast("1"), "other")}},
         {"changed 1 nas /"}},
        {"removed shows the last known values",
         {},
         {{Ssdp("1")}, {Broadcast("1")}, {}},
         {"added 1 nas 4.5/2.1", "removed 1 nas 4.5/2.1"}},
        {"back after removal: nothing remembered",
         {},
         {{Ssdp("1")}, {}, {Broadcast("1")}},
         {"added 1 nas 4.5/2.1", "removed 1 nas 4.5/2.1", "added 1 nas /"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        // DiffDeviceLists updates the list it is given, so each case works on its own copy and
        // hands the result of one poll to the next.
        std::vector<deviceinfo> vShown = c.vShown;
        std::vector<std::string> vSeen;
        for (const std::vector<deviceinfo>& vNow : c.vLists) {
            // The call runs once, before the first change is visited. In the alternating case poll
            // 1 adds the device, poll 2 reports its firmware, and polls 3 to 6 report nothing,
            // because the empty fields of the broadcast form are filled from vShown.
            for (const DeviceChange& change : DiffDeviceLists(vShown, vNow))
                vSeen.push_back(std::string(DeviceChangeName(change.kind)) + " " +
                                Describe(change.device));
            // Checked after every poll, since a leftover or lost entry would distort the changes
            // of the next one.
            ASSERT_EQ(vShown.size(), vNow.size()) << "the shown list follows the registry's";
        }
        // Compared as one sequence over all polls, so an extra change, a missing one or a wrong
        // order fails alike.
        EXPECT_EQ(vSeen, c.vExpected);
    }
}

} // namespace
