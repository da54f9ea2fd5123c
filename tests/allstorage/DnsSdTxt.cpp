// TXT records in their wire form: what DNS-SD boxes publish, and records that lie about
// their lengths.
#include "DnsSdTxt.h"

#include "StorageBox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using AllStorage::ParseTxtRecord;
using AllStorage::TxtPairs;

// Puts one length byte before each entry, so "flag" becomes 4 and then its four letters, and an
// empty entry becomes a single zero byte. An entry may hold at most 255 bytes, as 256 would wrap
// the length to 0.
std::string Wire(std::initializer_list<std::string> entries) {
    std::string strWire;
    for (const std::string& e : entries)
        strWire += static_cast<char>(e.size()) + e;
    return strWire;
}

TEST(DnsSdTxt, ReadsPairs) {
    // Seven entries give four pairs: the empty one, the one without a key and the second "model",
    // which differs only in case, are dropped.
    const std::string strWire =
        Wire({"model=DS920+", "Path=/ui/", "flag", "", "=novalue", "MODEL=second", "empty="});
    TxtPairs pairs;
    ASSERT_TRUE(ParseTxtRecord(reinterpret_cast<const unsigned char*>(strWire.data()),
                               strWire.size(), pairs));
    EXPECT_EQ(AllStorage::TxtValue(pairs, "model"), "DS920+"); // the first of two counts
    EXPECT_EQ(AllStorage::TxtValue(pairs, "PATH"), "/ui/");
    EXPECT_EQ(AllStorage::TxtValue(pairs, "missing"), "");
    ASSERT_EQ(pairs.size(), 4U); // model, path, flag, empty
    EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"flag", ""}));
}

TEST(DnsSdTxt, RefusesLengthsPastTheEnd) {
    // Claimed against present bytes: 5 against 3, 2 against 1 after a good entry, 255 against
    // none. The split literal keeps "abc" from being read as more hex digits of the escape.
    for (const std::string& strWire : {std::string("\x05"
                                                   "abc"),
                                       Wire({"a=1"}) + "\x02"
                                                       "x",
                                       std::string("\xff")}) {
        // Filled beforehand to show that a refusal adds nothing, not even the good "a=1".
        TxtPairs pairs = {{"kept", "yes"}};
        EXPECT_FALSE(ParseTxtRecord(reinterpret_cast<const unsigned char*>(strWire.data()),
                                    strWire.size(), pairs));
        EXPECT_EQ(pairs.size(), 1U);
    }
    TxtPairs pairs;
    EXPECT_TRUE(ParseTxtRecord(nullptr, 0, pairs));
    EXPECT_TRUE(pairs.empty());
}

TEST(DnsSdTxt, Bounded) {
    std::string strWire;
    for (int i = 0; i < 100; ++i)
        strWire += Wire({"k" + std::to_string(i) + "=" + std::string(200, 'v')});
    TxtPairs pairs;
    ASSERT_TRUE(ParseTxtRecord(reinterpret_cast<const unsigned char*>(strWire.data()),
                               strWire.size(), pairs));
    EXPECT_EQ(pairs.size(), AllStorage::kMaxTxtPairs);
    // Six bytes of "model=" and 249 of value make exactly 255.
    const std::string strLong =
        Wire({"model=" + std::string(249, 'm')}) + Wire({std::string(255, 'k')});
    // Reuses the full list: pairs[1] is the new key only if parsing replaces the old pairs.
    ASSERT_TRUE(ParseTxtRecord(reinterpret_cast<const unsigned char*>(strLong.data()),
                               strLong.size(), pairs));
    EXPECT_EQ(AllStorage::TxtValue(pairs, "model").size(), 249U);
    EXPECT_EQ(pairs[1].first.size(), 255U); // the longest a TXT string can be
}

} // namespace
