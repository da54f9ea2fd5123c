// The remembered devices: what goes in comes back byte for byte, the rules of an update, the
// bound, and files that are damaged or hostile.
#include "RememberedDevices.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh directory of its own, and the helpers below build paths only inside it,
// so tests do not see each other's files and a listing of the directory shows just what the test
// itself made.
class RememberedDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string and holds the real name only after the call.
        std::string strTemplate = (fs::temp_directory_path() / "nasscout-remembered.XXXXXX");
        // m_dir is set only once the directory exists. A fatal failure here makes gtest skip the
        // test body but still run TearDown, which then has an empty path and removes nothing.
        ASSERT_NE(mkdtemp(&strTemplate[0]), nullptr);
        m_dir = strTemplate;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Only joins the path and creates nothing; the name may contain slashes, as
    // "config/nasscout/remembered.json" does below.
    std::string PathIn(const std::string& strName) const { return (m_dir / strName).string(); }

    // The stream is a temporary, so it is flushed and closed at the end of the statement, and a
    // Load on the next line reads the whole text. Binary mode keeps the bytes as given.
    static void WriteFile(const std::string& strPath, const std::string& strText) {
        std::ofstream(strPath, std::ios::binary) << strText;
    }
    // A file that cannot be opened gives an empty string, so comparing with a non-empty text also
    // shows that the file is there.
    static std::string ReadFile(const std::string& strPath) {
        std::ifstream file(strPath, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Names of files and directories directly in m_dir, without descending. The iterator's order
    // is unspecified, so the names are sorted to be comparable with a fixed list.
    std::vector<std::string> FilesInDir() const {
        std::vector<std::string> vNames;
        for (const auto& e : fs::directory_iterator(m_dir))
            vNames.push_back(e.path().filename().string());
        std::sort(vNames.begin(), vNames.end());
        return vNames;
    }

    fs::path m_dir;
};

// Copies at most 31 bytes and leaves the rest zero, so the slot ends in a NUL: a text of 40 bytes
// is cut to its first 31. A test that needs a slot without a NUL must fill it by hand afterwards.
void SetSlot(char (&slot)[32], const std::string& strText) {
    std::memset(slot, 0, sizeof slot);
    std::memcpy(slot, strText.data(), std::min(strText.size(), sizeof slot - 1));
}

// A registry entry with fixed product, vendor and version texts. The sender is set to the same
// address as the record, so an entry that moves to a new address brings a new sender with it. An
// nSeen of 0 stands for a time that is not known.
DeviceEntry Entry(const std::string& strId, const std::string& strIP,
                  const std::string& strHost = "nas", std::int64_t nSeen = 1000,
                  const std::string& strInterface = "", const std::string& strFirmware = "1.0") {
    DeviceEntry e{};
    SetSlot(e.record.id, strId);
    SetSlot(e.record.ip, strIP);
    SetSlot(e.record.host, strHost);
    SetSlot(e.record.product, "NS100");
    SetSlot(e.record.factory, "QEV");
    SetSlot(e.record.firmware, strFirmware);
    SetSlot(e.record.os_version, "2.1");
    e.record.type = 1;
    e.record.lifetime = 60;
    e.origin.strInterface = strInterface;
    e.origin.strSender = strIP;
    e.origin.nLastSeen = nSeen;
    return e;
}

// A remembered device that skips the registry record. The address is the same for all, so devices
// made here differ only in id, MAC and time, which is what lookup, order and the bound are tested
// on.
RememberedDevice Device(const std::string& strId, std::int64_t nSeen,
                        const std::string& strMac = "") {
    RememberedDevice d;
    d.id = strId;
    d.ip = "10.77.1.10";
    d.mac = strMac;
    d.lastSeen = nSeen;
    return d;
}

TEST_F(RememberedDevicesTest, EveryFieldComesBackByteForByte) {
    // Raw bytes as devices send them: not UTF-8, backslashes, text that looks like our own
    // escape, quotes, control characters, the longest slot, and valid UTF-8.
    const std::vector<std::string> vTexts = {
        "plain",
        std::string("bad\xFF\xFE byte"),
        std::string("cut \xE6\x97"),
        "back\\slash",
        "\\x41 is not A",
        "\\xZZ \\x4",
        "quote\" and ' and {\"json\": 1}",
        "tab\tnew\nline\rcr\x01\x1F\x7F",
        std::string(31, 'w'),
        "\xE6\x97\xA5\xE6\x9C\xAC NAS",
        "",
    };
    // Fills a store, saves it, loads it into a second store and compares field by field, so an
    // escape that is not undone exactly on reading shows up in the field that carried it.
    RememberedDevices store;
    std::vector<RememberedDevice> vIn;
    // Each field from product to sender takes the text list shifted by its own step, 1 to 6. For i
    // = 0 the host is text 0, the product text 1 and the sender text 6, so mixing up two of them
    // is noticed, and over the loop each field meets every text.
    for (std::size_t i = 0; i < vTexts.size(); ++i) {
        RememberedDevice d;
        // The index keeps the ids distinct and non-empty, even for the empty text, which gives
        // "id-10". With the 31 letters it gives 35 bytes, so an id longer than a record slot has
        // to survive too.
        d.id = "id-" + std::to_string(i) + vTexts[i];
        d.ip = vTexts[i];
        // Already in the lower-case colon form, because the stored MAC is normalised and is
        // compared with this text below. Devices 0 and 10 both get the MAC ending in 00: a shared
        // MAC must not merge two devices with different ids.
        d.mac = i % 2 == 0 ? "02:00:00:00:00:0" + std::to_string(i % 10) : "";
        d.host = vTexts[i];
        d.product = vTexts[(i + 1) % vTexts.size()];
        d.vendor = vTexts[(i + 2) % vTexts.size()];
        d.firmware = vTexts[(i + 3) % vTexts.size()];
        d.osVersion = vTexts[(i + 4) % vTexts.size()];
        d.interfaceName = vTexts[(i + 5) % vTexts.size()];
        d.sender = vTexts[(i + 6) % vTexts.size()];
        d.lastSeen = 1700000000 + static_cast<std::int64_t>(i);
        store.Remember(d);
        vIn.push_back(d);
    }
    std::string strError;
    ASSERT_TRUE(store.Save(PathIn("remembered.json"), &strError)) << strError;
    // The file itself is valid JSON, in the layout nlohmann::json's dump(1) gives it (the
    // file is written as a stream; earlier versions wrote it with dump). Empty too.
    const std::string strFile = ReadFile(PathIn("remembered.json"));
    // The JSON parser refuses strings that are not valid UTF-8, so the file passes only if bytes
    // such as 0xFF were escaped before writing.
    ASSERT_TRUE(nlohmann::json::accept(strFile));
    // parse keeps object keys sorted, so equality asks for sorted keys in the written file as well
    // as the one-space indent and the final newline.
    EXPECT_EQ(nlohmann::json::parse(strFile).dump(1) + "\n", strFile);
    EXPECT_EQ(store.ToText(), strFile);
    const std::string strEmpty = RememberedDevices().ToText();
    EXPECT_EQ(nlohmann::json::parse(strEmpty).dump(1) + "\n", strEmpty);

    RememberedDevices loaded;
    ASSERT_TRUE(loaded.Load(PathIn("remembered.json"), &strError)) << strError;
    // Equal sizes, together with finding each id in the loop, mean that the loaded set is exactly
    // the saved one: nothing dropped, merged or added.
    ASSERT_EQ(loaded.Size(), vIn.size());
    for (const RememberedDevice& d : vIn) {
        SCOPED_TRACE(d.id);
        const RememberedDevice* p = loaded.Find(d.id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->ip, d.ip);
        EXPECT_EQ(p->mac, d.mac);
        EXPECT_EQ(p->host, d.host);
        EXPECT_EQ(p->product, d.product);
        EXPECT_EQ(p->vendor, d.vendor);
        EXPECT_EQ(p->firmware, d.firmware);
        EXPECT_EQ(p->osVersion, d.osVersion);
        EXPECT_EQ(p->interfaceName, d.interfaceName);
        EXPECT_EQ(p->sender, d.sender);
        EXPECT_EQ(p->lastSeen, d.lastSeen);
    }
}

TEST_F(RememberedDevicesTest, RememberTakesTheRegistryEntry) {
    RememberedDevices store;
    DeviceEntry e = Entry("nas-1", "10.77.1.10", "nas-one", 1234, "lan1");
    // Done after Entry, which would have ended the slot with a NUL. All 32 bytes are now letters,
    // so Remember has to stop at the slot's size; reading on to a NUL would run into the next
    // field and give a longer id.
    std::memset(e.record.id, 'i', sizeof e.record.id); // a full slot without its NUL
    store.Remember(e, "DE-B4-1C-7D-4B-DE");
    const std::vector<RememberedDevice> vAll = store.All();
    ASSERT_EQ(vAll.size(), 1u);
    const RememberedDevice& d = vAll.front();
    EXPECT_EQ(d.id, std::string(sizeof e.record.id, 'i'));
    EXPECT_EQ(d.ip, "10.77.1.10");
    EXPECT_EQ(d.mac, "de:b4:1c:7d:4b:de"); // normalised
    EXPECT_EQ(d.host, "nas-one");
    EXPECT_EQ(d.product, "NS100");
    EXPECT_EQ(d.vendor, "QEV");
    EXPECT_EQ(d.firmware, "1.0");
    EXPECT_EQ(d.osVersion, "2.1");
    EXPECT_EQ(d.interfaceName, "lan1");
    EXPECT_EQ(d.sender, "10.77.1.10");
    EXPECT_EQ(d.lastSeen, 1234);

    // Not known when: now.
    DeviceEntry unseen = Entry("nas-2", "10.77.1.11", "nas-two", 0);
    // Taken before Remember, so the comparison below holds even if the second changes between the
    // two calls.
    const std::int64_t nBefore = static_cast<std::int64_t>(std::time(nullptr));
    store.Remember(unseen, "");
    ASSERT_NE(store.Find("nas-2"), nullptr);
    EXPECT_GE(store.Find("nas-2")->lastSeen, nBefore);

    // Without an id a device cannot be found again: not kept.
    store.Remember(Entry("", "10.77.1.12"), "02:00:00:00:00:12");
    EXPECT_EQ(store.Size(), 2u);
}

TEST_F(RememberedDevicesTest, AnUpdateKeepsWhatTheNewRecordDoesNotSay) {
    // One row is a second record for nas-1, followed by the state expected after it. An empty text
    // in the record means "not known" and keeps the old value, except that a changed address drops
    // the old interface.
    struct Case {
        const char* strName;
        // Entry copies the address into the sender, so a moved row expects the new sender even
        // where its interface is empty.
        DeviceEntry second;
        std::string strSecondMac;
        std::string strIP, strMac, strInterface, strSender, strFirmware;
        // The time decides whether the second record counts at all: at 500, older than the stored
        // 1000, its address, MAC, interface and firmware are all ignored and the stored time stays
        // 1000.
        std::int64_t nSeen;
    };
    // The first record: nas-1 at 10.77.1.10 on lan1, MAC ...:01, firmware 1.0, seen at 1000.
    const Case cases[] = {
        {"same address, nothing new", Entry("nas-1", "10.77.1.10", "nas", 2000, "", ""), "",
         "10.77.1.10", "02:00:00:00:00:01", "lan1", "10.77.1.10", "1.0", 2000},
        {"a new MAC replaces the old", Entry("nas-1", "10.77.1.10", "nas", 2000, "lan1"),
         "02:00:00:00:00:02", "10.77.1.10", "02:00:00:00:00:02", "lan1", "10.77.1.10", "1.0", 2000},
        {"moved: where it was heard goes with the old address",
         Entry("nas-1", "10.77.2.10", "nas", 2000, "", "1.1"), "", "10.77.2.10",
         "02:00:00:00:00:01", "", "10.77.2.10", "1.1", 2000},
        {"moved, new interface known", Entry("nas-1", "10.77.2.10", "nas", 2000, "lan2"), "",
         "10.77.2.10", "02:00:00:00:00:01", "lan2", "10.77.2.10", "1.0", 2000},
        {"an older record does not undo a newer one",
         Entry("nas-1", "10.77.2.10", "nas", 500, "lan2", "0.9"), "02:00:00:00:00:09", "10.77.1.10",
         "02:00:00:00:00:01", "lan1", "10.77.1.10", "1.0", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        RememberedDevices store;
        // A new store for each row, so that rows do not build on each other and each starts from
        // the same first record.
        store.Remember(Entry("nas-1", "10.77.1.10", "nas", 1000, "lan1"), "02:00:00:00:00:01");
        store.Remember(c.second, c.strSecondMac);
        // Both records carry the same id, so the second must update the first and not add a
        // device. The lookup below is dereferenced on the strength of this.
        ASSERT_EQ(store.Size(), 1u);
        const RememberedDevice& d = *store.Find("nas-1");
        EXPECT_EQ(d.ip, c.strIP);
        EXPECT_EQ(d.mac, c.strMac);
        EXPECT_EQ(d.interfaceName, c.strInterface);
        EXPECT_EQ(d.sender, c.strSender);
        EXPECT_EQ(d.firmware, c.strFirmware);
        EXPECT_EQ(d.lastSeen, c.nSeen);
    }
}

TEST_F(RememberedDevicesTest, FindByIdThenByMac) {
    RememberedDevices store;
    // Two devices share one MAC and differ in time, and a third has that MAC's text as its id but
    // another MAC. The queries below can then tell a match by id from a match by MAC, and show
    // which of two MAC matches is chosen.
    store.Remember(Device("older", 100, "02:00:00:00:00:aa"));
    store.Remember(Device("newer", 200, "02:00:00:00:00:aa"));
    store.Remember(Device("02:00:00:00:00:aa", 50, "02:00:00:00:00:bb")); // an id like a MAC
    store.Remember(Device("no-mac", 300));
    struct Case {
        const char* strQuery;
        const char* strId; // nullptr: not found
    };
    // The id is compared byte for byte first, so "OLDER" misses. Only then is the query read as a
    // MAC: "02-00-00-00-00-AA" equals no id, is normalised to the colon form, and fits "older" at
    // 100 and "newer" at 200, of which the later is returned.
    const Case cases[] = {
        {"older", "older"},
        {"no-mac", "no-mac"},
        {"02:00:00:00:00:aa", "02:00:00:00:00:aa"}, // the id wins
        {"02-00-00-00-00-AA", "newer"},             // by MAC: the most recently seen
        {"02:00:00:00:00:BB", "02:00:00:00:00:aa"},
        {"02:00:00:00:00:cc", nullptr},
        {"", nullptr}, // a device without MAC is not found by an empty one
        {"OLDER", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strQuery);
        const RememberedDevice* p = store.Find(c.strQuery);
        if (c.strId == nullptr) {
            EXPECT_EQ(p, nullptr);
        } else {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->id, c.strId);
        }
    }
    // The result tells whether a device was removed, so a second call for the same id gives false.
    EXPECT_TRUE(store.Forget("older"));
    EXPECT_FALSE(store.Forget("older"));
    EXPECT_EQ(store.Find("older"), nullptr);
}

TEST_F(RememberedDevicesTest, AllIsMostRecentFirstAndTheOldestGiveWay) {
    RememberedDevices store;
    // Added out of order: the order of All() is by last seen, not by arrival.
    for (std::size_t i = 0; i < RememberedDevices::kCapacity; ++i) {
        // Steps of 7 visit every number once only while kCapacity is not a multiple of 7.
        // Otherwise ids would repeat, count as updates, and leave the store short of its bound,
        // which the size check after the loop would report.
        const std::size_t n = (i * 7) % RememberedDevices::kCapacity; // a permutation
        // The time follows the number in the id: d0 is the oldest at 1000, d1 comes next at 1001,
        // whatever their order of arrival.
        store.Remember(Device("d" + std::to_string(n), 1000 + static_cast<std::int64_t>(n)));
    }
    // The store must be exactly full here, since the steps below depend on the next new device
    // forcing one out.
    ASSERT_EQ(store.Size(), RememberedDevices::kCapacity);
    // An older one than all of them does not push a newer one out...
    store.Remember(Device("ancient", 10));
    // At time 10 the new device is itself the oldest of kCapacity + 1, so it is the one that goes.
    EXPECT_EQ(store.Find("ancient"), nullptr);
    // ...a new one pushes out the oldest, d0, and only it.
    store.Remember(Device("new", 5000));
    // The time 5000 has to be later than that of every numbered device, the last of which is at
    // 1000 + kCapacity - 1. A bound above 4000 would need larger times here and in the update
    // below.
    EXPECT_EQ(store.Size(), RememberedDevices::kCapacity);
    EXPECT_EQ(store.Find("d0"), nullptr);
    EXPECT_NE(store.Find("d1"), nullptr);
    // An update of a kept device is no new device: nothing gives way.
    store.Remember(Device("d1", 6000));
    // d2 is the oldest once d1 has moved to 6000, so it would be the one missing if the update had
    // been counted as an addition.
    EXPECT_NE(store.Find("d2"), nullptr);

    const std::vector<RememberedDevice> vAll = store.All();
    ASSERT_EQ(vAll.size(), RememberedDevices::kCapacity);
    EXPECT_EQ(vAll[0].id, "d1");
    EXPECT_EQ(vAll[1].id, "new");
    // Starts at 2 so that the first comparison is "new" against the latest numbered device. The
    // comparison can be strict because no two devices here share a time.
    for (std::size_t i = 2; i < vAll.size(); ++i)
        EXPECT_GT(vAll[i - 1].lastSeen, vAll[i].lastSeen) << i;
}

TEST_F(RememberedDevicesTest, DamagedOrHostileFiles) {
    std::string strTooMany = "{\"devices\": [";
    // The loop includes kCapacity itself, so the list is one device over the bound, and d0 with
    // time 0 is the one that has to give way.
    for (std::size_t i = 0; i <= RememberedDevices::kCapacity; ++i)
        strTooMany += std::string(i ? "," : "") + "{\"id\": \"d" + std::to_string(i) +
                      "\", \"last_seen\": " + std::to_string(i) + "}";
    strTooMany += "]}";
    // The result and the devices read are independent: damage in one device gives false and a
    // message, yet the readable ones are still loaded, so a row may have bOk false and a non-empty
    // vIds.
    struct Case {
        const char* strName;
        std::string strContent;
        bool bOk;
        // Listed by id in sorted order, because the ids read are sorted before the comparison.
        std::vector<std::string> vIds; // the devices read
        std::string strError;          // a part of the error text
    };
    // Counts in the messages follow the rows. The five unreadable devices are a number, a null,
    // one without id, one with an empty id and one with a numeric id. The four unreadable fields
    // are the MAC, the time, the address and a host of 300 bytes. A key that is merely absent is
    // no damage. The 100000 brackets are valid JSON, so that row must be refused for its content,
    // without running out of stack.
    const Case cases[] = {
        {"empty", "", false, {}, "not valid JSON"},
        {"not JSON", "remembered devices\n", false, {}, "not valid JSON"},
        {"cut short", "{\"devices\": [{\"id\": \"a\"}", false, {}, "not valid JSON"},
        {"a list, not an object", "[{\"id\": \"a\"}]", false, {}, "no list of devices"},
        {"devices not a list", "{\"devices\": {\"id\": \"a\"}}", false, {}, "no list"},
        {"nested deeply",
         std::string(100000, '[') + std::string(100000, ']'),
         false,
         {},
         "no list"},
        {"deep inside a device",
         "{\"devices\": [{\"id\": \"a\", \"host\": " + std::string(100000, '[') +
             std::string(100000, ']') + "}]}",
         false,
         {"a"},
         "1 unreadable field"},
        {"no list at all", "{\"version\": 1}", false, {}, "no list"},
        {"an empty list", "{\"version\": 1, \"devices\": []}", true, {}, ""},
        {"a newer version with more keys",
         "{\"version\": 7, \"devices\": [{\"id\": \"a\", \"colour\": \"red\"}], \"x\": 1}",
         true,
         {"a"},
         ""},
        {"unreadable devices are left out",
         "{\"devices\": [{\"id\": \"a\"}, 5, null, {\"ip\": \"10.0.0.1\"}, {\"id\": \"\"}, "
         "{\"id\": 7}, {\"id\": \"b\"}]}",
         false,
         {"a", "b"},
         "5 unreadable devices"},
        {"unreadable fields are left out",
         "{\"devices\": [{\"id\": \"a\", \"mac\": \"nonsense\", \"last_seen\": \"soon\", "
         "\"ip\": 10, \"host\": \"" +
             std::string(300, 'h') + "\"}]}",
         false,
         {"a"},
         "4 unreadable fields"},
        {"an id too long",
         "{\"devices\": [{\"id\": \"" + std::string(300, 'i') + "\"}]}",
         false,
         {},
         "1 unreadable device"},
        {"the same id twice: the later seen",
         "{\"devices\": [{\"id\": \"a\", \"ip\": \"new\", \"last_seen\": 9}, "
         "{\"id\": \"a\", \"ip\": \"old\", \"last_seen\": 1}]}",
         true,
         {"a"},
         ""},
        {"more than the bound", strTooMany, true, {}, ""},
        {"bigger than the limit",
         "{\"devices\": [], \"pad\": \"" + std::string(RememberedDevices::kMaxFileBytes, ' ') +
             "\"}",
         false,
         {},
         "bigger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        const std::string strPath = PathIn("remembered.json");
        WriteFile(strPath, c.strContent);
        RememberedDevices store;
        store.Remember(Device("held before", 1)); // Load replaces what was held
        std::string strError;
        // EXPECT rather than ASSERT, so that a wrong result in one row still lets its devices be
        // compared and the other rows run.
        EXPECT_EQ(store.Load(strPath, &strError), c.bOk);
        if (c.strError.empty())
            EXPECT_EQ(strError, "");
        else
            EXPECT_NE(strError.find(c.strError), std::string::npos) << strError;
        // The message has to fit on one line, also when it reports on a file that itself contains
        // line breaks.
        EXPECT_EQ(strError.find('\n'), std::string::npos);
        // Picked by the row's name, so renaming the row means changing this text too. The ids are
        // too many to list in the table, so the size and the two oldest stand for them.
        if (std::string(c.strName) == "more than the bound") {
            EXPECT_EQ(store.Size(), RememberedDevices::kCapacity);
            EXPECT_EQ(store.Find("d0"), nullptr); // seen longest ago
            EXPECT_NE(store.Find("d1"), nullptr);
            continue;
        }
        std::vector<std::string> vIds;
        for (const RememberedDevice& d : store.All())
            vIds.push_back(d.id);
        std::sort(vIds.begin(), vIds.end());
        // No row lists "held before", so a refused file must empty the store as well; what was
        // held does not survive a failed Load.
        EXPECT_EQ(vIds, c.vIds);
        // The later-seen entry stands first in the file, so this tells choosing by time (9 against
        // 1) from simply letting the last entry win.
        if (std::string(c.strName) == "the same id twice: the later seen") {
            EXPECT_EQ(store.Find("a")->ip, "new");
        }
    }
}

TEST_F(RememberedDevicesTest, SavingAfterADamagedFileKeepsItAside) {
    const std::string strPath = PathIn("remembered.json");
    // Valid JSON with one good device and one whose id is a number: part of it can be loaded, and
    // the rest would be lost if Save simply wrote over the file.
    const std::string strDamaged =
        "{\"devices\": [{\"id\": \"good\", \"mac\": \"02:00:00:00:00:01\"}, {\"id\": 5}]}";
    WriteFile(strPath, strDamaged);
    RememberedDevices store;
    std::string strError;
    // False although "good" was read. The order matters: Load meets the damage first, and the Save
    // after it must put the old bytes aside before replacing the file.
    EXPECT_FALSE(store.Load(strPath, &strError));
    store.Remember(Device("new", 2));
    ASSERT_TRUE(store.Save(strPath, &strError)) << strError;
    // The copy is compared with the original bytes, so it must be the file as it was and not the
    // readable part written out again.
    EXPECT_EQ(ReadFile(strPath + ".damaged"), strDamaged);

    RememberedDevices again;
    // True now, since the rewritten file holds only whole devices: the one rescued from the
    // damaged file and the one added after it.
    ASSERT_TRUE(again.Load(strPath, &strError)) << strError;
    ASSERT_NE(again.Find("good"), nullptr);
    EXPECT_EQ(again.Find("good")->mac, "02:00:00:00:00:01");
    EXPECT_NE(again.Find("new"), nullptr);

    // The file is whole again: the next save leaves the kept copy alone.
    again.Remember(Device("newest", 3));
    ASSERT_TRUE(again.Save(strPath, &strError)) << strError;
    // Had this save made a copy as well, the kept file would now hold the repaired list and the
    // damaged original would be gone.
    EXPECT_EQ(ReadFile(strPath + ".damaged"), strDamaged);
    EXPECT_EQ((std::vector<std::string>{"remembered.json", "remembered.json.damaged"}),
              FilesInDir());
}

TEST_F(RememberedDevicesTest, SaveMakesTheDirectoryAndAPrivateFile) {
    // Neither "config" nor "nasscout" exists yet, so Save has to create two levels.
    const std::string strPath = PathIn("config/nasscout/remembered.json");
    RememberedDevices store;
    store.Remember(Device("a", 1, "02:00:00:00:00:01"));
    std::string strError;
    ASSERT_TRUE(store.Save(strPath, &strError)) << strError;
    struct stat st {};
    ASSERT_EQ(stat(strPath.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: only the owner
    // may read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(PathIn("config/nasscout").c_str(), &st), 0);
    // Checked on the innermost directory only; the mode of "config" above it is left open.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Saved again over the old file; no temporary file is left beside it.
    ASSERT_TRUE(store.Save(strPath, &strError)) << strError;
    std::vector<std::string> vNames;
    // FilesInDir lists only the test's top directory, where just "config" would appear, so the
    // directory of the file is listed here.
    for (const auto& e : fs::directory_iterator(PathIn("config/nasscout")))
        vNames.push_back(e.path().filename().string());
    EXPECT_EQ(vNames, std::vector<std::string>{"remembered.json"});
}

TEST_F(RememberedDevicesTest, SaveFailsCleanly) {
    WriteFile(PathIn("a-file"), "not a directory");
    fs::create_directory(PathIn("a-directory"));
    struct Case {
        std::string strPath;
        std::string strError;
    };
    // Each row fails at a different step: a plain file stands where the directory should be, the
    // target itself is a directory that a file cannot replace, and an empty path names no place at
    // all.
    const Case cases[] = {
        {PathIn("a-file/remembered.json"), "cannot make the directory"},
        {PathIn("a-directory"), "cannot replace"},
        {"", "no place"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strPath);
        RememberedDevices store;
        store.Remember(Device("a", 1));
        std::string strError;
        EXPECT_FALSE(store.Save(c.strPath, &strError));
        EXPECT_NE(strError.find(c.strError), std::string::npos) << strError;
        // What was there is as it was, and nothing was left behind.
        EXPECT_EQ(ReadFile(PathIn("a-file")), "not a directory");
        EXPECT_TRUE(fs::is_directory(PathIn("a-directory")));
        // A temporary file written before the failed replacement and not removed would appear here
        // as a third name.
        EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"a-directory", "a-file"}));
    }
    // A missing file is an empty list, not a failure; the error pointer may be null.
    RememberedDevices store;
    EXPECT_TRUE(store.Load(PathIn("missing.json"), nullptr));
    EXPECT_EQ(store.Size(), 0u);
}

TEST(RememberedDevicesPathTest, DefaultPathFromTheEnvironment) {
    struct Case {
        const char* strOverride;
        const char* strConfig;
        const char* strHome;
        const char* strPath;
    };
    // The override wins if it is not empty, then the configuration directory if it is an absolute
    // path, then ".config" under the home directory. An empty value counts as unset, and a
    // relative one such as "relative" is passed over.
    const Case cases[] = {
        {"/tmp/x.json", "/cfg", "/home/u", "/tmp/x.json"},
        {nullptr, "/cfg", "/home/u", "/cfg/nasscout/remembered.json"},
        {"", "/cfg", "/home/u", "/cfg/nasscout/remembered.json"},
        {nullptr, "relative", "/home/u", "/home/u/.config/nasscout/remembered.json"},
        {nullptr, "", "/home/u", "/home/u/.config/nasscout/remembered.json"},
        {nullptr, nullptr, "/home/u", "/home/u/.config/nasscout/remembered.json"},
    };
    // The order must match the values array in the loop below, as the two are paired by index.
    const char* const kNames[] = {"NASSCOUT_REMEMBERED_FILE", "XDG_CONFIG_HOME", "HOME"};
    // Copies, because setenv and unsetenv may invalidate the pointers getenv returned. The flag
    // keeps an unset variable apart from one set to an empty text, so that each can be put back as
    // it was.
    std::vector<std::pair<bool, std::string>> vSaved;
    for (const char* strName : kNames) {
        const char* strValue = std::getenv(strName);
        vSaved.emplace_back(strValue != nullptr, strValue ? strValue : "");
    }
    for (const Case& c : cases) {
        const char* const values[] = {c.strOverride, c.strConfig, c.strHome};
        for (std::size_t i = 0; i < 3; ++i) {
            if (values[i] == nullptr)
                unsetenv(kNames[i]);
            else
                setenv(kNames[i], values[i], 1);
        }
        // EXPECT, not ASSERT: a fatal failure would leave the test before the variables are
        // restored, and later tests in the process would run with changed ones.
        EXPECT_EQ(RememberedDevices::DefaultPath(), c.strPath);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (vSaved[i].first)
            setenv(kNames[i], vSaved[i].second.c_str(), 1);
        else
            unsetenv(kNames[i]);
    }
}

} // namespace
