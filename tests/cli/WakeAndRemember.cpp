// --wake's decision from its argument, --interface and the remembered devices; remembering
// what a search listed, with the one warning when it cannot be kept.
#include "WakeAndRemember.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the decision functions on data held in memory and the storing function on real files.
// Device fills a RememberedDevices, and PlanWake is asked about it case by case. Its plans then go
// to WakeSentLine together with a send result filled in by hand. The RememberListed tests take
// their input from Entry and work in a temporary directory that the fixture makes for each test.
// State passes from one RememberListed call to the next only through the file at the given path,
// so the tests judge the outcome by loading that file again or by looking at the directory.
RememberedDevice Device(const std::string& strId, const std::string& strMac,
                        const std::string& strInterface, const std::string& strIP,
                        const std::string& strHost = "nas") {
    RememberedDevice d;
    d.id = strId;
    d.mac = strMac;
    d.interfaceName = strInterface;
    d.ip = strIP;
    d.host = strHost;
    d.lastSeen = 100;
    return d;
}

TEST(WakeAndRememberTest, PlanWakeFromTheRememberedDevices) {
    RememberedDevices remembered;
    // The four devices differ in what they lack: nothing, the MAC, the interface, or both with
    // control bytes in id and host.
    remembered.Remember(Device("with-mac", "02:00:00:00:00:01", "lan1", "10.77.1.10", "one"));
    remembered.Remember(Device("no-mac", "", "lan1", "10.77.1.11", "two"));
    remembered.Remember(Device("no-interface", "02:00:00:00:00:03", "", "10.77.2.10"));
    remembered.Remember(Device("evil\x1b[2J", "", "", "10.77.1.12", "\x1b]0;x\x07"));
    using O = WakePlan::Outcome;
    // The loop compares strMac, strSendOn and strLast only for Send, and strError only for the
    // other outcomes.
    struct Case {
        const char* strTarget;
        const char* strInterface;
        O outcome;
        const char* strMac;
        const char* strSendOn;
        const char* strLast;
        const char* strError; // a part of it, for CannotWake and Usage
    };
    // A given interface wins over the remembered one: "with-mac" with eth7 goes out on eth7
    // instead of lan1, while the last address stays 10.77.1.10. A remembered device without an
    // interface is still Send with an empty name, but an unknown MAC without one is Usage. Naming
    // an interface does not help a device whose MAC is missing.
    const Case cases[] = {
        {"with-mac", "", O::Send, "02:00:00:00:00:01", "lan1", "10.77.1.10", ""},
        {"with-mac", "eth7", O::Send, "02:00:00:00:00:01", "eth7", "10.77.1.10", ""},
        // By its MAC, in another notation: still the remembered device and its interface.
        {"02-00-00-00-00-01", "", O::Send, "02:00:00:00:00:01", "lan1", "10.77.1.10", ""},
        {"no-interface", "", O::Send, "02:00:00:00:00:03", "", "10.77.2.10", ""},
        {"no-mac", "", O::CannotWake, "", "", "", "no MAC address is known for two (id no-mac"},
        {"no-mac", "lan1", O::CannotWake, "", "", "", "cannot be woken"},
        {"02:00:00:00:00:99", "lan2", O::Send, "02:00:00:00:00:99", "lan2", "", ""},
        {"02:AA:00:00:00:99", "", O::Usage, "", "", "", "--interface NAME"},
        {"nothing-here", "", O::CannotWake, "", "", "", "neither the id of a remembered"},
        {"nothing-here", "lan1", O::CannotWake, "", "", "", "neither the id of a remembered"},
        // Device text is shown escaped: no terminal control reaches the message.
        {"evil\x1b[2J", "", O::CannotWake, "", "", "", "\\x1B]0;x\\x07 (id evil\\x1B[2J"},
    };
    for (const Case& c : cases) {
        // PrintToString escapes the control bytes some targets contain, so the trace of a failure
        // stays readable.
        SCOPED_TRACE(testing::PrintToString(std::string(c.strTarget)) + " '" + c.strInterface +
                     "'");
        const WakePlan plan = PlanWake(c.strTarget, c.strInterface, remembered);
        ASSERT_EQ(plan.outcome, c.outcome) << plan.error;
        if (c.outcome == O::Send) {
            EXPECT_EQ(plan.mac, c.strMac);
            EXPECT_EQ(plan.interfaceName, c.strSendOn);
            EXPECT_EQ(plan.lastAddress, c.strLast);
            EXPECT_EQ(plan.error, "");
        } else {
            // Only a part of the message is compared, but the whole of it must be a single line
            // without a raw escape byte.
            EXPECT_NE(plan.error.find(c.strError), std::string::npos) << plan.error;
            EXPECT_EQ(plan.error.find('\n'), std::string::npos);
            EXPECT_EQ(plan.error.find('\x1b'), std::string::npos) << plan.error;
        }
    }
}

TEST(WakeAndRememberTest, TheSentLineSaysWhatWentWhere) {
    RememberedDevices remembered;
    remembered.Remember(Device("nas-1", "02:00:00:00:00:01", "lan1", "10.77.1.10", "one"));
    WakeOnLan::Result sent;
    sent.ok = true;
    sent.broadcast = "10.77.1.255";
    sent.interfaceName = "lan1";
    EXPECT_EQ(WakeSentLine(PlanWake("nas-1", "", remembered), sent),
              "Sent a Wake-on-LAN magic packet for 02:00:00:00:00:01 to 10.77.1.255 port 9 on "
              "lan1: one (id nas-1, last seen at 10.77.1.10)");
    // The send result is the same as above, so the difference comes from the plan: this MAC
    // belongs to no remembered device, and the line ends after the interface with no host, id or
    // last address.
    EXPECT_EQ(WakeSentLine(PlanWake("02:00:00:00:00:07", "lan1", remembered), sent),
              "Sent a Wake-on-LAN magic packet for 02:00:00:00:00:07 to 10.77.1.255 port 9 on "
              "lan1");
}

class RememberListedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X in place, so it needs a writable string, and strTemplate
        // holds the real directory name only after the call.
        std::string strTemplate = (fs::temp_directory_path() / "nasscout-remember.XXXXXX");
        ASSERT_NE(mkdtemp(&strTemplate[0]), nullptr);
        m_dir = strTemplate;
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

DeviceEntry Entry(const char* strId, const char* strIP) {
    DeviceEntry e{};
    // The texts used here are far shorter than 31 characters, so strncpy pads them with zeros and
    // they stay terminated.
    std::strncpy(e.record.id, strId, 31);
    std::strncpy(e.record.ip, strIP, 31);
    e.record.type = 1;
    e.origin.nLastSeen = 500;
    return e;
}

TEST_F(RememberListedTest, ListedDevicesAreKeptWithTheirMac) {
    // The directory "sub" does not exist yet, so the first call has to create it.
    const std::string strPath = (m_dir / "sub" / "remembered.json").string();
    auto macs = [](const DeviceEntry& e) {
        return std::string(e.record.ip) == "10.77.1.10" ? "02:00:00:00:00:10" : "";
    };
    EXPECT_EQ(RememberListed({Entry("a", "10.77.1.10"), Entry("b", "10.77.1.11")}, strPath, macs),
              "");
    // Found again with the table not knowing the MAC any more: the MAC stays.
    EXPECT_EQ(RememberListed({Entry("a", "10.77.1.10")}, strPath,
                             [](const DeviceEntry&) { return std::string(); }),
              "");
    RememberedDevices remembered;
    std::string strError;
    ASSERT_TRUE(remembered.Load(strPath, &strError)) << strError;
    // The second call listed only "a", yet two devices are expected: finding "a" again adds no
    // duplicate, and "b" is not dropped for being absent.
    ASSERT_EQ(remembered.Size(), 2u);
    EXPECT_EQ(remembered.Find("a")->mac, "02:00:00:00:00:10");
    EXPECT_EQ(remembered.Find("b")->mac, "");
}

TEST_F(RememberListedTest, TroubleIsOneLine) {
    // Each temporary stream is closed at the end of its statement, so the content is on disk
    // before RememberListed runs. A regular file named "file" then stands where the first case
    // needs a directory.
    std::ofstream(m_dir / "file") << "x";
    std::ofstream(m_dir / "damaged.json") << "{not json";
    auto none = [](const DeviceEntry&) { return std::string(); };
    struct Case {
        std::string strPath;
        std::string strWarning; // a part of it
    };
    const Case cases[] = {
        {(m_dir / "file" / "remembered.json").string(), "are not remembered: cannot make"},
        {(m_dir / "damaged.json").string(),
         "kept as " + (m_dir / "damaged.json").string() + ".damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strPath);
        const std::string strWarning = RememberListed({Entry("a", "10.77.1.10")}, c.strPath, none);
        EXPECT_NE(strWarning.find(c.strWarning), std::string::npos) << strWarning;
        EXPECT_EQ(strWarning.find('\n'), std::string::npos);
    }
    // The warning alone would not prove that the unreadable file was kept, so its new name is
    // looked up on disk.
    EXPECT_TRUE(fs::exists(m_dir / "damaged.json.damaged"));
}

} // namespace
