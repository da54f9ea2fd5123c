// The device registry's list rules, fed directly through its record handler: no library,
// no sockets.
#include "DeviceSearchInterface.h"
#include "RegistryLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An answer and an alive record can each put a device on the list; a bye takes one off. The tests
// use 0, 3 and 5 as kinds that leave the list as it is.
constexpr int kAnswer = 1;
constexpr int kAlive = 2;
constexpr int kBye = 4;

// Builds a record whose id, address, vendor and type differ per test. The defaults, host "nas" and
// lifetime 60, are what most expected entries repeat. strncpy pads the copied range with zeros, so
// a text shorter than its field is properly ended.
deviceinfo Record(const char* strID, const char* strIP, const char* strFactory, int nType,
                  const char* strHost = "nas", std::int64_t nLifetime = 60) {
    deviceinfo d;
    std::strncpy(d.id, strID, sizeof d.id - 1);
    std::strncpy(d.ip, strIP, sizeof d.ip - 1);
    std::strncpy(d.factory, strFactory, sizeof d.factory - 1);
    std::strncpy(d.host, strHost, sizeof d.host - 1);
    std::strncpy(d.product, "TS-1", sizeof d.product - 1);
    d.type = nType;
    d.lifetime = nLifetime;
    return d;
}

// What a test expects of one list entry.
struct Entry {
    // Held as std::string so that a comparison with the record's char arrays goes by content and
    // not by address.
    std::string strID, strIP, strHost, strFactory;
    int nType;
    std::int64_t nLifetime;
};

std::vector<deviceinfo> List() {
    std::vector<deviceinfo> v;
    CDeviceSearchInterface::GetInstance()->GetDeviceList(v);
    return v;
}

// Order counts: entry i of the list must match entry i expected. The size check is an ASSERT
// because the loop indexes both vectors; on a mismatch it leaves this helper only, and the calling
// test goes on.
void ExpectList(const std::vector<Entry>& vExpected) {
    const std::vector<deviceinfo> v = List();
    ASSERT_EQ(v.size(), vExpected.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(v[i].id, vExpected[i].strID);
        EXPECT_EQ(v[i].ip, vExpected[i].strIP);
        EXPECT_EQ(v[i].host, vExpected[i].strHost);
        EXPECT_EQ(v[i].factory, vExpected[i].strFactory);
        EXPECT_EQ(v[i].type, vExpected[i].nType);
        EXPECT_EQ(v[i].lifetime, vExpected[i].nLifetime);
    }
}

// Takes the record by value, so the handler gets a pointer to a copy and a record kept in a
// scenario table stays as it was written. The pointer is good only until this call returns.
int Handle(deviceinfo d, int nPort = 67) {
    return CDeviceSearchInterface::SearchDeviceRecallHandle(&d, nPort);
}

class RegistryTest : public ::testing::Test {
protected:
    // The registry is one instance for the whole process, so entries left by one test would show
    // up in the next. Clearing on both sides makes the order of the tests irrelevant.
    void SetUp() override { CDeviceSearchInterface::GetInstance()->ClearDeviceList(); }
    void TearDown() override { CDeviceSearchInterface::GetInstance()->ClearDeviceList(); }
};

// --- ToUpper ------------------------------------------------------------------------------

TEST(ToUpperTest, OnlyAsciiLowerCaseLettersChange) {
    struct Case {
        const char* strIn;
        const char* strOut;
    };
    // Neighbours of 'a'..'z' ('`' 0x60, '{' 0x7B) and of 'A'..'Z' stay; so do bytes >= 0x80.
    const Case cases[] = {
        {"", ""},
        {"qev", "QEV"},
        {"TaNdO5", "TANDO5"},
        {"az`{@[", "AZ`{@["},
        {"b\xe4r\xc3\xa9", "B\xe4R\xc3\xa9"},
        {"\xff\x80z", "\xff\x80Z"},
    };
    for (const Case& c : cases) {
        // ToUpper writes into its argument, so each literal is first copied to a buffer that may
        // be changed. The buffer starts as zeros and is longer than the longest input, so the text
        // is always ended.
        char buf[32] = {};
        std::strncpy(buf, c.strIn, sizeof buf - 1);
        ToUpper(buf);
        EXPECT_STREQ(buf, c.strOut) << "input \"" << c.strIn << "\"";
    }
}

// --- Vendor whitelist --------------------------------------------------------------------

TEST_F(RegistryTest, WhitelistAcceptsExactlyTheFiveNamesInAnyCase) {
    struct Case {
        const char* strFactory;
        bool bKept;
        const char* strPrinted; // the upper-cased name on the standard-output line
    };
    // The near misses each defeat a looser comparison: "QEVX" would pass a match by prefix, "XQEV"
    // a search inside the text, and "QE" a comparison that stops at the end of the input. The
    // literal with \x07 is split in two because the "ev" behind it starts with a hex digit, which
    // would otherwise be read as part of the escape.
    const Case cases[] = {
        {"QEV", true, "QEV"},
        {"qev", true, "QEV"},
        {"TANDO5", true, "TANDO5"},
        {"tando5", true, "TANDO5"},
        {"BREMU", true, "BREMU"},
        {"Bremu", true, "BREMU"},
        {"KOLDA", true, "KOLDA"},
        {"kolda", true, "KOLDA"},
        {"LINTERO", true, "LINTERO"},
        {"linTERO", true, "LINTERO"},
        // One character added at the end, at the front, or the last one missing.
        {"QEVX", false, "QEVX"},
        {"XQEV", false, "XQEV"},
        {"QE", false, "QE"},
        {"TANDO55", false, "TANDO55"},
        {"ATANDO5", false, "ATANDO5"},
        {"TANDO", false, "TANDO"},
        {"BREMUS", false, "BREMUS"},
        {"ABREMU", false, "ABREMU"},
        {"BREM", false, "BREM"},
        {"KOLDAS", false, "KOLDAS"},
        {"AKOLDA", false, "AKOLDA"},
        {"KOLD", false, "KOLD"},
        {"LINTEROS", false, "LINTEROS"},
        {"ALINTERO", false, "ALINTERO"},
        {"LINTER", false, "LINTER"},
        {"", false, ""},
        {"QEV ", false, "QEV "},
        {"OTHERNAS", false, "OTHERNAS"},
        // The line comes before the vendor check: its bytes are escaped as on a terminal,
        // control and format characters, bytes that are not UTF-8 and the backslash.
        {"q\x1B]0;x\x07"
         "ev",
         false, "Q\\x1B]0;X\\x07EV"},
        {"qev\xE2\x80\xAE", false, "QEV\\xE2\\x80\\xAE"},
        {"\xFFkolda\\n", false, "\\xFFKOLDA\\x5CN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("factory \"") + c.strFactory + "\"");
        // SetUp runs once for the whole test, not once per case. Without this, the entry kept for
        // "QEV" would still be there when a refused name expects an empty list.
        CDeviceSearchInterface::GetInstance()->ClearDeviceList();
        // The lines are printed by a thread of their own: earlier ones first, out of the way.
        ASSERT_TRUE(RegistryLine::Flush(std::chrono::seconds(10)));
        // Capturing starts only after the flush, so the text holds this case's line and nothing
        // from the case before.
        testing::internal::CaptureStdout();
        Handle(Record("id-1", "10.0.0.1", c.strFactory, kAnswer));
        // The line may still be on its way when the handler returns; it has to be out before the
        // captured text is taken.
        EXPECT_TRUE(RegistryLine::Flush(std::chrono::seconds(10)));
        const std::string strOut = testing::internal::GetCapturedStdout();
        // Compared whole, with its leading line end, for refused vendors too: the line is printed
        // whether or not the record is kept.
        EXPECT_EQ(strOut, std::string("\nNewDeviceInfo.factory = ") + c.strPrinted + "\n");
        if (c.bKept)
            ExpectList({{"id-1", "10.0.0.1", "nas", c.strPrinted, kAnswer, 60}});
        else
            ExpectList({});
    }
}

// Calls AddDeviceInfo itself, not the handler. It takes the record by reference and turns "kolda"
// into "KOLDA" in the caller's own copy, so a caller that needs the vendor as received must keep
// it elsewhere.
TEST_F(RegistryTest, AddDeviceInfoUpperCasesTheCallersRecordInPlace) {
    deviceinfo d = Record("id-1", "10.0.0.1", "kolda", kAnswer);
    testing::internal::CaptureStdout();
    CDeviceSearchInterface::GetInstance()->AddDeviceInfo(d);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(d.factory, "KOLDA");
}

// --- Merge, removal and ageing --------------------------------------------------------------

// One step of a scenario: a record through the handler, or an ageing pass.
struct Step {
    // When true, the record of the step is not looked at.
    bool bAge;
    deviceinfo record;
};
Step Feed(const deviceinfo& d) {
    return {false, d};
}
Step Age() {
    return {true, deviceinfo()};
}

struct Scenario {
    const char* strName;
    std::vector<Step> vSteps;
    std::vector<Entry> vExpected;
};

// An ageing pass takes 10 off each lifetime and drops what falls too low: 60 becomes 50 and 56
// becomes 46, which stay, while 55 would become 45 and goes. So an entry of 60 survives one pass
// but not two, unless an answer in between sets it back to 60.
TEST_F(RegistryTest, ScenariosGiveTheExpectedList) {
    // Two different keys are at work. An answer or alive record is matched by address, so another
    // id at the same address overwrites the entry, and one id at two addresses gives two entries.
    // A bye is matched by id, whatever its address or vendor, and removes one entry, the first
    // added.
    const Scenario scenarios[] = {
        {"identical answer twice: one entry, lifetime refreshed",
         {Feed(Record("a", "10.0.0.1", "QEV", kAnswer)), Age(),
          Feed(Record("a", "10.0.0.1", "QEV", kAnswer))},
         {{"a", "10.0.0.1", "nas", "QEV", kAnswer, 60}}},
        {"answer then alive: one entry of type 2",
         {Feed(Record("a", "10.0.0.1", "QEV", kAnswer)),
          Feed(Record("a", "10.0.0.1", "QEV", kAlive))},
         {{"a", "10.0.0.1", "nas", "QEV", kAlive, 60}}},
        {"same ip, other id: one entry with the later content",
         {Feed(Record("a", "10.0.0.1", "QEV", kAnswer, "first")),
          Feed(Record("b", "10.0.0.1", "bremu", kAnswer, "second"))},
         {{"b", "10.0.0.1", "second", "BREMU", kAnswer, 60}}},
        {"changed record after ageing: overwritten with lifetime 60",
         {Feed(Record("a", "10.0.0.1", "QEV", kAnswer, "old")), Age(),
          Feed(Record("a", "10.0.0.1", "QEV", kAnswer, "new"))},
         {{"a", "10.0.0.1", "new", "QEV", kAnswer, 60}}},
        // A record that belongs to the second entry: the walk must pass the first one by.
        {"identical record of the second entry refreshes only that one",
         {Feed(Record("a", "10.0.0.1", "QEV", kAnswer)),
          Feed(Record("b", "10.0.0.2", "KOLDA", kAnswer)), Age(),
          Feed(Record("b", "10.0.0.2", "KOLDA", kAnswer))},
         {{"a", "10.0.0.1", "nas", "QEV", kAnswer, 50},
          {"b", "10.0.0.2", "nas", "KOLDA", kAnswer, 60}}},
        {"changed record of the second entry overwrites only that one",
         {Feed(Record("a", "10.0.0.1", "QEV", kAnswer)),
          Feed(Record("b", "10.0.0.2", "KOLDA", kAnswer)),
          Feed(Record("b", "10.0.0.2", "KOLDA", kAnswer, "other"))},
         {{"a", "10.0.0.1", "nas", "QEV", kAnswer, 60},
          {"b", "10.0.0.2", "other", "KOLDA", kAnswer, 60}}},
        {"same id, two ips: two entries",
         {Feed(Record("a", "10.0.0.1", "QEV", kAnswer)),
          Feed(Record("a", "10.0.0.2", "QEV", kAnswer))},
         {{"a", "10.0.0.1", "nas", "QEV", kAnswer, 60},
          {"a", "10.0.0.2", "nas", "QEV", kAnswer, 60}}},
        {"same id, two ips, then bye: only the first added is removed",
         {Feed(Record("a", "10.0.0.1", "QEV", kAnswer)),
          Feed(Record("a", "10.0.0.2", "QEV", kAnswer)),
          Feed(Record("a", "10.0.0.9", "QEV", kBye))},
         {{"a", "10.0.0.2", "nas", "QEV", kAnswer, 60}}},
        {"bye of a vendor not on the whitelist still removes by id",
         {Feed(Record("a", "10.0.0.1", "QEV", kAnswer)),
          Feed(Record("b", "10.0.0.2", "KOLDA", kAnswer)),
          Feed(Record("a", "10.0.0.1", "OTHER", kBye))},
         {{"b", "10.0.0.2", "nas", "KOLDA", kAnswer, 60}}},
        {"bye for an id not in the list changes nothing",
         {Feed(Record("a", "10.0.0.1", "QEV", kAnswer)),
          Feed(Record("zz", "10.0.0.1", "QEV", kBye))},
         {{"a", "10.0.0.1", "nas", "QEV", kAnswer, 60}}},
        {"records of other kinds neither add nor change",
         {Feed(Record("a", "10.0.0.1", "QEV", kAnswer)),
          Feed(Record("a", "10.0.0.1", "QEV", 0, "kind0")), Feed(Record("b", "10.0.0.2", "QEV", 3)),
          Feed(Record("a", "10.0.0.1", "QEV", 5))},
         {{"a", "10.0.0.1", "nas", "QEV", kAnswer, 60}}},
        {"ageing 60/56/55/10: 50 and 46 stay, in order",
         {Feed(Record("a", "10.0.0.1", "QEV", kAnswer, "nas", 60)),
          Feed(Record("b", "10.0.0.2", "QEV", kAnswer, "nas", 56)),
          Feed(Record("c", "10.0.0.3", "QEV", kAnswer, "nas", 55)),
          Feed(Record("d", "10.0.0.4", "QEV", kAnswer, "nas", 10)), Age()},
         {{"a", "10.0.0.1", "nas", "QEV", kAnswer, 50},
          {"b", "10.0.0.2", "nas", "QEV", kAnswer, 46}}},
        {"ageing removes neighbours in a row and keeps the one behind them",
         {Feed(Record("a", "10.0.0.1", "QEV", kAnswer, "nas", 55)),
          Feed(Record("b", "10.0.0.2", "QEV", kAnswer, "nas", 0)),
          Feed(Record("c", "10.0.0.3", "QEV", kAnswer, "nas", 57)), Age()},
         {{"c", "10.0.0.3", "nas", "QEV", kAnswer, 47}}},
        {"two ageing passes without answers empty the list",
         {Feed(Record("a", "10.0.0.1", "QEV", kAnswer)),
          Feed(Record("b", "10.0.0.2", "TANDO5", kAlive)), Age(), Age()},
         {}},
        {"a device that answers between passes stays",
         {Feed(Record("a", "10.0.0.1", "QEV", kAnswer)),
          Feed(Record("b", "10.0.0.2", "QEV", kAnswer)), Age(),
          Feed(Record("a", "10.0.0.1", "QEV", kAnswer)), Age()},
         {{"a", "10.0.0.1", "nas", "QEV", kAnswer, 50}}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.strName);
        CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
        // Each scenario starts from an empty list, as its expected entries name the whole list and
        // not just what it added.
        pRegistry->ClearDeviceList();
        testing::internal::CaptureStdout();
        for (const Step& step : s.vSteps) {
            // Ageing is called directly, so no scenario has to wait for time to pass.
            if (step.bAge)
                pRegistry->RefreshDeviceList();
            else
                Handle(step.record);
        }
        testing::internal::GetCapturedStdout();
        ExpectList(s.vExpected);
    }
}

TEST_F(RegistryTest, NoStandardOutputLineForByeOrOtherKinds) {
    // Lines still queued from an earlier test would otherwise land in the captured text and fail
    // the comparison with the empty string.
    ASSERT_TRUE(RegistryLine::Flush(std::chrono::seconds(10)));
    testing::internal::CaptureStdout();
    Handle(Record("a", "10.0.0.1", "QEV", kBye));
    Handle(Record("a", "10.0.0.1", "QEV", 0));
    Handle(Record("a", "10.0.0.1", "QEV", 3));
    // Without this wait an empty text would prove little: a line could have been queued and not
    // yet printed.
    EXPECT_TRUE(RegistryLine::Flush(std::chrono::seconds(10)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// No test in this program calls DeviceSearchDllInit, so there is no callback whose result the
// handler could pass on. It then returns 0 whatever the type, even for -1, and whether or not the
// list changed.
TEST_F(RegistryTest, HandlerWithoutFrontEndCallbackReturnsZero) {
    testing::internal::CaptureStdout();
    for (int nType : {0, kAnswer, kAlive, 3, kBye, -1})
        EXPECT_EQ(Handle(Record("a", "10.0.0.1", "QEV", nType)), 0) << "type " << nType;
    testing::internal::GetCapturedStdout();
}

// --- Copies of the list ---------------------------------------------------------------------

TEST_F(RegistryTest, GetDeviceListReplacesTheCallersListWithACopy) {
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    testing::internal::CaptureStdout();
    Handle(Record("a", "10.0.0.1", "QEV", kAnswer));
    Handle(Record("b", "10.0.0.2", "LINTERO", kAnswer));
    testing::internal::GetCapturedStdout();

    // Three entries of junk, one more than the registry holds. Appending would give five entries
    // and overwriting in place would leave three; only a full replacement gives two.
    std::vector<deviceinfo> vTaken(3, Record("junk", "1.1.1.1", "QEV", kAnswer));
    pRegistry->GetDeviceList(vTaken);
    ASSERT_EQ(vTaken.size(), 2u);
    EXPECT_STREQ(vTaken[0].id, "a");
    EXPECT_STREQ(vTaken[1].id, "b");

    // Emptying the registry must not touch a list taken earlier: the copy keeps both entries and
    // their text.
    pRegistry->ClearDeviceList();
    ExpectList({});
    ASSERT_EQ(vTaken.size(), 2u);
    EXPECT_STREQ(vTaken[1].factory, "LINTERO");

    // Changing the copy does not reach the registry.
    std::strcpy(vTaken[0].ip, "10.9.9.9");
    testing::internal::CaptureStdout();
    Handle(Record("a", "10.0.0.1", "QEV", kAnswer));
    testing::internal::GetCapturedStdout();
    ExpectList({{"a", "10.0.0.1", "nas", "QEV", kAnswer, 60}});
}

// A plain TEST without the fixture, since it looks only at the pointer and never at the list.
TEST(RegistryInstanceTest, GetInstanceGivesOneInstance) {
    EXPECT_NE(CDeviceSearchInterface::GetInstance(), nullptr);
    EXPECT_EQ(CDeviceSearchInterface::GetInstance(), CDeviceSearchInterface::GetInstance());
}

} // namespace
