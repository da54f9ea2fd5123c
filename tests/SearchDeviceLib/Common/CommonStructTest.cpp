// Tests of the shared records: the layout (asserted at compile time by CommonStruct.h and, for a
// C host, by CommonStructLayout.c), and clear, compare and alterValue of deviceinfo.
#include "CommonStruct.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

// The function is defined in a C source file, so it needs C linkage here; with a mangled C++ name
// the link would fail.
extern "C" int nasscout_c_layout_checked(void);

namespace {

using Slot = char (deviceinfo::*)[32];

// Pairs a member pointer with a printable name, so one loop can visit the slots of any record and
// SCOPED_TRACE can say which slot failed.
struct NamedSlot {
    const char* name;
    Slot slot;
};

// The compare, alterValue and clear tests all loop over this table, so a slot left out of it would
// lose its per-slot checks without any test failing.
const NamedSlot kSlots[] = {
    {"id", &deviceinfo::id},
    {"ip", &deviceinfo::ip},
    {"host", &deviceinfo::host},
    {"product", &deviceinfo::product},
    {"firmware", &deviceinfo::firmware},
    {"os_version", &deviceinfo::os_version},
    {"factory", &deviceinfo::factory},
};

// Puts raw bytes into a slot (up to 32, no terminator added), zeros after them.
void Put(char (&slot)[32], const std::string& bytes) {
    // Zeroing first makes all 32 bytes defined, whatever the slot held before, so whole-slot
    // comparisons are exact.
    std::memset(slot, 0, sizeof slot);
    // Copies by length, not up to a NUL, so bytes behind an embedded terminator arrive too. Input
    // longer than 32 bytes is cut, and exactly 32 bytes leave the slot without a terminator.
    std::memcpy(slot, bytes.data(), bytes.size() < sizeof slot ? bytes.size() : sizeof slot);
}

// Returns all 32 bytes, including those after the terminator, so a check against it also covers
// the padding that a C string comparison would ignore.
std::string Bytes(const char (&slot)[32]) {
    return std::string(slot, sizeof slot);
}

// A record with every field set, as a broadcast answer would give.
deviceinfo Sample() {
    deviceinfo d;
    Put(d.id, "0011223344556677");
    Put(d.ip, "192.168.1.20");
    Put(d.host, "homenas");
    Put(d.product, "N2-Pro");
    Put(d.firmware, "5.1.2");
    Put(d.os_version, "3.4");
    Put(d.factory, "Qev");
    d.type = 1;
    std::memset(d.reserved, 0x11, sizeof d.reserved);
    d.lifetime = 60;
    return d;
}

// Compares sizeof as compiled by the C unit with sizeof as compiled here, at run time and across
// the link.
TEST(DeviceInfoLayout, CHostSeesTheSameSize) {
    EXPECT_EQ(nasscout_c_layout_checked(), static_cast<int>(sizeof(deviceinfo)));
}

// ---- compare: the seven slots as strncmp over 32 bytes, and type; nothing else. ----

struct CompareCase {
    std::string name;
    std::function<void(deviceinfo&)> change; // applied to the second record
    bool same;
};

std::vector<CompareCase> CompareCases() {
    // The explicit length in the "homenas" case matters: 7 characters, the NUL and 4 of junk make
    // 12 bytes, whereas a string built from the bare literal would stop at the NUL and test
    // nothing new.
    std::vector<CompareCase> cases = {
        {"identical", [](deviceinfo&) {}, true},
        {"lifetime 60 against 10", [](deviceinfo& d) { d.lifetime = 10; }, true},
        {"reserved bytes differ", [](deviceinfo& d) { std::memset(d.reserved, 0xEE, 4); }, true},
        {"type 1 against 2", [](deviceinfo& d) { d.type = 2; }, false},
        {"type 1 against 0", [](deviceinfo& d) { d.type = 0; }, false},
        {"bytes after the terminator differ",
         [](deviceinfo& d) { Put(d.host, std::string("homenas\0junk", 12)); }, true},
        {"one text a prefix of the other", [](deviceinfo& d) { Put(d.host, "homenas2"); }, false},
        {"one slot emptied", [](deviceinfo& d) { Put(d.product, ""); }, false},
    };
    // Adds one case per slot, each changing that slot alone, so a compare that skipped a slot
    // would fail under that slot's name.
    for (const NamedSlot& s : kSlots) {
        cases.push_back({std::string("last character of ") + s.name + " differs",
                         [slot = s.slot](deviceinfo& d) {
                             // Needs a non-empty slot, or n - 1 would wrap; Sample() fills every
                             // one. Flipping bit 0x20 keeps the length and alters one byte: the
                             // final 'o' of "N2-Pro" (0x6F) becomes 'O' (0x4F).
                             const std::size_t n = std::strlen(d.*slot);
                             (d.*slot)[n - 1] ^= 0x20;
                         },
                         false});
    }
    return cases;
}

TEST(DeviceInfoCompare, Table) {
    for (const CompareCase& c : CompareCases()) {
        SCOPED_TRACE(c.name);
        const deviceinfo a = Sample();
        deviceinfo b = Sample();
        c.change(b);
        // Checked in both directions, because the result must not depend on which record is the
        // caller.
        EXPECT_EQ(a.compare(b), c.same);
        EXPECT_EQ(b.compare(a), c.same);
    }
}

TEST(DeviceInfoCompare, FullSlotsWithoutTerminatorAreBoundedTo32Bytes) {
    struct Case {
        const char* name;
        std::string left, right;
        bool same;
    };
    // Fills a slot completely, leaving no NUL to stop at, so only the 32-byte bound ends the
    // comparison. Against 31 characters the difference is in byte 31: 'A' on one side, the zero
    // from Put on the other.
    const std::string full(32, 'A');
    const Case cases[] = {
        {"32 equal characters", full, full, true},
        {"differ in byte 31", full, std::string(31, 'A') + "B", false},
        {"31 characters against 32", std::string(31, 'A'), full, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deviceinfo a = Sample();
        deviceinfo b = Sample();
        Put(a.factory, c.left);
        Put(b.factory, c.right);
        EXPECT_EQ(a.compare(b), c.same);
    }
}

// ---- alterValue: strncpy over 32 bytes per slot, then lifetime and type; reserved untouched. --

// The slot as strncpy(dest, src, 32) leaves it: the source up to its terminator, zeros after.
std::string Strncpy32(const char (&src)[32]) {
    // strnlen stops at 32, so a full source gives n = 32 and no padding. For "N2\0leftover" n is
    // 2, and the expected slot is "N2" followed by 30 zeros, without the junk.
    const std::size_t n = ::strnlen(src, 32);
    return std::string(src, n) + std::string(32 - n, '\0');
}

struct AlterCase {
    std::string name;
    std::function<void(deviceinfo&)> source;
};

TEST(DeviceInfoAlterValue, Table) {
    const AlterCase cases[] = {
        {"a whole record", [](deviceinfo&) {}},
        {"empty firmware over an old one", [](deviceinfo& s) { Put(s.firmware, ""); }},
        {"every slot empty",
         [](deviceinfo& s) {
             for (const NamedSlot& n : kSlots) {
                 Put(s.*(n.slot), "");
             }
         }},
        {"31 characters", [](deviceinfo& s) { Put(s.host, std::string(31, 'h')); }},
        {"32 characters without terminator",
         [](deviceinfo& s) { Put(s.id, std::string(32, 'i')); }},
        {"junk after the source's terminator",
         [](deviceinfo& s) { Put(s.product, std::string("N2\0leftover", 11)); }},
        {"bye record with lifetime 0",
         [](deviceinfo& s) {
             s.type = 4;
             s.lifetime = 0;
         }},
    };
    for (const AlterCase& c : cases) {
        SCOPED_TRACE(c.name);
        deviceinfo source = Sample();
        // Source and target get different reserved bytes (0x77 and 0xA5), so copying them by
        // mistake would show.
        std::memset(source.reserved, 0x77, 4);
        c.source(source);

        // The target holds longer texts and its own reserved bytes.
        deviceinfo target;
        // Old text of 31 characters is longer than most sources, so a copy that failed to zero the
        // rest of a slot would leave 'x' bytes behind.
        for (const NamedSlot& n : kSlots) {
            Put(target.*(n.slot), std::string(31, 'x'));
        }
        target.type = 2;
        target.lifetime = 10;
        std::memset(target.reserved, 0xA5, 4);

        target.alterValue(source);

        for (const NamedSlot& n : kSlots) {
            SCOPED_TRACE(n.name);
            EXPECT_EQ(Bytes(target.*(n.slot)), Strncpy32(source.*(n.slot)));
        }
        EXPECT_EQ(target.type, source.type);
        EXPECT_EQ(target.lifetime, source.lifetime);
        const unsigned char untouched[4] = {0xA5, 0xA5, 0xA5, 0xA5};
        EXPECT_EQ(std::memcmp(target.reserved, untouched, 4), 0);
        // Holds although the reserved bytes still differ, since compare ignores them.
        EXPECT_TRUE(target.compare(source));
    }
}

TEST(DeviceInfoAlterValue, ThirtyOneCharactersKeepTheirTerminatorAtByte31) {
    deviceinfo source = Sample();
    Put(source.host, std::string(31, 'h'));
    deviceinfo target;
    target.alterValue(source);
    EXPECT_EQ(target.host[30], 'h');
    EXPECT_EQ(target.host[31], '\0');
    EXPECT_EQ(std::strlen(target.host), 31u);
}

// ---- clear and construction ----

void ExpectConstructedState(const deviceinfo& d) {
    for (const NamedSlot& n : kSlots) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(Bytes(d.*(n.slot)), std::string(32, '\0'));
    }
    EXPECT_EQ(d.type, 0);
    EXPECT_EQ(d.lifetime, 60);
}

TEST(DeviceInfoClear, ConstructionGivesEmptySlotsTypeZeroLifetime60) {
    ExpectConstructedState(deviceinfo());
}

TEST(DeviceInfoClear, ResetsEverythingButTheReservedBytes) {
    deviceinfo d = Sample();
    // With all 32 bytes set, a clear that only wrote a NUL into the first byte would fail the
    // whole-slot check.
    for (const NamedSlot& n : kSlots) {
        Put(d.*(n.slot), std::string(32, 'z'));
    }
    // Both values differ from the defaults 0 and 60, so a field that clear missed is noticed.
    d.type = 4;
    d.lifetime = 5;
    std::memset(d.reserved, 0x5A, 4);

    d.clear();

    ExpectConstructedState(d);
    const unsigned char untouched[4] = {0x5A, 0x5A, 0x5A, 0x5A};
    EXPECT_EQ(std::memcmp(d.reserved, untouched, 4), 0);
    EXPECT_TRUE(d.compare(deviceinfo()));
}

} // namespace
