// Target texts to addresses: forms that are taken, forms that are refused with a reason, and
// the union of several with its cap. Host names go to a resolver the test supplies.
#include "SearchTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using SearchTargets::ExpandTargets;
using SearchTargets::FormatAddress;
using SearchTargets::ParseTarget;

// Names the fake name service knows; anything else is unknown to it.
bool FakeResolve(const std::string& strName, std::vector<std::uint32_t>& vOut,
                 std::string& strError) {
    // Each address is one integer with the first octet in the top byte: 0x0A4D030A is 0A, 4D, 03,
    // 0A, or 10, 77, 3, 10. Numeric order is therefore dotted order, which the sorting checks
    // below rely on.
    static const std::map<std::string, std::vector<std::uint32_t>> names = {
        {"nas.example", {0x0A4D030A}},                         // 10.77.3.10
        {"two.example", {0x0A4D030B, 0x0A4D0102, 0x0A4D030B}}, // repeats, out of order
        {"group.example", {0xEF8FFFFA}},                       // 239.143.255.250 only
        {"mixed.example", {0xEF8FFFFA, 0x7F000001}},           // multicast and 127.0.0.1
    };
    const auto it = names.find(strName);
    if (it == names.end()) {
        // The refusal case for unknown.example looks for the start of this text, so ParseTarget
        // has to carry the resolver's own reason into its message.
        strError = "Name or service not known";
        return false;
    }
    // The stored list goes out as it stands, repeats and multicast included, so the sorting and
    // filtering that the tests expect can only come from ParseTarget.
    vOut = it->second;
    return true;
}

TEST(SearchTargetsTest, TakenFormsExpandToTheirAddresses) {
    // An nCount of 0 marks a text that must be refused; its first and last address are then not
    // looked at.
    struct Case {
        std::string strText;
        std::size_t nCount;
        std::string strFirst, strLast;
    };
    const Case cases[] = {
        {"10.77.3.10", 1, "10.77.3.10", "10.77.3.10"},
        {"  10.77.3.10\t", 1, "10.77.3.10", "10.77.3.10"},
        {"127.0.0.1", 1, "127.0.0.1", "127.0.0.1"},
        {"223.255.255.254", 1, "223.255.255.254", "223.255.255.254"},
        {"1.0.0.0", 1, "1.0.0.0", "1.0.0.0"},
        // Blocks: neither the network nor the broadcast address, from any address inside.
        {"10.77.3.0/24", 254, "10.77.3.1", "10.77.3.254"},
        {"10.77.3.77/24", 254, "10.77.3.1", "10.77.3.254"},
        {"10.77.0.0/22", 1022, "10.77.0.1", "10.77.3.254"},
        {"10.77.3.5/22", 1022, "10.77.0.1", "10.77.3.254"},
        {"10.77.3.8/30", 2, "10.77.3.9", "10.77.3.10"},
        {"10.77.3.9/31", 2, "10.77.3.8", "10.77.3.9"},
        {"10.77.3.9/32", 1, "10.77.3.9", "10.77.3.9"},
        {"223.255.252.0/22", 1022, "223.255.252.1", "223.255.255.254"},
        // Names: the resolver's IPv4 addresses, sorted, without repeats or multicast.
        {"nas.example", 1, "10.77.3.10", "10.77.3.10"},
        {"nas.example.", 0, "", ""}, // not known to the fake service with the dot
        {"two.example", 2, "10.77.1.2", "10.77.3.11"},
        {"mixed.example", 1, "127.0.0.1", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strText);
        std::vector<std::uint32_t> v;
        std::string strError;
        const bool bOk = ParseTarget(c.strText, v, strError, FakeResolve);
        if (c.nCount == 0) {
            EXPECT_FALSE(bOk);
            continue;
        }
        // These two must stop the case on failure: front() and back() below are undefined on an
        // empty vector, and nCount is at least 1 here.
        ASSERT_TRUE(bOk) << strError;
        ASSERT_EQ(v.size(), c.nCount);
        EXPECT_EQ(FormatAddress(v.front()), c.strFirst);
        EXPECT_EQ(FormatAddress(v.back()), c.strLast);
        // Both checks are needed. is_sorted accepts equal neighbours, and adjacent_find sees only
        // neighbours, so it proves there are no repeats only when the list is sorted. For
        // two.example, .3.11, .1.2, .3.11 must become .1.2, .3.11.
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
        EXPECT_EQ(std::adjacent_find(v.begin(), v.end()), v.end()) << "a repeat";
    }
}

// Checks every address of a block, where the table above looks only at the count and the two ends.
TEST(SearchTargetsTest, ABlockNeverLeavesItself) {
    for (const char* strBlock : {"10.77.3.0/24", "10.77.3.200/23", "10.77.255.1/22"}) {
        SCOPED_TRACE(strBlock);
        std::vector<std::uint32_t> v;
        std::string strError;
        ASSERT_TRUE(ParseTarget(strBlock, v, strError, FakeResolve)) << strError;
        const std::string strText = strBlock;
        const int nPrefix = std::stoi(strText.substr(strText.find('/') + 1));
        std::vector<std::uint32_t> vBase;
        ASSERT_TRUE(ParseTarget(strText.substr(0, strText.find('/')), vBase, strError));
        const std::uint32_t nMask = ~std::uint32_t{0} << (32 - nPrefix);
        for (std::uint32_t n : v)
            ASSERT_EQ(n & nMask, vBase.front() & nMask) << FormatAddress(n);
        // For /23 this is 512 - 2 = 510. The formula holds up to /30 only; a /31 would come out as
        // 0 although it yields two addresses.
        EXPECT_EQ(v.size(), (std::size_t{1} << (32 - nPrefix)) - 2);
    }
}

TEST(SearchTargetsTest, RefusedFormsSayWhatIsWrong) {
    struct Case {
        std::string strText;
        std::string strSays; // the message holds this
    };
    const Case cases[] = {
        {"", "empty target"},
        {"   ", "empty target"},
        {"10.77.3", "not an IPv4 address"},
        {"10.77.3.256", "not an IPv4 address"},
        {"10.77.03.1", "not an IPv4 address"}, // a leading zero reads as octal elsewhere
        {"10.77.3.1.", "not an IPv4 address"},
        {"0.0.0.0", "no device's address"},
        {"0.1.2.3", "no device's address"},
        {"224.0.0.1", "no device's address"},
        {"239.143.255.250", "no device's address"},
        {"240.0.0.1", "no device's address"},
        {"255.255.255.255", "no device's address"},
        {"10.0.0.0/21", "wider than /22"},
        {"10.0.0.0/8", "wider than /22"},
        {"10.0.0.0/0", "wider than /22"},
        {"10.77.3.0/33", "prefix length"},
        {"10.77.3.0/", "prefix length"},
        {"10.77.3.0/2a", "prefix length"},
        {"10.77.3.0/+24", "prefix length"},
        {"10.77.3.0/24/1", "prefix length"},
        {"10.77.3/24", "not an IPv4 address"},
        {"nas.example/24", "not an IPv4 address"},
        {"224.0.0.0/24", "holds no device addresses"},
        {"0.0.0.0/22", "holds no device addresses"},
        {"255.255.252.0/22", "holds no device addresses"},
        {"nas example", "not an IPv4 address, a host name or a block"},
        {"-nas.example", "not an IPv4 address, a host name or a block"},
        {"nas..example", "not an IPv4 address, a host name or a block"},
        {"http://nas", "not an IPv4 address, a host name or a block"},
        {std::string(64, 'a') + ".example", "not an IPv4 address, a host name or a block"},
        {"unknown.example", "cannot find the address of 'unknown.example': Name or service"},
        {"group.example", "resolves to no device address"},
        // What was typed is quoted escaped: a line end, a NUL or a terminal sequence in it
        // neither breaks the one line nor reaches the terminal.
        {"nas\nexample", "'nas\\x0Aexample' is not an IPv4 address"},
        {std::string("na\0me", 5), "'na\\x00me' is not an IPv4 address"},
        {"\x1B[2J10.0.0.1", "'\\x1B[2J10.0.0.1'"},
        {"10.0.0.0/8\x07", "'10.0.0.0/8\\x07'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strText);
        std::vector<std::uint32_t> v = {1};
        std::string strError;
        EXPECT_FALSE(ParseTarget(c.strText, v, strError, FakeResolve));
        EXPECT_NE(strError.find(c.strSays), std::string::npos) << strError;
        // Run on every refusal, not just the escaped ones. The cast matters where char is signed:
        // a byte from 0x80 up would be negative there and fail the comparison with 0x20.
        for (const char ch : strError)
            EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) << strError;
    }
}

// Order is by target, and sorted within one. two.example adds .1.2 and then .3.11; the /30 offers
// .3.9 and .3.10, but .3.10 is already listed, so only .3.9 is added; the last target adds
// nothing.
TEST(SearchTargetsTest, UnionKeepsTheOrderGivenWithoutRepeats) {
    std::vector<std::string> v;
    std::string strError;
    ASSERT_TRUE(ExpandTargets({"10.77.3.10", "two.example", "10.77.3.8/30", "10.77.1.2"}, v,
                              strError, FakeResolve))
        << strError;
    EXPECT_EQ(v, (std::vector<std::string>{"10.77.3.10", "10.77.1.2", "10.77.3.11", "10.77.3.9"}));

    // No targets is a success with an empty result. v still holds the four addresses from the call
    // above, so this also shows that old contents are dropped.
    ASSERT_TRUE(ExpandTargets({}, v, strError, FakeResolve));
    EXPECT_TRUE(v.empty());
}

TEST(SearchTargetsTest, UnionIsCappedAndNamesTheBadTarget) {
    struct Case {
        std::vector<std::string> vTexts;
        std::size_t nSize; // 0: refused
        std::string strSays;
    };
    // A /22 has 1022 host addresses, so two come to 2044; the cap is 2048.
    const Case cases[] = {
        {{"10.77.0.0/22", "10.78.0.0/22", "10.79.0.0/30", "10.79.0.8/31"}, 2048, ""},
        {{"10.77.0.0/22", "10.78.0.0/22", "10.79.0.0/30", "10.79.0.1"}, 2046, ""}, // a repeat
        {{"10.77.0.0/22", "10.78.0.0/22", "10.79.0.0/29"}, 0, "come to 2050 addresses"},
        {{"10.77.0.0/22", "10.78.0.0/22", "10.80.0.0/22"}, 0, "at most 2048"},
        {{"10.77.3.10", "10.0.0.0/16"}, 0, "'10.0.0.0/16'"},
        {{"10.77.3.10", "unknown.example"}, 0, "'unknown.example'"},
    };
    for (const Case& c : cases) {
        // The last text is the one that decides each case, so it serves as the label.
        SCOPED_TRACE(c.vTexts.back());
        std::vector<std::string> v;
        std::string strError;
        const bool bOk = ExpandTargets(c.vTexts, v, strError, FakeResolve);
        // A wrong verdict ends the test here, since the branches below read v only after a success
        // and strError only after a refusal.
        ASSERT_EQ(bOk, c.nSize != 0) << strError;
        if (bOk)
            EXPECT_EQ(v.size(), c.nSize);
        else
            EXPECT_NE(strError.find(c.strSays), std::string::npos) << strError;
    }
}

} // namespace
