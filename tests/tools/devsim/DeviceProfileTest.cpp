// Device lines as devsim reads them: values, defaults, and the errors a user gets.
#include "DeviceProfile.h"

#include <gtest/gtest.h>

namespace {

using devsim::DeviceProfile;
using devsim::ParseDeviceList;
using devsim::ParseDeviceProfile;
using devsim::ProfileError;

// Runs device lines through the parser and checks the fields or the error text. Good lines are
// paired with a complete expected profile, bad lines with a fragment of the message. Fields are
// compared one by one, so a failure names the one that differs. The last test feeds whole texts to
// the list parser, which adds line skipping and line numbers on top.
struct GoodLine {
    const char* line;
    DeviceProfile want;
};

// Leaves answer at its default of true, so a case that expects answer=no changes it afterwards.
// The defaults of the last three parameters match those of DeviceProfile, so a case can omit them
// when its line does not touch them.
DeviceProfile Profile(const char* ip, const char* id, const char* host, const char* vendor,
                      const char* product, const char* firmware, const char* os, int type,
                      bool broadcast = true, bool ssdp = true, const char* location = "") {
    DeviceProfile d;
    d.ip = ip;
    d.id = id;
    d.host = host;
    d.vendor = vendor;
    d.product = product;
    d.firmware = firmware;
    d.os = os;
    d.type = type;
    d.broadcast = broadcast;
    d.ssdp = ssdp;
    d.location = location;
    return d;
}

TEST(DeviceProfile, GoodLinesGiveTheirFields) {
    // In the escape case %4b and %4F decode to K and O, giving KOLDA, and %26 and %3d to & and =,
    // giving a&b=c. The pair is split before decoding, so the escaped = stays in the value.
    const GoodLine cases[] = {
        {"ip=10.77.1.10 id=A1 host=nas1 vendor=QEV product=NS100 firmware=1.2 os=2.1 type=1",
         Profile("10.77.1.10", "A1", "nas1", "QEV", "NS100", "1.2", "2.1", 1)},
        // Only ip= given: the id is made from the address, everything else defaults.
        {"ip=10.77.1.10",
         Profile("10.77.1.10", "devsim-10-77-1-10", "nas", "QEV", "NS100", "1.0.0", "2.1", 1)},
        // Percent escapes, upper and lower case hex; blanks and tabs between pairs.
        {"ip=10.77.2.3\thost=my%20nas  vendor=%4b%4FLDA product=a%26b%3dc",
         Profile("10.77.2.3", "devsim-10-77-2-3", "my nas", "KOLDA", "a&b=c", "1.0.0", "2.1", 1)},
        {"type=0 ip=10.77.1.5 protocols=ssdp",
         Profile("10.77.1.5", "devsim-10-77-1-5", "nas", "QEV", "NS100", "1.0.0", "2.1", 0, false,
                 true)},
        {"ip=10.77.1.5 type=255 protocols=broadcast id=x",
         Profile("10.77.1.5", "x", "nas", "QEV", "NS100", "1.0.0", "2.1", 255, true, false)},
        {"ip=10.77.1.5 id=x location=http://10.77.1.5/desc.xml",
         Profile("10.77.1.5", "x", "nas", "QEV", "NS100", "1.0.0", "2.1", 1, true, true,
                 "http://10.77.1.5/desc.xml")},
        // A device that only announces itself.
        {"ip=10.77.2.5 id=x answer=no",
         [] {
             DeviceProfile d = Profile("10.77.2.5", "x", "nas", "QEV", "NS100", "1.0.0", "2.1", 1);
             d.answer = false;
             return d;
         }()},
        {"ip=10.77.2.5 id=x answer=yes",
         Profile("10.77.2.5", "x", "nas", "QEV", "NS100", "1.0.0", "2.1", 1)},
        // An empty value is a value.
        {"ip=10.77.1.5 id=x firmware=",
         Profile("10.77.1.5", "x", "nas", "QEV", "NS100", "", "2.1", 1)},
    };
    // A field added to DeviceProfile needs its own comparison here, or a wrong value in it would
    // go unnoticed.
    for (const GoodLine& c : cases) {
        SCOPED_TRACE(c.line);
        const DeviceProfile got = ParseDeviceProfile(c.line);
        EXPECT_EQ(got.ip, c.want.ip);
        EXPECT_EQ(got.id, c.want.id);
        EXPECT_EQ(got.host, c.want.host);
        EXPECT_EQ(got.vendor, c.want.vendor);
        EXPECT_EQ(got.product, c.want.product);
        EXPECT_EQ(got.firmware, c.want.firmware);
        EXPECT_EQ(got.os, c.want.os);
        EXPECT_EQ(got.type, c.want.type);
        EXPECT_EQ(got.broadcast, c.want.broadcast);
        EXPECT_EQ(got.ssdp, c.want.ssdp);
        EXPECT_EQ(got.location, c.want.location);
        EXPECT_EQ(got.answer, c.want.answer);
    }
}

// A fragment is matched, so the hints around it may be reworded. The type cases step just outside
// both ends of the range and try trailing text and an empty value.
TEST(DeviceProfile, BadLinesNameTheirFault) {
    const struct {
        const char* line;
        const char* message; // part of the error text
    } cases[] = {
        {"id=A1 host=nas1", "has no ip="},
        {"", "has no ip="},
        {"ip=10.77.1", "not an IPv4 address"},
        {"ip=10.77.1.256", "not an IPv4 address"},
        {"ip=nas.local", "not an IPv4 address"},
        {"ip=10.77.1.5 colour=red", "unknown key \"colour\""},
        {"ip=10.77.1.5 host", "\"host\" is not key=value"},
        {"ip=10.77.1.5 =x", "\"=x\" is not key=value"},
        {"ip=10.77.1.5 type=256", "type=256 is not a number 0..255"},
        {"ip=10.77.1.5 type=-1", "type=-1 is not a number 0..255"},
        {"ip=10.77.1.5 type=1x", "type=1x is not a number 0..255"},
        {"ip=10.77.1.5 type=", "is not a number 0..255"},
        {"ip=10.77.1.5 host=a%2", "bad %-escape"},
        {"ip=10.77.1.5 host=a%zz", "bad %-escape"},
        {"ip=10.77.1.5 protocols=ssdp,dhcp", "unknown protocol \"dhcp\""},
        {"ip=10.77.1.5 protocols=", "no protocol given"},
        {"ip=10.77.1.5 answer=maybe", "answer=maybe is not yes or no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            ParseDeviceProfile(c.line);
            // Reached only when nothing was thrown. It records a failure without leaving the loop,
            // so the remaining lines are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const ProfileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(DeviceProfile, ListSkipsCommentsAndBlankLinesAndNamesTheBadLine) {
    const auto devices = ParseDeviceList("# two devices\r\n"
                                         "ip=10.77.1.10 id=A\r\n"
                                         "\n"
                                         "   # indented comment\n"
                                         " \t \n"
                                         "ip=10.77.1.11 id=B"); // last line without newline
    // Stops the test on a wrong count, since the checks below index the vector.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].id, "A");
    EXPECT_EQ(devices[1].ip, "10.77.1.11");
    EXPECT_EQ(devices[1].id, "B");

    try {
        ParseDeviceList("ip=10.77.1.10\n# fine\nip=10.77.1.x\n");
        ADD_FAILURE() << "accepted";
    } catch (const ProfileError& e) {
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(std::string(e.what()).rfind("line 3: ", 0), 0u) << e.what();
    }
}

} // namespace
