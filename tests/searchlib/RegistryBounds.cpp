// The registry's bounds, the origin kept beside each entry, and its counters: what gives way when
// the list is full or a sender claims too many addresses, a flood from one sender beside real
// devices, and many threads at once. Fed directly; no library, no sockets.
#include "DeviceSearchInterface.h"
#include "RegistryConstants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds one record to feed. snprintf cuts text that is too long for its field and always
// terminates it, so a long id ends up short, not out of bounds. Type 1 is what the trust scenarios
// use for an answer, and the default vendor "QEV" is one the recall handler accepts.
deviceinfo Record(const std::string& strID, const std::string& strIP, const char* strHost = "nas",
                  std::int64_t nLifetime = 60, const char* strFactory = "QEV") {
    deviceinfo d;
    std::snprintf(d.id, sizeof d.id, "%s", strID.c_str());
    std::snprintf(d.ip, sizeof d.ip, "%s", strIP.c_str());
    std::snprintf(d.host, sizeof d.host, "%s", strHost);
    std::snprintf(d.factory, sizeof d.factory, "%s", strFactory);
    d.type = 1;
    d.lifetime = nLifetime;
    return d;
}

// An empty sender stands for an unknown origin: the local address, interface and protocol keep
// their defaults, yet the port is still 1900. bOnSubnet is left alone here; the trust scenarios
// set it on the returned value.
DeviceOrigin From(const std::string& strSender) {
    DeviceOrigin origin;
    origin.strSender = strSender;
    if (!strSender.empty()) {
        origin.strLocalIP = "10.77.1.1";
        origin.strInterface = "lan1";
        origin.nInterfaceIndex = 2;
        origin.nProtocol = SEARCHDEVICE_PROTOCOL_SSDP;
    }
    origin.nPort = 1900;
    return origin;
}

// Takes a fresh copy, so a test must call it again after changing the registry to see the change.
std::vector<DeviceEntry> Entries() {
    std::vector<DeviceEntry> v;
    CDeviceSearchInterface::GetInstance()->GetDeviceEntries(v);
    return v;
}

// Restores the shipped bounds and an empty list around every test.
class RegistryBoundsTest : public ::testing::Test {
protected:
    // The registry is one instance for the whole process, so entries or lowered bounds would leak
    // from test to test. Resetting before as well as after also covers what other tests in the
    // same program left behind. Counters are not given a start value here, which is why the tests
    // compare them as differences.
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
        pRegistry->SetLimits(RegistryConstants::kMaxDevices,
                             RegistryConstants::kMaxEntriesPerSender);
        pRegistry->ClearDeviceList();
    }
};

// --- What gives way -----------------------------------------------------------------------

// One step of a bounds scenario.
struct BoundStep {
    // The kind has no default and comes first, so the helpers below can brace-initialise a step
    // and let the rest fall back to the defaults. A new member belongs after those Add fills in,
    // or its positional list shifts.
    enum Kind { Add, Bye, Age, Limits } kind;
    const char* strID = "";
    const char* strIP = "";
    const char* strSender = "";
    const char* strHost = "nas";
    std::int64_t nLifetime = 60;
    std::size_t nMaxDevices = 0, nMaxPerSender = 0;
};
BoundStep Add(const char* strID, const char* strIP, const char* strSender,
              const char* strHost = "nas", std::int64_t nLifetime = 60) {
    return {BoundStep::Add, strID, strIP, strSender, strHost, nLifetime};
}
// Only the id is given: the step is played through the one-argument DelDeviceInfo, which does not
// look at senders.
BoundStep Bye(const char* strID) {
    return {BoundStep::Bye, strID};
}
BoundStep Age() {
    return {BoundStep::Age};
}
// The two bounds are set by name because a braced list would have to spell out every string and
// the lifetime before reaching them.
BoundStep Limits(std::size_t nMaxDevices, std::size_t nMaxPerSender) {
    BoundStep step{BoundStep::Limits};
    step.nMaxDevices = nMaxDevices;
    step.nMaxPerSender = nMaxPerSender;
    return step;
}

// What is compared for each entry that remains, in list order. An empty strSender expects an entry
// of unknown origin.
struct Listed {
    std::string strID, strIP, strHost, strSender;
};

// The three counts are what the steps add to the registry's counters, not totals. A refresh or an
// overwrite counts as accepted just like a new entry, so nAccepted can be larger than the number
// of entries expected.
struct BoundScenario {
    const char* strName;
    std::vector<BoundStep> vSteps; // run with a cap of 4 and 2 per sender unless they change it
    std::vector<Listed> vExpected;
    std::uint64_t nAccepted, nRefusedFull, nRefusedSender;
};

// An entry is identified by its address: a record for a listed address overwrites that entry in
// its place, whatever its id or sender, while a new address has to pass the sender's share and the
// list's size. Every scenario plays its steps and then checks order, content, sender and counters.
TEST_F(RegistryBoundsTest, NewcomersGiveWayListedEntriesNever) {
    // Two cases show finer rules. In the ageing case a pass takes 10 off a lifetime: b falls from
    // 55 to 45 and leaves, the others fall from 60 to 50 and stay. In the lowered-bounds case f
    // comes from S1, which holds 3 entries against a share of 2, while the list holds 5 against 4.
    // It is counted as a sender refusal, so the share is tested before the size; g, from a sender
    // with no entries, is the one counted as full.
    const BoundScenario scenarios[] = {
        {"full: a newcomer is refused, the listed entries stay in order",
         {Add("a", "10.0.0.1", "S1"), Add("b", "10.0.0.2", "S2"), Add("c", "10.0.0.3", "S3"),
          Add("d", "10.0.0.4", "S4"), Add("e", "10.0.0.5", "S5")},
         {{"a", "10.0.0.1", "nas", "S1"},
          {"b", "10.0.0.2", "nas", "S2"},
          {"c", "10.0.0.3", "nas", "S3"},
          {"d", "10.0.0.4", "nas", "S4"}},
         4,
         1,
         0},
        {"full: listed entries are still refreshed and overwritten",
         {Add("a", "10.0.0.1", "S1"), Add("b", "10.0.0.2", "S2"), Add("c", "10.0.0.3", "S3"),
          Add("d", "10.0.0.4", "S4"), Add("a", "10.0.0.1", "S1"), Add("b", "10.0.0.2", "S2", "new"),
          Add("x", "10.0.0.3", "S9")},
         {{"a", "10.0.0.1", "nas", "S1"},
          {"b", "10.0.0.2", "new", "S2"},
          {"x", "10.0.0.3", "nas", "S9"},
          {"d", "10.0.0.4", "nas", "S4"}},
         7,
         0,
         0},
        {"full: a bye makes room, the newcomer goes to the end",
         {Add("a", "10.0.0.1", "S1"), Add("b", "10.0.0.2", "S2"), Add("c", "10.0.0.3", "S3"),
          Add("d", "10.0.0.4", "S4"), Add("e", "10.0.0.5", "S5"), Bye("b"),
          Add("e", "10.0.0.5", "S5")},
         {{"a", "10.0.0.1", "nas", "S1"},
          {"c", "10.0.0.3", "nas", "S3"},
          {"d", "10.0.0.4", "nas", "S4"},
          {"e", "10.0.0.5", "nas", "S5"}},
         5,
         1,
         0},
        {"full: the ageing pass makes room",
         {Add("a", "10.0.0.1", "S1"), Add("b", "10.0.0.2", "S2", "nas", 55),
          Add("c", "10.0.0.3", "S3"), Add("d", "10.0.0.4", "S4"), Age(),
          Add("e", "10.0.0.5", "S5")},
         {{"a", "10.0.0.1", "nas", "S1"},
          {"c", "10.0.0.3", "nas", "S3"},
          {"d", "10.0.0.4", "nas", "S4"},
          {"e", "10.0.0.5", "nas", "S5"}},
         5,
         0,
         0},
        {"a sender at its share: a new address is refused, its own entries still change",
         {Add("a", "10.0.0.1", "S1"), Add("b", "10.0.0.2", "S1"), Add("c", "10.0.0.3", "S1"),
          Add("a", "10.0.0.1", "S1"), Add("b", "10.0.0.2", "S1", "new")},
         {{"a", "10.0.0.1", "nas", "S1"}, {"b", "10.0.0.2", "new", "S1"}},
         4,
         0,
         1},
        {"other senders' entries do not count against a sender",
         {Add("a", "10.0.0.1", "S1"), Add("b", "10.0.0.2", "S1"), Add("c", "10.0.0.3", "S2"),
          Add("d", "10.0.0.4", "S2")},
         {{"a", "10.0.0.1", "nas", "S1"},
          {"b", "10.0.0.2", "nas", "S1"},
          {"c", "10.0.0.3", "nas", "S2"},
          {"d", "10.0.0.4", "nas", "S2"}},
         4,
         0,
         0},
        {"an entry taken over by another sender frees the share of the one that held it",
         {Add("a", "10.0.0.1", "S1"), Add("b", "10.0.0.2", "S1"), Add("x", "10.0.0.1", "S2"),
          Add("c", "10.0.0.3", "S1")},
         {{"x", "10.0.0.1", "nas", "S2"},
          {"b", "10.0.0.2", "nas", "S1"},
          {"c", "10.0.0.3", "nas", "S1"}},
         4,
         0,
         0},
        {"taking over is an overwrite, allowed past the share; no new entry follows",
         {Add("a", "10.0.0.1", "S1"), Add("p", "10.0.0.5", "S2"), Add("q", "10.0.0.6", "S2"),
          Add("x", "10.0.0.1", "S2"), Add("r", "10.0.0.7", "S2")},
         {{"x", "10.0.0.1", "nas", "S2"},
          {"p", "10.0.0.5", "nas", "S2"},
          {"q", "10.0.0.6", "nas", "S2"}},
         4,
         0,
         1},
        {"a bye returns a sender's share",
         {Add("a", "10.0.0.1", "S1"), Add("b", "10.0.0.2", "S1"), Add("c", "10.0.0.3", "S1"),
          Bye("a"), Add("c", "10.0.0.3", "S1")},
         {{"b", "10.0.0.2", "nas", "S1"}, {"c", "10.0.0.3", "nas", "S1"}},
         3,
         0,
         1},
        {"records of unknown origin are bound by the list's size only",
         {Add("a", "10.0.0.1", ""), Add("b", "10.0.0.2", ""), Add("c", "10.0.0.3", ""),
          Add("d", "10.0.0.4", ""), Add("e", "10.0.0.5", "")},
         {{"a", "10.0.0.1", "nas", ""},
          {"b", "10.0.0.2", "nas", ""},
          {"c", "10.0.0.3", "nas", ""},
          {"d", "10.0.0.4", "nas", ""}},
         4,
         1,
         0},
        {"lowered bounds keep the entries above them and refuse newcomers",
         {Limits(0, 0), Add("a", "10.0.0.1", "S1"), Add("b", "10.0.0.2", "S1"),
          Add("c", "10.0.0.3", "S1"), Add("d", "10.0.0.4", "S2"), Add("e", "10.0.0.5", "S2"),
          Limits(4, 2), Add("f", "10.0.0.6", "S1"), Add("g", "10.0.0.7", "S3"),
          Add("a", "10.0.0.1", "S1", "new")},
         {{"a", "10.0.0.1", "new", "S1"},
          {"b", "10.0.0.2", "nas", "S1"},
          {"c", "10.0.0.3", "nas", "S1"},
          {"d", "10.0.0.4", "nas", "S2"},
          {"e", "10.0.0.5", "nas", "S2"}},
         6,
         1,
         1},
        {"0 lifts a bound",
         {Limits(0, 0), Add("a", "10.0.0.1", "S1"), Add("b", "10.0.0.2", "S1"),
          Add("c", "10.0.0.3", "S1"), Add("d", "10.0.0.4", "S1"), Add("e", "10.0.0.5", "S1"),
          Add("f", "10.0.0.6", "S1")},
         {{"a", "10.0.0.1", "nas", "S1"},
          {"b", "10.0.0.2", "nas", "S1"},
          {"c", "10.0.0.3", "nas", "S1"},
          {"d", "10.0.0.4", "nas", "S1"},
          {"e", "10.0.0.5", "nas", "S1"},
          {"f", "10.0.0.6", "nas", "S1"}},
         6,
         0,
         0},
    };
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    for (const BoundScenario& s : scenarios) {
        SCOPED_TRACE(s.strName);
        pRegistry->ClearDeviceList();
        // Set again for every scenario, since a Limits step in the one before would otherwise
        // still apply.
        pRegistry->SetLimits(4, 2);
        const RegistryStats before = pRegistry->GetStats();
        // Keeps what the registry prints out of the test log; the captured text is dropped. Google
        // Test allows one stdout capture at a time, so each capture must be ended before the next
        // starts, and no ASSERT may return in between.
        testing::internal::CaptureStdout();
        for (const BoundStep& step : s.vSteps) {
            switch (step.kind) {
            case BoundStep::Add: {
                deviceinfo d = Record(step.strID, step.strIP, step.strHost, step.nLifetime);
                pRegistry->AddDeviceInfo(d, From(step.strSender));
                break;
            }
            case BoundStep::Bye:
                pRegistry->DelDeviceInfo(step.strID);
                break;
            case BoundStep::Age:
                pRegistry->RefreshDeviceList();
                break;
            case BoundStep::Limits:
                pRegistry->SetLimits(step.nMaxDevices, step.nMaxPerSender);
                break;
            }
        }
        testing::internal::GetCapturedStdout();

        const std::vector<DeviceEntry> v = Entries();
        // An ASSERT, because the loop below indexes the expected entries with the same i and would
        // run past their end if more were listed.
        ASSERT_EQ(v.size(), s.vExpected.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            EXPECT_EQ(v[i].record.id, s.vExpected[i].strID);
            EXPECT_EQ(v[i].record.ip, s.vExpected[i].strIP);
            EXPECT_EQ(v[i].record.host, s.vExpected[i].strHost);
            EXPECT_EQ(v[i].origin.strSender, s.vExpected[i].strSender);
        }
        // The counters run on through the whole process, so what this scenario added is the
        // difference from the snapshot taken before its steps. nSize is the present length of the
        // list and is compared as it is.
        const RegistryStats after = pRegistry->GetStats();
        EXPECT_EQ(after.nAccepted - before.nAccepted, s.nAccepted);
        EXPECT_EQ(after.nRefusedFull - before.nRefusedFull, s.nRefusedFull);
        EXPECT_EQ(after.nRefusedSenderLimit - before.nRefusedSenderLimit, s.nRefusedSender);
        EXPECT_EQ(after.nSize, s.vExpected.size());
    }
}

// Fills the list at its shipped size and checks that the earliest arrivals stay, in order of
// arrival. With 8 entries each, senders 0 to 511 fill the 4096 places and the 88 senders after
// them get none.
TEST_F(RegistryBoundsTest, ShippedCapHoldsTheFirstDevicesAndRefusesTheRest) {
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    const RegistryStats before = pRegistry->GetStats();
    EXPECT_EQ(before.nCapacity, RegistryConstants::kMaxDevices);
    EXPECT_EQ(before.nSenderLimit, RegistryConstants::kMaxEntriesPerSender);

    // 600 senders with 8 addresses each: more than the list holds, none above its share.
    constexpr int kSenders = 600;
    const auto Device = [](int nSender, int k) {
        return Record("dev-" + std::to_string(nSender) + "-" + std::to_string(k),
                      "10.20." + std::to_string(nSender / 250 * 10 + k) + "." +
                          std::to_string(nSender % 250));
    };
    // The text only has to differ from sender to sender, as the share is counted per sender
    // string.
    const auto Sender = [](int nSender) { return "10.30.0." + std::to_string(nSender); };
    testing::internal::CaptureStdout();
    for (int nSender = 0; nSender < kSenders; ++nSender) {
        for (int k = 0; k < 8; ++k) {
            deviceinfo d = Device(nSender, k);
            pRegistry->AddDeviceInfo(d, From(Sender(nSender)));
        }
    }
    // The first device is refreshed; a ninth address of sender 0 is over its share.
    deviceinfo again = Device(0, 0);
    pRegistry->AddDeviceInfo(again, From(Sender(0)));
    // The list is full by now too, but this refusal is expected under the sender limit, not under
    // the full list: the share is tested first.
    deviceinfo ninth = Device(0, 9);
    pRegistry->AddDeviceInfo(ninth, From(Sender(0)));
    testing::internal::GetCapturedStdout();

    std::vector<deviceinfo> v;
    pRegistry->GetDeviceList(v);
    ASSERT_EQ(v.size(), RegistryConstants::kMaxDevices);
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Undoes the feeding order, 8 entries to a sender: entry 4095 must be sender 511 with k 7.
        const deviceinfo expected = Device(static_cast<int>(i / 8), static_cast<int>(i % 8));
        // Stops at the first mismatch; one entry out of place would shift those behind it and
        // report thousands of failures.
        ASSERT_STREQ(v[i].id, expected.id) << "entry " << i;
    }
    RegistryStats after = pRegistry->GetStats();
    // 600 senders times 8 are 4800 records, so 4800 - 4096 = 704 are refused as full. The ninth
    // address is not among them.
    EXPECT_EQ(after.nRefusedFull - before.nRefusedFull, kSenders * 8 - 4096u);
    EXPECT_EQ(after.nRefusedSenderLimit - before.nRefusedSenderLimit, 1u);
    // The one on top is the refresh of the first device, which is accepted although the list is
    // full.
    EXPECT_EQ(after.nAccepted - before.nAccepted, 4096u + 1u);
    EXPECT_EQ(after.nSize, 4096u);

    // A bye makes room for exactly one refused device, which goes to the end.
    pRegistry->DelDeviceInfo("dev-0-0");
    testing::internal::CaptureStdout();
    // Both latecomers were refused in the first round and their senders hold nothing, so the size
    // alone decides. The first takes the freed place and the second finds the list full again.
    deviceinfo late = Device(599, 7);
    pRegistry->AddDeviceInfo(late, From(Sender(599)));
    deviceinfo later = Device(598, 7);
    pRegistry->AddDeviceInfo(later, From(Sender(598)));
    testing::internal::GetCapturedStdout();
    pRegistry->GetDeviceList(v);
    ASSERT_EQ(v.size(), 4096u);
    EXPECT_STREQ(v.front().id, "dev-0-1");
    EXPECT_STREQ(v.back().id, "dev-599-7");
    // Measured from the snapshot taken before the bye, so it counts the second latecomer and
    // nothing from the first round.
    EXPECT_EQ(pRegistry->GetStats().nRefusedFull - after.nRefusedFull, 1u);
}

// The sender's share is what protects the real devices: the flooder stops at its share, so the
// list never fills and every other sender still finds room, even when it first appears late in the
// flood.
TEST_F(RegistryBoundsTest, FloodFromOneSenderKeepsEveryRealDevice) {
    // 50,000 made-up addresses from one sender, and 50 real devices from 50 senders that appear
    // during the flood, one every 1,000 made-up records, and answer again afterwards.
    constexpr int kFake = 50000;
    constexpr int kReal = 50;
    const std::string strFlooder = "10.77.1.66";
    const auto Real = [](int k) {
        const std::string strIP = "10.77.1." + std::to_string(100 + k);
        return std::make_pair(Record("real-" + std::to_string(k), strIP), From(strIP));
    };
    const auto Fake = [](int i) {
        return Record("fake-" + std::to_string(i), "10." + std::to_string(100 + i / 65536) + "." +
                                                       std::to_string(i / 256 % 256) + "." +
                                                       std::to_string(i % 256));
    };
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    const RegistryStats before = pRegistry->GetStats();

    testing::internal::CaptureStdout();
    for (int i = 0; i < kFake; ++i) {
        // True at 0, 1000 and so on up to 49000, which gives k the values 0 to 49. The real device
        // goes in just before the made-up record of the same round.
        if (i % (kFake / kReal) == 0) {
            auto [d, origin] = Real(i / (kFake / kReal));
            pRegistry->AddDeviceInfo(d, origin);
        }
        deviceinfo d = Fake(i);
        pRegistry->AddDeviceInfo(d, From(strFlooder));
    }
    // One ageing pass; then the real devices and the flooder's first address answer again.
    pRegistry->RefreshDeviceList();
    for (int k = 0; k < kReal; ++k) {
        auto [d, origin] = Real(k);
        pRegistry->AddDeviceInfo(d, origin);
    }
    deviceinfo first = Fake(0);
    pRegistry->AddDeviceInfo(first, From(strFlooder));
    testing::internal::GetCapturedStdout();

    const std::vector<DeviceEntry> v = Entries();
    ASSERT_LE(v.size(), RegistryConstants::kMaxDevices);
    ASSERT_EQ(v.size(), kReal + RegistryConstants::kMaxEntriesPerSender);
    std::set<std::string> realSeen;
    std::size_t nFakeSeen = 0;
    for (const DeviceEntry& e : v) {
        const std::string strID = e.record.id;
        // rfind with position 0 can match at the start only, so this is a prefix test.
        if (strID.rfind("real-", 0) == 0) {
            realSeen.insert(strID);
            // Shows that the flood did not take over a real device's entry: its origin still names
            // the device's own address.
            EXPECT_EQ(e.origin.strSender, e.record.ip) << strID;
            EXPECT_EQ(e.record.lifetime, 60) << strID;
        } else {
            // The flooder's first addresses, in order; only the refreshed one is back at 60.
            const deviceinfo expected = Fake(static_cast<int>(nFakeSeen));
            EXPECT_STREQ(e.record.id, expected.id);
            EXPECT_EQ(e.origin.strSender, strFlooder);
            EXPECT_EQ(e.record.lifetime, nFakeSeen == 0 ? 60 : 50) << strID;
            ++nFakeSeen;
        }
    }
    EXPECT_EQ(realSeen.size(), static_cast<std::size_t>(kReal));
    EXPECT_EQ(nFakeSeen, RegistryConstants::kMaxEntriesPerSender);

    const RegistryStats after = pRegistry->GetStats();
    // Every made-up record past the share is refused. The flooder's first address, sent again at
    // the end, is a refresh and so belongs to the accepted count instead.
    const std::uint64_t nRefused = kFake - RegistryConstants::kMaxEntriesPerSender;
    EXPECT_EQ(after.nRefusedSenderLimit - before.nRefusedSenderLimit, nRefused);
    EXPECT_EQ(after.nRefusedFull - before.nRefusedFull, 0u);
    // The flooder's share of new entries, 50 real devices accepted twice, and the one refresh of
    // the flooder's first address.
    EXPECT_EQ(after.nAccepted - before.nAccepted,
              RegistryConstants::kMaxEntriesPerSender + std::size_t{2} * kReal + 1);
    EXPECT_EQ(after.nSize, v.size());
    // The flooder is named with its count, unless the named senders were already full.
    const auto named = std::find_if(after.vLimitedSenders.begin(), after.vLimitedSenders.end(),
                                    [&](const auto& p) { return p.first == strFlooder; });
    if (named != after.vLimitedSenders.end()) {
        // Stays 0 when the flooder had not been named before this test, so the difference below is
        // then its whole count.
        std::uint64_t nBefore = 0;
        for (const auto& p : before.vLimitedSenders)
            nBefore = p.first == strFlooder ? p.second : nBefore;
        EXPECT_EQ(named->second - nBefore, nRefused);
    } else {
        // A missing name is right only if the places were already taken before the flood began.
        EXPECT_EQ(before.vLimitedSenders.size(), RegistryConstants::kNamedRefusals);
    }
}

// --- Byes from the device, real devices first -------------------------------------------------

// One record of a trust scenario: an alive announcement, an answer to a probe, or a bye, each
// from a sender on a local subnet or beyond one.
struct TrustStep {
    // Alive and Answer differ in the record's type, 2 and 1. A Bye is passed on as an id with its
    // origin, so its strIP stays empty and is not read.
    enum Kind { Alive, Answer, Bye } kind;
    const char* strID;
    const char* strIP;
    const char* strSender;
    bool bOnSubnet = true;
};

// nReplaced counts announced entries that gave way to an answer. Such a newcomer is not counted
// under nRefusedFull.
struct TrustScenario {
    const char* strName;
    std::vector<TrustStep> vSteps; // a cap of 3 and 2 per sender
    std::vector<const char*> vExpectedIDs;
    std::uint64_t nRefusedBye, nReplaced, nRefusedFull;
};

// Covers two rules. A bye with an origin removes an entry only if its sender is the one that entry
// was last refreshed from. In a full list, an answer from the local subnet pushes out the oldest
// entry known only from announcements; any other newcomer is refused.
TEST_F(RegistryBoundsTest, ByesComeFromTheDeviceAndAnswersOutrankAnnouncements) {
    using K = TrustStep;
    // The case full of announcements, step by step: f1, r1 and f2 fill the 3 places. r2 pushes out
    // f1, the oldest announcement, leaving r1, f2, r2; r3 then pushes out f2, leaving r1, r2, r3.
    // Answers are passed over even when they are older, and the newcomer goes to the end. In the
    // next case f1 answers before the list comes under pressure, so f2 and f3 go instead and r3
    // finds nothing left to replace.
    const TrustScenario scenarios[] = {
        {"a bye from another address removes nothing and is counted",
         {{K::Answer, "a", "10.0.0.1", "S1"}, {K::Bye, "a", "", "S9"}},
         {"a"},
         1, 0, 0},
        {"a bye from the sender it was listed from removes it",
         {{K::Answer, "a", "10.0.0.1", "S1"}, {K::Bye, "a", "", "S1"}},
         {},
         0, 0, 0},
        {"a bye for an id that is not listed is no refusal",
         {{K::Answer, "a", "10.0.0.1", "S1"}, {K::Bye, "zz", "", "S9"}},
         {"a"},
         0, 0, 0},
        {"two entries share an id: the bye removes the one listed from its sender",
         {{K::Answer, "a", "10.0.0.1", "S1"}, {K::Answer, "a", "10.0.0.2", "S2"},
          {K::Bye, "a", "", "S2"}},
         {"a"},
         0, 0, 0},
        {"the sender that last refreshed the entry is the one it is listed from",
         {{K::Alive, "a", "10.0.0.1", "S1"}, {K::Alive, "a", "10.0.0.1", "S2"},
          {K::Bye, "a", "", "S1"}, {K::Bye, "a", "", "S2"}},
         {},
         1, 0, 0},
        {"full of announcements: an answer from the subnet replaces the oldest of them",
         {{K::Alive, "f1", "10.0.0.1", "S1"}, {K::Answer, "r1", "10.0.0.2", "S2"},
          {K::Alive, "f2", "10.0.0.3", "S3"}, {K::Answer, "r2", "10.0.0.4", "S4"},
          {K::Answer, "r3", "10.0.0.5", "S5"}},
         {"r1", "r2", "r3"},
         0, 2, 0},
        {"an announced entry that later answered is kept; the list stays full of answers",
         {{K::Alive, "f1", "10.0.0.1", "S1"}, {K::Alive, "f2", "10.0.0.2", "S2"},
          {K::Alive, "f3", "10.0.0.3", "S3"}, {K::Answer, "f1", "10.0.0.1", "S1"},
          {K::Answer, "r1", "10.0.0.4", "S4"}, {K::Answer, "r2", "10.0.0.5", "S5"},
          {K::Answer, "r3", "10.0.0.6", "S6"}},
         {"f1", "r1", "r2"},
         0, 2, 1},
        {"an answer from beyond the subnet replaces nothing",
         {{K::Alive, "f1", "10.0.0.1", "S1"}, {K::Alive, "f2", "10.0.0.2", "S2"},
          {K::Alive, "f3", "10.0.0.3", "S3"}, {K::Answer, "r1", "10.0.0.4", "S4", false}},
         {"f1", "f2", "f3"},
         0, 0, 1},
        {"a newcomer that only announces replaces nothing",
         {{K::Alive, "f1", "10.0.0.1", "S1"}, {K::Alive, "f2", "10.0.0.2", "S2"},
          {K::Alive, "f3", "10.0.0.3", "S3"}, {K::Alive, "f4", "10.0.0.4", "S4"}},
         {"f1", "f2", "f3"},
         0, 0, 1},
        {"after a bye closed up the list, the oldest announcement is still the one replaced",
         {{K::Answer, "r1", "10.0.0.1", "S1"}, {K::Alive, "f1", "10.0.0.2", "S2"},
          {K::Alive, "f2", "10.0.0.3", "S3"}, {K::Bye, "r1", "", "S1"},
          {K::Alive, "f3", "10.0.0.4", "S4"}, {K::Answer, "r2", "10.0.0.5", "S5"}},
         {"f2", "f3", "r2"},
         0, 1, 0},
    };
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    for (const TrustScenario& s : scenarios) {
        SCOPED_TRACE(s.strName);
        pRegistry->ClearDeviceList();
        pRegistry->SetLimits(3, 2);
        const RegistryStats before = pRegistry->GetStats();
        testing::internal::CaptureStdout();
        for (const TrustStep& step : s.vSteps) {
            // The subnet flag has to be set before either call, since From does not set it.
            DeviceOrigin origin = From(step.strSender);
            origin.bOnSubnet = step.bOnSubnet;
            if (step.kind == K::Bye) {
                // The overload with an origin: this one checks the sender and may refuse, unlike
                // the call by id alone.
                pRegistry->DelDeviceInfo(step.strID, origin);
                continue;
            }
            deviceinfo d = Record(step.strID, step.strIP);
            // This is all that sets an answer apart from an announcement; id, address and sender
            // are filled the same way for both.
            d.type = step.kind == K::Answer ? 1 : 2;
            pRegistry->AddDeviceInfo(d, origin);
        }
        testing::internal::GetCapturedStdout();
        std::vector<std::string> ids;
        for (const DeviceEntry& e : Entries())
            ids.emplace_back(e.record.id);
        // Compares ids in list order, so it also checks that a replacement goes to the end instead
        // of into the place it freed.
        EXPECT_EQ(ids, std::vector<std::string>(s.vExpectedIDs.begin(), s.vExpectedIDs.end()));
        const RegistryStats after = pRegistry->GetStats();
        EXPECT_EQ(after.nRefusedBye - before.nRefusedBye, s.nRefusedBye);
        EXPECT_EQ(after.nReplacedAnnounced - before.nReplacedAnnounced, s.nReplaced);
        EXPECT_EQ(after.nRefusedFull - before.nRefusedFull, s.nRefusedFull);
    }
}

TEST_F(RegistryBoundsTest, ByeWithoutOriginKeepsItsOldReach) {
    // The host's own DelDeviceInfo(id) knows no sender: it removes the first entry with the id,
    // wherever it came from, as before.
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    testing::internal::CaptureStdout();
    deviceinfo d = Record("a", "10.0.0.1");
    pRegistry->AddDeviceInfo(d, From("10.0.0.1"));
    testing::internal::GetCapturedStdout();
    // No origin is passed, so the rule that a bye must come from the entry's sender does not
    // apply.
    pRegistry->DelDeviceInfo("a");
    EXPECT_TRUE(Entries().empty());
}

// --- The origin beside the record -----------------------------------------------------------

TEST_F(RegistryBoundsTest, OriginTravelsBesideTheRecordNeverInsideIt) {
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    // A device at 10.77.1.2 that claims 127.0.0.1: the record keeps the claim, the origin the
    // sender, and the record is byte for byte the one GetDeviceList gives.
    DeviceOrigin origin;
    origin.strSender = "10.77.1.2";
    origin.strLocalIP = "10.77.1.1";
    origin.strInterface = "lan1";
    origin.nInterfaceIndex = 5;
    origin.nPort = 1550;
    origin.nProtocol = SEARCHDEVICE_PROTOCOL_SSDP;
    origin.nLastSeen = 12345; // set by the registry, not taken from the caller
    // Taken before and after the call, so the registry's time stamp must lie between the two. The
    // caller's 12345 would be far below the lower end.
    const std::int64_t nBefore = static_cast<std::int64_t>(std::time(nullptr));
    testing::internal::CaptureStdout();
    deviceinfo claim = Record("liar", "127.0.0.1");
    pRegistry->AddDeviceInfo(claim, origin);
    testing::internal::GetCapturedStdout();
    const std::int64_t nAfter = static_cast<std::int64_t>(std::time(nullptr));

    std::vector<DeviceEntry> v = Entries();
    std::vector<deviceinfo> vList;
    pRegistry->GetDeviceList(vList);
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(vList.size(), 1u);
    // Compares every byte of the record, also those behind the terminators in the text fields,
    // which a comparison field by field would miss.
    EXPECT_EQ(std::memcmp(&v[0].record, &vList[0], sizeof(deviceinfo)), 0);
    EXPECT_STREQ(v[0].record.ip, "127.0.0.1");
    EXPECT_EQ(v[0].origin.strSender, "10.77.1.2");
    EXPECT_EQ(v[0].origin.strLocalIP, "10.77.1.1");
    EXPECT_EQ(v[0].origin.strInterface, "lan1");
    EXPECT_EQ(v[0].origin.nInterfaceIndex, 5);
    EXPECT_EQ(v[0].origin.nPort, 1550);
    EXPECT_EQ(v[0].origin.nProtocol, SEARCHDEVICE_PROTOCOL_SSDP);
    EXPECT_GE(v[0].origin.nLastSeen, nBefore);
    EXPECT_LE(v[0].origin.nLastSeen, nAfter);

    // The same record again from another sender: refreshed, and the origin is the new one.
    testing::internal::CaptureStdout();
    // The origin is replaced as a whole: the port goes from 1550 to 1900. The interface stays
    // "lan1" because From gives that name as well, not because the old value is kept.
    pRegistry->AddDeviceInfo(claim, From("10.77.2.9"));
    testing::internal::GetCapturedStdout();
    v = Entries();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].origin.strSender, "10.77.2.9");
    EXPECT_EQ(v[0].origin.strInterface, "lan1");
    EXPECT_EQ(v[0].origin.nPort, 1900);

    // A record of unknown origin over it: the origin is unknown too, not the old sender's.
    testing::internal::CaptureStdout();
    deviceinfo plain = Record("liar", "127.0.0.1", "other");
    // The other host name makes this an overwrite, not a plain refresh. Leaving out the origin
    // must clear the old sender, or the new content would be credited to it.
    pRegistry->AddDeviceInfo(plain);
    testing::internal::GetCapturedStdout();
    v = Entries();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_STREQ(v[0].record.host, "other");
    EXPECT_EQ(v[0].origin.strSender, "");
    EXPECT_EQ(v[0].origin.strInterface, "");
    EXPECT_EQ(v[0].origin.nPort, 0);
    // The time is stamped even when nothing else is known of the origin.
    EXPECT_GE(v[0].origin.nLastSeen, nBefore);
}

TEST_F(RegistryBoundsTest, HandlerGivesThePortWhenTheLibrarySaysNothingMore) {
    // Outside a library hand-off the library knows no origin: the entry still comes in, with
    // the worker's port as the one thing known of where it came from.
    testing::internal::CaptureStdout();
    deviceinfo d = Record("h1", "10.0.0.7");
    // Calls the handler directly, the way the library would. The record passes the vendor check
    // with the default "QEV", so it reaches the list.
    CDeviceSearchInterface::SearchDeviceRecallHandle(&d, 1570);
    testing::internal::GetCapturedStdout();
    const std::vector<DeviceEntry> v = Entries();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_STREQ(v[0].record.id, "h1");
    EXPECT_EQ(v[0].origin.strSender, "");
    EXPECT_EQ(v[0].origin.strLocalIP, "");
    EXPECT_EQ(v[0].origin.nPort, 1570);
    EXPECT_EQ(v[0].origin.nProtocol, 0);
}

// --- Counters -------------------------------------------------------------------------------

TEST_F(RegistryBoundsTest, RejectedVendorsAreCountedAndNamedUpperCased) {
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    const RegistryStats before = pRegistry->GetStats();
    testing::internal::CaptureStdout();
    // "qevx" is refused although it begins with an accepted vendor, so the vendor is matched as a
    // whole. The two spellings of acmenas must be counted under one name. All four records share
    // id and address, which does no harm as only the last is let in.
    for (const char* strFactory : {"acmenas", "AcmeNas", "qevx", "QEV"}) {
        deviceinfo d = Record("v", "10.0.0.1", "nas", 60, strFactory);
        CDeviceSearchInterface::SearchDeviceRecallHandle(&d, 67);
    }
    testing::internal::GetCapturedStdout();
    const RegistryStats after = pRegistry->GetStats();
    EXPECT_EQ(after.nRejectedVendor - before.nRejectedVendor, 3u);
    EXPECT_EQ(after.nAccepted - before.nAccepted, 1u);
    EXPECT_EQ(after.nSize, 1u);

    // Gives 0 for a name that is not listed. The braces make that 0 the same type as the stored
    // count, as both returns of the lambda must have one type.
    const auto Count = [](const RegistryStats& stats, const char* strName) {
        for (const auto& p : stats.vRejectedVendors) {
            if (p.first == strName)
                return p.second;
        }
        return std::uint64_t{0};
    };
    // Named upper-cased, never as received. A name is noted at its first refusal while the named
    // list has room, so it is either there with every refusal counted or the list was full.
    EXPECT_EQ(Count(after, "acmenas") + Count(after, "AcmeNas"), 0u);
    EXPECT_LE(after.vRejectedVendors.size(), RegistryConstants::kNamedRefusals);
    for (const auto& [strName, nExpected] :
         {std::pair<const char*, std::uint64_t>{"ACMENAS", 2}, {"QEVX", 1}}) {
        // ACMENAS must have gained 2 and QEVX 1, over whatever earlier tests in the process left
        // under those names.
        SCOPED_TRACE(strName);
        if (Count(after, strName) != 0)
            EXPECT_EQ(Count(after, strName) - Count(before, strName), nExpected);
        else
            EXPECT_EQ(before.vRejectedVendors.size(), RegistryConstants::kNamedRefusals);
    }
}

// --- Many threads at once -------------------------------------------------------------------

TEST_F(RegistryBoundsTest, ConcurrentFeedersAndReadersKeepTheListWhole) {
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    // Small enough that the feeders' 160 addresses, 40 from each of 4 threads, overrun the list,
    // so refusals and removals happen during the run too.
    pRegistry->SetLimits(64, 4);
    constexpr int kFeeders = 4;
    constexpr int kRecordsEach = 6000;
    constexpr int kReaderRounds = 600;

    // Feeders: answers, alives and byes over 40 addresses and 30 ids each, from 20 senders, and
    // now and then a vendor that is refused.
    const auto Feed = [pRegistry](int nFeeder) {
        for (int n = 0; n < kRecordsEach; ++n) {
            // Ids repeat every 30 records and addresses every 40, so they drift apart: record 30
            // brings the id of record 0 on another address, and record 40 brings another id on the
            // address of record 0. That forces overwrites and one id on several entries, the cases
            // in which an index could fall out of step with the list.
            deviceinfo d = Record("c" + std::to_string(nFeeder) + "-" + std::to_string(n % 30),
                                  "10.5." + std::to_string(nFeeder) + "." + std::to_string(n % 40),
                                  n % 3 == 0 ? "nas" : "alt", 60, n % 11 == 0 ? "acme" : "qev");
            // Type 4 is the bye, at n = 6, 13, 20 and so on; otherwise even n are answers and odd
            // n are announcements. Even records go through the handler with their byes, odd ones
            // call the registry directly, so both ways in are used at once.
            d.type = n % 7 == 6 ? 4 : 1 + n % 2;
            if (n % 2 == 0) {
                CDeviceSearchInterface::SearchDeviceRecallHandle(&d, 1900);
            } else if (d.type != 4) {
                pRegistry->AddDeviceInfo(d, From("10.6.0." + std::to_string(n % 20)));
            } else {
                pRegistry->DelDeviceInfo(d.id);
            }
        }
    };
    // Readers: the front ends' copies and counters, and ageing and clearing now and then.
    bool bDuplicateIp = false;
    // Both flags are plain bools because a single reader thread writes them and the test reads
    // them after the join. A second reader would need them to be atomic.
    bool bOverCap = false;
    const auto Read = [&]() {
        std::vector<deviceinfo> vList;
        std::vector<DeviceEntry> vEntries;
        for (int n = 0; n < kReaderRounds; ++n) {
            // Three separate calls, between which the feeders may change the list. The results are
            // therefore checked one by one against the bounds and not against each other.
            pRegistry->GetDeviceList(vList);
            pRegistry->GetDeviceEntries(vEntries);
            const RegistryStats stats = pRegistry->GetStats();
            std::set<std::string> ips;
            for (const deviceinfo& d : vList) {
                // insert reports false when the address is already in the set, which means two
                // entries for one address. strnlen keeps the read inside the field even if it has
                // no terminator.
                if (!ips.insert(std::string(d.ip, strnlen(d.ip, sizeof d.ip))).second)
                    bDuplicateIp = true;
            }
            bOverCap = bOverCap || vList.size() > 64 || vEntries.size() > 64 || stats.nSize > 64;
            // Over 600 rounds this makes 12 ageing passes and 3 clears, so entries also disappear
            // under the feeders through other ways than a bye.
            if (n % 50 == 49)
                pRegistry->RefreshDeviceList();
            if (n % 200 == 199)
                pRegistry->ClearDeviceList();
        }
    };
    // The capture redirects stdout for the whole process, so it starts before the first thread and
    // ends after the last has been joined.
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int i = 0; i < kFeeders; ++i)
        threads.emplace_back(Feed, i);
    threads.emplace_back(Read);
    // Must come before the flags are read and before the locals that Read holds by reference go
    // out of scope.
    for (std::thread& t : threads)
        t.join();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(bDuplicateIp);
    EXPECT_FALSE(bOverCap);

    // Afterwards the indexes still agree with the list: every id leaves by its bye, and new
    // devices take the freed room.
    std::vector<deviceinfo> vLeft;
    pRegistry->GetDeviceList(vLeft);
    // One bye per listed entry, not per distinct id. A bye by id alone removes the first entry
    // that has it, so an id listed at two addresses is sent twice and both entries go.
    for (const deviceinfo& d : vLeft)
        pRegistry->DelDeviceInfo(d.id);
    std::vector<deviceinfo> vNow;
    pRegistry->GetDeviceList(vNow);
    EXPECT_TRUE(vNow.empty()) << vNow.size() << " entries left";
    testing::internal::CaptureStdout();
    // Exactly as many new addresses as the cap of 64. They carry no sender, so the share of 4 does
    // not hold them back, and each must find a place; room still counted as taken by a removed
    // entry would show as a shorter list.
    for (int k = 0; k < 64; ++k) {
        deviceinfo d = Record("after-" + std::to_string(k), "10.8.0." + std::to_string(k));
        pRegistry->AddDeviceInfo(d);
    }
    testing::internal::GetCapturedStdout();
    pRegistry->GetDeviceList(vNow);
    EXPECT_EQ(vNow.size(), 64u);
}

} // namespace
