// The neighbour table: a MAC only from a complete Ethernet entry of the right address and
// interface, never from a line that is only nearly one.
#include "NeighbourTable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

std::string Fixture(const std::string& strName) {
    return std::string(NEIGHBOUR_TABLE_FIXTURES) + "/" + strName;
}

TEST(NeighbourTableTest, MacFromFixtureTables) {
    struct Case {
        const char* strFile;
        const char* strAddress;
        const char* strInterface;
        const char* strMac; // "" when none may be given
    };
    const Case cases[] = {
        {"complete.txt", "10.77.1.10", "", "de:b4:1c:7d:4b:de"},
        {"complete.txt", "10.77.1.10", "lan1", "de:b4:1c:7d:4b:de"},
        {"complete.txt", "10.77.1.11", "", "02:00:00:00:00:0b"},     // complete and permanent
        {"complete.txt", "10.77.2.10", "lan2", "de:ad:be:ef:00:02"}, // given upper case
        {"complete.txt", "10.77.1.1", "", ""},                       // a prefix of .10 and .11
        {"complete.txt", "10.77.1.100", "", ""},                     // .10 is a prefix of it
        {"complete.txt", "10.77.1.10", "lan2", ""},
        {"complete.txt", "10.77.1.10", "lan", ""}, // a prefix of the interface's name
        {"complete.txt", "10.77.1.10", "lan1:1", "de:b4:1c:7d:4b:de"}, // an address label
        {"complete.txt", "10.77.1.10", "lan2:1", ""},
        {"complete.txt", "010.77.1.10", "", ""}, // not an address
        {"complete.txt", "", "", ""},
        {"complete.txt", "10.77.1.10 ", "", ""},
        {"incomplete.txt", "10.77.1.12", "", ""}, // flags 0x0: still being resolved, or failed
        {"incomplete.txt", "10.77.1.13", "", ""}, // complete, but an all-zero address
        {"incomplete.txt", "10.77.1.14", "", ""}, // failed: the old address is still shown
        {"other-interface.txt", "10.77.1.10", "lan1", ""},
        {"other-interface.txt", "10.77.1.10", "lan2", "de:b4:1c:7d:4b:de"},
        {"other-interface.txt", "10.77.1.10", "", "de:b4:1c:7d:4b:de"},
        {"other-interface.txt", "10.77.1.20", "lan1", "02:00:00:00:00:01"},
        {"other-interface.txt", "10.77.1.20", "lan2", "02:00:00:00:00:02"},
        {"other-interface.txt", "10.77.1.20", "", ""}, // two MACs: which one is not known
        {"other-interface.txt", "10.77.1.21", "", "02:00:00:00:00:21"}, // the same MAC twice
        {"malformed.txt", "10.77.1.30", "", ""},                        // no interface column
        {"malformed.txt", "10.77.1.31", "", ""},                        // a seventh column
        {"malformed.txt", "10.77.1.300", "", ""},
        {"malformed.txt", "10.77.1.32", "", ""}, // flags not in hex notation
        {"malformed.txt", "10.77.1.33", "", ""}, // five bytes
        {"malformed.txt", "10.77.1.34", "", ""}, // not the kernel's notation
        {"malformed.txt", "10.77.1.35", "", ""}, // a published (proxy) entry: our own MAC
        {"malformed.txt", "10.77.1.36", "", ""}, // not Ethernet
        {"malformed.txt", "10.77.1.37", "", ""},
        {"malformed.txt", "10.77.1.38", "lan1", "02:00:00:00:00:38"}, // after the bad lines
        {"header-only.txt", "10.77.1.10", "", ""},
        {"empty.txt", "10.77.1.10", "", ""},
        {"no-header.txt", "10.77.1.40", "", "02:00:00:00:00:40"},
        {"missing.txt", "10.77.1.10", "", ""},
    };
    // Each file read once and asked every question of it, as the finder asks for a list,
    // answers as a fresh read for each question does.
    std::map<std::string, NeighbourTable::Snapshot> snapshots;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.strFile) + " " + c.strAddress + " '" + c.strInterface + "'");
        EXPECT_EQ(NeighbourTable::MacForAddressIn(Fixture(c.strFile), c.strAddress, c.strInterface),
                  c.strMac);
        const auto it =
            snapshots.try_emplace(c.strFile, NeighbourTable::ReadSnapshot(Fixture(c.strFile)))
                .first;
        EXPECT_EQ(it->second.MacFor(c.strAddress, c.strInterface), c.strMac);
    }
}

TEST(NeighbourTableTest, TextWithoutLineEndOrWithCarriageReturns) {
    const std::string strLine = "10.77.1.10 0x1 0x2 de:b4:1c:7d:4b:de * lan1";
    EXPECT_EQ(NeighbourTable::MacForAddressInText(strLine, "10.77.1.10"), "de:b4:1c:7d:4b:de");
    // A carriage return is a blank to the column reader, so the interface is still "lan1".
    EXPECT_EQ(NeighbourTable::MacForAddressInText(strLine + "\r\n", "10.77.1.10", "lan1"),
              "de:b4:1c:7d:4b:de");
}

} // namespace
