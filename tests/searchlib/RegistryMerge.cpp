// The registry's merge of a record into the entry with the same ip when the record leaves fields
// blank, and the removal by a standard byebye, which names its device by id and is heard only
// from the sender the device was listed from.
#include "DeviceSearchInterface.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Fields {
    const char* id;
    const char* host;
    const char* product;
    const char* firmware;
    const char* os;
    int type;
};

deviceinfo Make(const Fields& f, const char* strIP = "10.77.0.5") {
    deviceinfo d;
    std::snprintf(d.id, sizeof d.id, "%s", f.id);
    std::snprintf(d.ip, sizeof d.ip, "%s", strIP);
    std::snprintf(d.host, sizeof d.host, "%s", f.host);
    std::snprintf(d.product, sizeof d.product, "%s", f.product);
    std::snprintf(d.firmware, sizeof d.firmware, "%s", f.firmware);
    std::snprintf(d.os_version, sizeof d.os_version, "%s", f.os);
    std::snprintf(d.factory, sizeof d.factory, "%s", "KOLDA");
    d.type = f.type;
    return d;
}

DeviceOrigin From(const char* strSender) {
    DeviceOrigin origin;
    origin.strSender = strSender;
    origin.nPort = 1900;
    return origin;
}

std::vector<DeviceEntry> Entries() {
    std::vector<DeviceEntry> v;
    CDeviceSearchInterface::GetInstance()->GetDeviceEntries(v);
    return v;
}

class RegistryMergeTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        CDeviceSearchInterface::GetInstance()->SetKeepKnownFields(false);
        CDeviceSearchInterface::GetInstance()->ClearDeviceList();
    }
};

struct MergeCase {
    const char* name;
    bool keep;
    Fields first;
    Fields second;
    Fields want;
};

void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.name;
}

class RegistryMergeCases : public RegistryMergeTest,
                           public ::testing::WithParamInterface<MergeCase> {};

TEST_P(RegistryMergeCases, EntryHoldsTheMergedFields) {
    const MergeCase& c = GetParam();
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    pRegistry->SetKeepKnownFields(c.keep);
    deviceinfo first = Make(c.first);
    deviceinfo second = Make(c.second);
    pRegistry->AddDeviceInfo(first, From("10.77.0.5"));
    pRegistry->AddDeviceInfo(second, From("10.77.0.5"));

    const std::vector<DeviceEntry> v = Entries();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_STREQ(v[0].record.id, c.want.id);
    EXPECT_STREQ(v[0].record.host, c.want.host);
    EXPECT_STREQ(v[0].record.product, c.want.product);
    EXPECT_STREQ(v[0].record.firmware, c.want.firmware);
    EXPECT_STREQ(v[0].record.os_version, c.want.os);
    EXPECT_EQ(v[0].record.type, c.want.type);
}

constexpr Fields kSsdp{"0011", "nas-01", "K200", "1.4", "4.2", 2};

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryMergeCases,
    ::testing::Values(
        // The broadcast answer carries no firmware and no OS version.
        MergeCase{"BroadcastAfterSsdpKeepsFirmware", true, kSsdp,
                  Fields{"0011", "nas-01", "K200", "", "", 1},
                  Fields{"0011", "nas-01", "K200", "1.4", "4.2", 1}},
        MergeCase{"EveryBlankFieldKept", true, kSsdp, Fields{"0099", "", "", "", "", 1},
                  Fields{"0099", "nas-01", "K200", "1.4", "4.2", 1}},
        MergeCase{"NonEmptyStillReplaces", true, kSsdp,
                  Fields{"0011", "nas-02", "K300", "1.5", "5.0", 2},
                  Fields{"0011", "nas-02", "K300", "1.5", "5.0", 2}},
        MergeCase{"BlankOverBlankStaysBlank", true, Fields{"0011", "nas-01", "", "", "", 1},
                  Fields{"0011", "", "K200", "", "", 1},
                  Fields{"0011", "nas-01", "K200", "", "", 1}},
        // Without the rule every slot of the record is written over the entry.
        MergeCase{"WithoutTheRuleBlanksOverwrite", false, kSsdp,
                  Fields{"0011", "nas-01", "K200", "", "", 1},
                  Fields{"0011", "nas-01", "K200", "", "", 1}}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// A record that, once its blanks are filled, equals the entry only refreshes its lifetime.
TEST_F(RegistryMergeTest, FilledRecordEqualToTheEntryOnlyRefreshes) {
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    pRegistry->SetKeepKnownFields(true);
    deviceinfo first = Make(kSsdp);
    pRegistry->AddDeviceInfo(first, From("10.77.0.5"));
    pRegistry->RefreshDeviceList();
    deviceinfo second = Make(Fields{"0011", "nas-01", "", "", "", 2});
    pRegistry->AddDeviceInfo(second, From("10.77.0.5"));
    const std::vector<DeviceEntry> v = Entries();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].record.lifetime, 60);
    EXPECT_STREQ(v[0].record.product, "K200");
}

// --- The standard byebye: by id, only from the sender the entry was heard from. ---

struct ByeCase {
    const char* name;
    const char* sender;            // of the bye
    std::vector<std::string> left; // the senders of the entries that stay
};

void PrintTo(const ByeCase& c, std::ostream* os) {
    *os << c.name;
}

class RegistryStandardBye : public RegistryMergeTest,
                            public ::testing::WithParamInterface<ByeCase> {};

// Two entries of one id, listed from two senders (the second at another ip).
TEST_P(RegistryStandardBye, RemovesOnlyFromItsSender) {
    const ByeCase& c = GetParam();
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    deviceinfo a = Make(kSsdp, "10.77.0.5");
    deviceinfo b = Make(kSsdp, "10.77.0.6");
    pRegistry->AddDeviceInfo(a, From("10.77.0.5"));
    pRegistry->AddDeviceInfo(b, From("10.77.0.6"));

    pRegistry->DelDeviceInfoFrom("0011", c.sender);

    std::vector<std::string> left;
    for (const DeviceEntry& e : Entries())
        left.push_back(e.origin.strSender);
    EXPECT_EQ(left, c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, RegistryStandardBye,
    ::testing::Values(ByeCase{"FirstSender", "10.77.0.5", {"10.77.0.6"}},
                      // Not the first entry of the id: the one from the bye's sender.
                      ByeCase{"SecondSender", "10.77.0.6", {"10.77.0.5"}},
                      ByeCase{"OtherSender", "10.77.0.7", {"10.77.0.5", "10.77.0.6"}},
                      ByeCase{"UnknownSender", "", {"10.77.0.5", "10.77.0.6"}}),
    [](const ::testing::TestParamInfo<ByeCase>& info) { return std::string(info.param.name); });

// Through the record handler: a record handed in outside the library's hand-off has no
// sender, so neither a bye carrying SERVER fields nor a standard byebye removes an entry that
// was listed from a known sender.
TEST_F(RegistryMergeTest, HandlerChecksTheSenderOfEveryBye) {
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    deviceinfo listed = Make(kSsdp);
    pRegistry->AddDeviceInfo(listed, From("10.77.0.5"));

    deviceinfo standard = Make(Fields{"0011", "", "", "", "", 4});
    standard.factory[0] = '\0';
    CDeviceSearchInterface::SearchDeviceRecallHandle(&standard, 1900);
    EXPECT_EQ(Entries().size(), 1u);

    deviceinfo zeph = Make(Fields{"0011", "nas-01", "K200", "1.4", "4.2", 4});
    CDeviceSearchInterface::SearchDeviceRecallHandle(&zeph, 1900);
    EXPECT_EQ(Entries().size(), 1u);
}

} // namespace
