// --sort: addresses by number (10.77.1.9 before 10.77.1.10), names and vendors by their bytes,
// ties by address, and the arrival order kept where nothing differs.
#include "DeviceSort.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks that sort-key names parse and that sorted entries come out in the expected order. Entry
// builds the input from four texts and leaves the last byte of a field zero, so a longer text is
// cut but still ends. Ids joins the ids of a vector, so one string comparison covers the whole
// order.
DeviceEntry Entry(const char* strIp, const char* strHost, const char* strVendor,
                  const char* strId) {
    DeviceEntry e{};
    std::strncpy(e.record.ip, strIp, sizeof e.record.ip - 1);
    std::strncpy(e.record.host, strHost, sizeof e.record.host - 1);
    std::strncpy(e.record.factory, strVendor, sizeof e.record.factory - 1);
    std::strncpy(e.record.id, strId, sizeof e.record.id - 1);
    return e;
}

std::string Ids(const std::vector<DeviceEntry>& v) {
    std::string s;
    for (const DeviceEntry& e : v)
        s += std::string(s.empty() ? "" : " ") + e.record.id;
    return s;
}

TEST(DeviceSortTest, SortsByTheKeyTiesByAddress) {
    const std::vector<DeviceEntry> found = {
        Entry("10.77.1.10", "beta", "QEV", "a"),    Entry("10.77.1.9", "alpha", "KOLDA", "b"),
        Entry("10.77.2.1", "alpha", "QEV", "c"),    Entry("192.168.0.1", "Zed", "BREMU", "d"),
        Entry("not-an-ip", "alpha", "QEV", "e"),    Entry("10.77.1.100", "beta", "KOLDA", "f"),
    };
    struct Case {
        const char* strKey;
        DeviceSortKey key;
        const char* strOrder;
    };
    const Case cases[] = {
        {"ip", DeviceSortKey::Ip, "b a f c d e"},
        // Upper case before lower case, as the bytes go; equal names by address.
        {"host", DeviceSortKey::Host, "d b c e a f"},
        {"vendor", DeviceSortKey::Vendor, "d b f a c e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strKey);
        // Arrival is none of the expected keys, so a parser that returns true without setting the
        // key fails the comparison below.
        DeviceSortKey key = DeviceSortKey::Arrival;
        ASSERT_TRUE(ParseDeviceSortKey(c.strKey, key));
        EXPECT_EQ(key, c.key);
        std::vector<DeviceEntry> v = found;
        SortDeviceEntries(v, key);
        EXPECT_EQ(Ids(v), c.strOrder);
    }
    std::vector<DeviceEntry> v = found;
    SortDeviceEntries(v, DeviceSortKey::Arrival);
    EXPECT_EQ(Ids(v), "a b c d e f");
    // Names match only in lower case and one at a time.
    for (const char* strBad : {"", "IP", "name", "ip,host"}) {
        DeviceSortKey key = DeviceSortKey::Arrival;
        EXPECT_FALSE(ParseDeviceSortKey(strBad, key)) << strBad;
    }
}

} // namespace
