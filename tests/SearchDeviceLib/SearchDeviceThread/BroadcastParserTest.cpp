// Tests of the broadcast answer grammar: the key search, the cuts, the length and op tests, and
// the fixture datagrams beside the records they must give.
#include "BroadcastParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using DiscoveryParser::BroadcastResult;
using DiscoveryParser::FindStringValue;
using DiscoveryParser::ParseBroadcastAnswer;

namespace {

// Works from the inner key search outwards to the whole datagram. Table rows feed parametrised
// tests that run FindStringValue into buffers pre-filled with '#', so both the result and the
// exact bytes written are judged; CompareWithReference then sets the same function against a plain
// search kept here, on chosen, exhaustive and fixture inputs. Answer builds the synthetic
// datagrams for the ParseBroadcastAnswer tests, which cover what is refused, what a record holds
// and where its text is cut. The fixture tests read datagram and expected-fields pairs from
// BROADCAST_FIXTURE_DIR. Tests share only constant tables and helpers, so they can run in any
// order.
constexpr std::size_t kWholeText = static_cast<std::size_t>(-1);

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// A slot holds a NUL-terminated text of at most 31 characters and only zeros after it.
bool SlotIsClean(const char (&slot)[32]) {
    // strnlen gives 32 when the slot holds no NUL, which the next test refuses. Otherwise the
    // bytes from the terminator to the slot's end must be zero, so stale bytes behind a short text
    // are caught too.
    const std::size_t n = ::strnlen(slot, sizeof slot);
    if (n > 31)
        return false;
    return std::all_of(slot + n, slot + sizeof slot, [](char c) { return c == 0; });
}

// The read is bounded by the slot size, so a slot without a terminator comes back as 32 characters
// instead of running into the next field.
std::string Slot(const char (&slot)[32]) {
    return std::string(slot, ::strnlen(slot, 32));
}

// A 148-byte answer with the given op, type byte and options text.
std::string Answer(const std::string& options, unsigned char op = 12, unsigned char type = 1) {
    // The zero fill also ends the options: "id=A1" takes offsets 20 to 24 and the byte at 25 is
    // the NUL that stops the search. Text beyond 128 characters is dropped, since 20 + 128 is
    // already the full 148.
    std::string packet(148, '\0');
    packet[0] = static_cast<char>(op);
    packet[1] = static_cast<char>(type);
    std::fill(packet.begin() + 4, packet.begin() + 8, '\xff');
    std::copy_n(options.begin(), std::min<std::size_t>(options.size(), 128), packet.begin() + 20);
    return packet;
}

// --- FindStringValue ---------------------------------------------------------------------------

// The bytes a value that runs to the end of the text leaves in its slot: the value, then zeros
// up to the maximum count.
std::string Padded(const std::string& value, int maxCount) {
    std::string out = value;
    // A value longer than maxCount would be cut here, not refused. Padded("A1", 31) is the two
    // characters and 29 zeros.
    out.resize(static_cast<std::size_t>(maxCount), '\0');
    return out;
}

struct FindCase {
    const char* name;
    std::string text;
    // A smaller number hides the end of text from the search while the bytes stay in memory, so a
    // read past the given length can find something and show up as a wrong result.
    std::size_t textLength; // kWholeText: the whole string, NULs included
    const char* key;
    int maxCount;
    int found;
    std::string written; // exactly the bytes written from dest[0]; every byte after stays as it was
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failures, so it has to stay in the same namespace as FindCase.
void PrintTo(const FindCase& c, std::ostream* os) {
    *os << c.name;
}

class FindStringValueTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindStringValueTest, WritesTheValueOfTheFirstOccurrenceAndNothingElse) {
    const FindCase& c = GetParam();
    // Guard bytes show what was written: a value closed by "&" leaves the bytes after it alone,
    // the last value is followed by zeros up to maxCount, and nothing lies beyond maxCount.
    char dest[48];
    // The fill must be a byte that no expected value contains, or a stray write of that byte would
    // go unnoticed. With maxCount at most 31 in the table, at least 17 of the 48 bytes lie beyond
    // what the search may touch.
    std::memset(dest, '#', sizeof dest);
    const std::size_t length = c.textLength == kWholeText ? c.text.size() : c.textLength;

    // The key length comes from strlen, so a key with a NUL inside cannot be tested through this
    // table; the reference cases carry their keys as std::string for that.
    const int found = FindStringValue(c.text.data(), length, dest, c.maxCount, c.key,
                                      static_cast<int>(std::strlen(c.key)));

    ASSERT_EQ(found, c.found);
    ASSERT_LE(c.written.size(), static_cast<std::size_t>(c.maxCount)) << "bad case";
    // The size check above keeps this subtraction from wrapping on a bad row. For "nas1" closed by
    // "&" the expected buffer is those 4 characters and 44 '#'; for a missing key it is 48 '#'.
    const std::string expected = c.written + Repeat('#', sizeof dest - c.written.size());
    EXPECT_EQ(std::string(dest, sizeof dest), expected);
}

// The key matches as plain bytes, with no need for a "&" before it: in "uid=7&id=5" the search for
// "id=" hits at offset 1 and gives "7". A "&" beyond the end of the text does not close a value:
// "id=ABCDEF&x" with length 6 is read as "id=ABC", so ABC is followed by 28 zeros. Rows with an
// embedded NUL pass an explicit size, because building the string from a bare literal would stop
// at that NUL.
const FindCase kFindCases[] = {
    // Closed by "&": min(n, maxCount) characters and nothing after them.
    {"FirstPair", "id=A1&host=nas1", kWholeText, "id=", 31, 1, "A1"},
    {"MiddlePair", "id=A1&host=nas1&vendor=V1", kWholeText, "host=", 31, 1, "nas1"},
    {"MatchInsideUid", "uid=7&id=5", kWholeText, "id=", 31, 1, "7"},
    {"MatchInsideHostid", "hostid=3&id=5", kWholeText, "id=", 31, 1, "3"},
    {"MatchInsideEarlierValue", "host=id=9&id=5", kWholeText, "id=", 31, 1, "9"},
    {"FirstOfTwoOccurrences", "id=1&id=2", kWholeText, "id=", 31, 1, "1"},
    {"EmptyValueBeforeAmp", "host=&id=A1", kWholeText, "host=", 31, 1, ""},
    {"Value30", "id=" + Repeat('a', 30) + "&x", kWholeText, "id=", 31, 1, Repeat('a', 30)},
    {"Value31", "id=" + Repeat('a', 31) + "&x", kWholeText, "id=", 31, 1, Repeat('a', 31)},
    {"Value32CutTo31", "id=" + Repeat('a', 32) + "&x", kWholeText, "id=", 31, 1, Repeat('a', 31)},
    {"SmallMaxCountBeforeAmp", "id=ABCDEF&x", kWholeText, "id=", 4, 1, "ABCD"},
    {"ZeroMaxCountBeforeAmp", "id=ABCDEF&x", kWholeText, "id=", 0, 1, ""},
    {"AmpAtTheLastByte", "id=ABC&", kWholeText, "id=", 31, 1, "ABC"},
    // Running to the end of the text: the characters, then zeros up to maxCount.
    {"LastPairWithoutAmp", "host=nas1&id=A1", kWholeText, "id=", 31, 1, Padded("A1", 31)},
    {"EmptyValueAtEnd", "id=A1&host=", kWholeText, "host=", 31, 1, Padded("", 31)},
    {"Value31AtEnd", "id=" + Repeat('c', 31), kWholeText, "id=", 31, 1, Repeat('c', 31)},
    {"Value40AtEndCutTo31", "id=" + Repeat('b', 40), kWholeText, "id=", 31, 1, Repeat('b', 31)},
    {"SmallMaxCount", "id=ABCDEF", kWholeText, "id=", 4, 1, "ABCD"},
    {"ZeroMaxCount", "id=ABCDEF", kWholeText, "id=", 0, 1, ""},
    {"TextEndsAtLength", "id=ABCDEF&x", 6, "id=", 31, 1, Padded("ABC", 31)},
    {"TextEndsAtNul", std::string("id=AB\0CD&x", 10), kWholeText, "id=", 31, 1, Padded("AB", 31)},
    // Not found: dest untouched.
    {"KeyMissing", "host=nas1&vendor=V1", kWholeText, "id=", 31, 0, ""},
    {"KeyWithoutEquals", "id&host=nas1", kWholeText, "id=", 31, 0, ""},
    {"EmptyTextLength", "id=A1", 0, "id=", 31, 0, ""},
    {"KeyCutByLength", "xxid=5", 4, "id=", 31, 0, ""},
    {"KeyAfterNulNotFound", std::string("x=1\0id=5", 8), kWholeText, "id=", 31, 0, ""},
};

// The name field becomes part of the test name, so each row needs a unique one made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FindStringValueTest, testing::ValuesIn(kFindCases),
                         [](const testing::TestParamInfo<FindCase>& info) {
                             return std::string(info.param.name);
                         });

// --- FindStringValue against the byte-by-byte search ------------------------------------------

// The key search as first written, a comparison at every byte position: the reference that the
// scan in the library must agree with, result and every byte written.
int ReferenceFindStringValue(const char* text, std::size_t textLength, char* dest, int maxCount,
                             const char* key, int keyLength) {
    if (text == nullptr || dest == nullptr || key == nullptr || keyLength < 0)
        return 0;
    // The text ends at the first NUL or at textLength, whichever comes first, and everything below
    // works on that size. A key or "&" behind the NUL is therefore not seen.
    const void* nul = std::memchr(text, 0, textLength);
    const std::size_t size = nul != nullptr
                                 ? static_cast<std::size_t>(static_cast<const char*>(nul) - text)
                                 : textLength;
    const std::size_t need = static_cast<std::size_t>(keyLength);
    // Without this exit size - need would wrap for a key longer than the text, and the loop below
    // would read far outside it.
    if (need > size)
        return 0;
    std::size_t pos = 0;
    // The bound is tested before the comparison, so memcmp never reads past size. An empty key
    // matches at position 0, even in an empty text, and the value then starts at the first byte:
    // "abc&d" gives "abc".
    while (pos <= size - need && std::memcmp(text + pos, key, need) != 0)
        ++pos;
    if (pos > size - need)
        return 0;
    const char* value = text + pos + need;
    const std::size_t rest = size - pos - need;
    // A negative maxCount counts as 0, so nothing is written although the key can still be found.
    const std::size_t limit = maxCount > 0 ? static_cast<std::size_t>(maxCount) : 0;
    const void* amp = std::memchr(value, '&', rest);
    // A value closed by "&" gets neither a terminator nor padding. The caller has to zero the
    // destination first if it wants a C string.
    if (amp != nullptr) {
        const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(amp) - value);
        std::memcpy(dest, value, n < limit ? n : limit);
        return 1;
    }
    const std::size_t count = rest < limit ? rest : limit;
    std::memcpy(dest, value, count);
    // Only a value that runs to the end of the text is padded. When it fills the limit, limit -
    // count is 0 and no terminator is written, so a 32-byte slot needs a limit of 31 and a zeroed
    // last byte.
    std::memset(dest + count, 0, limit - count);
    return 1;
}

// Runs both searches on the same input, each into its own guarded destination; an empty text
// when they agree, otherwise what differed.
std::string CompareWithReference(const std::string& text, std::size_t textLength,
                                 const std::string& key, int maxCount) {
    char mine[48];
    char reference[48];
    std::memset(mine, '#', sizeof mine);
    std::memset(reference, '#', sizeof reference);
    const int keyLength = static_cast<int>(key.size());
    const int found =
        FindStringValue(text.data(), textLength, mine, maxCount, key.data(), keyLength);
    const int expected = ReferenceFindStringValue(text.data(), textLength, reference, maxCount,
                                                  key.data(), keyLength);
    if (found != expected)
        return "found " + std::to_string(found) + ", reference " + std::to_string(expected);
    // The whole buffers are compared, so a write past maxCount by one search alone counts as a
    // difference even when the values are equal.
    if (std::memcmp(mine, reference, sizeof mine) != 0)
        return "wrote \"" + std::string(mine, sizeof mine) + "\", reference \"" +
               std::string(reference, sizeof reference) + "\"";
    return std::string();
}

struct ReferenceCase {
    const char* name;
    std::string text;
    std::size_t textLength; // kWholeText: the whole string, NULs included
    // Kept as std::string so that a key may be empty or contain a NUL; its length is taken from
    // size(), not from a terminator.
    std::string key;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) {
    *os << c.name;
}

class FindStringValueReferenceTest : public testing::TestWithParam<ReferenceCase> {};

TEST_P(FindStringValueReferenceTest, AgreesWithTheByteByByteSearch) {
    const ReferenceCase& c = GetParam();
    const std::size_t length = c.textLength == kWholeText ? c.text.size() : c.textLength;
    // The three limits cover nothing stored, a value cut short and the 31 characters of a record
    // slot.
    for (const int maxCount : {0, 2, 31})
        EXPECT_EQ(CompareWithReference(c.text, length, c.key, maxCount), "")
            << "maxCount " << maxCount;
}

// Many rows aim at a scan that looks for one byte of the key or skips ahead after a partial match.
// In "iiid=5&id=6" the key "iid=" starts at offset 1, inside a partial match begun at offset 0, so
// skipping past that attempt would miss it. The full options rows are 10 + 100 + 9 + 9 = 128
// bytes, which puts the last value flush against the end. A key with a NUL can never match, since
// the text is cut before its own first NUL.
const ReferenceCase kReferenceCases[] = {
    {"KeyIsTheWholeText", "id=", kWholeText, "id="},
    {"KeyAtTheVeryEnd", "x=1&id=", kWholeText, "id="},
    {"KeyEndsAtTheLength", "xxid=5", 5, "id="},
    {"KeyCutByTheLength", "xxid=5", 4, "id="},
    {"PartialKeyAtTheEnd", "x=1&id", kWholeText, "id="},
    {"OneByteOfTheKeyAtTheEnd", "x=1&i", kWholeText, "id="},
    {"LastByteOfTheKeyFirst", "=id=1", kWholeText, "id="},
    {"KeyLongerThanTheText", "id", kWholeText, "id="},
    {"OverlappingPrefixIid", "iid=5", kWholeText, "id="},
    {"OverlappingPrefixIiid", "iiid=5&id=6", kWholeText, "iid="},
    {"RepeatedPrefix", "ididid=7", kWholeText, "id="},
    {"EndsMatchButStartDiffers", "xd=1&ad=2&id=3", kWholeText, "id="},
    {"FirstAndLastMatchButMiddleDiffers", "ix=1&id=3", kWholeText, "id="},
    {"LongKeyDiffersInItsMiddle", "produXt=1&product=2", kWholeText, "product="},
    {"RepeatedLastByteInKey", "a=a==b", kWholeText, "a=="},
    {"KeyOfTwoEquals", "=x==&y", kWholeText, "=="},
    {"OnlyEqualsSigns", std::string(128, '='), kWholeText, "id="},
    {"OneByteKeyInEqualsSigns", std::string(128, '='), kWholeText, "="},
    {"KeyAfterManyEqualsSigns", std::string(120, '=') + "id=ZZ", kWholeText, "id="},
    {"SingleByteKey", "ab=cd&e", kWholeText, "="},
    {"EmptyKey", "abc&d", kWholeText, ""},
    {"EmptyKeyEmptyText", "", kWholeText, ""},
    {"NulInsideTheKeyText", std::string("id\0=1", 5), kWholeText, "id="},
    {"KeyWithANulNeverMatches", std::string("id\0x", 4), kWholeText, std::string("id\0", 3)},
    {"FullOptionsField", "id=F1&pad=" + std::string(100, 'p') + "&product=" + std::string(9, 'Z'),
     kWholeText, "product="},
    {"FullOptionsFieldMissingKey",
     "id=F1&pad=" + std::string(100, 'p') + "&product=" + std::string(9, 'Z'), kWholeText,
     "vendor="},
};

INSTANTIATE_TEST_SUITE_P(Cases, FindStringValueReferenceTest, testing::ValuesIn(kReferenceCases),
                         [](const testing::TestParamInfo<ReferenceCase>& info) {
                             return std::string(info.param.name);
                         });

// Every text of up to seven characters over a small alphabet that forms keys, partial keys and
// overlapping prefixes, with a zero byte to end a text early: both searches agree on all.
TEST(FindStringValueExhaustiveTest, AgreesOnEveryShortTextOverAKeyAlphabet) {
    // Listed character by character, so no extra terminator is added and sizeof alphabet is
    // exactly 5, the base of the counter below.
    const char alphabet[] = {'i', 'd', '=', '&', '\0'};
    const std::string keys[] = {"id=", "iid=", "d=", "=", "==", ""};
    std::size_t checked = 0;
    for (std::size_t length = 0; length <= 7; ++length) {
        // The digits form a base-5 counter with the lowest place at index 0, each digit choosing
        // one character of the text. For length 0 the body runs once, with the empty text.
        std::vector<std::size_t> digits(length, 0);
        for (;;) {
            std::string text(length, ' ');
            for (std::size_t i = 0; i < length; ++i)
                text[i] = alphabet[digits[i]];
            for (const std::string& key : keys)
                for (const int maxCount : {2, 31}) {
                    // The assertion ends the test at the first disagreement, which keeps a broken
                    // search from printing a failure for each of the many inputs.
                    const std::string difference =
                        CompareWithReference(text, text.size(), key, maxCount);
                    ASSERT_EQ(difference, "") << "text \"" << text << "\" (" << text.size()
                                              << " bytes), key \"" << key << "\"";
                    ++checked;
                }
            std::size_t i = 0;
            // Adds one with carry: a digit that reaches 5 goes back to 0 and the next place is
            // raised, so {4, 0} becomes {0, 1}. If every place overflows, i ends at length and
            // this length is finished.
            while (i < length && ++digits[i] == sizeof alphabet)
                digits[i++] = 0;
            if (i == length)
                break;
        }
    }
    // Guards against a loop that silently covers too little. The lengths 0 to 7 give 97,656 texts,
    // and with 6 keys and 2 limits that makes 1,171,872 comparisons.
    EXPECT_GT(checked, 1000000u);
}

// --- ParseBroadcastAnswer: length and op ------------------------------------------------------

struct GateCase {
    const char* name;
    std::size_t length;
    unsigned char op;
    BroadcastResult result;
};

void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.name;
}

class BroadcastGateTest : public testing::TestWithParam<GateCase> {};

TEST_P(BroadcastGateTest, OnlyA148ByteAnswerGivesARecord) {
    const GateCase& c = GetParam();
    // Room for the longest case; the bytes after the first 148 are a plausible tail.
    std::string data = Answer("id=A1&host=nas1", c.op);
    // The buffer never shrinks below 148 bytes; shorter cases only pass a smaller length. For 147
    // the datagram in memory is complete, so the refusal can come from the length alone.
    data.resize(std::max<std::size_t>(c.length, data.size()), 'x');

    deviceinfo record;
    std::memset(static_cast<void*>(&record), 0x5a, sizeof record);
    deviceinfo before;
    // Copied as raw bytes rather than assigned, because the later memcmp covers the whole object
    // and assignment need not preserve padding.
    std::memcpy(static_cast<void*>(&before), &record, sizeof record);

    const BroadcastResult result = ParseBroadcastAnswer(data.data(), c.length, "10.0.0.7", record);

    ASSERT_EQ(result, c.result);
    // A refused datagram must leave the caller's record byte for byte as it was, so the pattern
    // set above has to survive in full.
    if (result != BroadcastResult::Record) {
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << "a dropped datagram wrote";
        return;
    }
    EXPECT_EQ(Slot(record.id), "A1");
    EXPECT_EQ(Slot(record.ip), "10.0.0.7");
}

// Length and op must both match exactly; a longer datagram is refused, not cut to 148. The last
// row fails both tests and expects WrongLength, which fixes the order: the length is judged before
// the op.
const GateCase kGateCases[] = {
    {"Length0", 0, 12, BroadcastResult::WrongLength},
    {"Length1", 1, 12, BroadcastResult::WrongLength},
    {"Length147", 147, 12, BroadcastResult::WrongLength},
    {"Length148", 148, 12, BroadcastResult::Record},
    {"Length149", 149, 12, BroadcastResult::WrongLength},
    {"Length1024", 1024, 12, BroadcastResult::WrongLength},
    {"Op0", 148, 0, BroadcastResult::NotDevice},
    {"Op11Probe", 148, 11, BroadcastResult::NotDevice},
    {"Op13", 148, 13, BroadcastResult::NotDevice},
    {"Op255", 148, 255, BroadcastResult::NotDevice},
    {"Length147Op11", 147, 11, BroadcastResult::WrongLength},
};

INSTANTIATE_TEST_SUITE_P(Cases, BroadcastGateTest, testing::ValuesIn(kGateCases),
                         [](const testing::TestParamInfo<GateCase>& info) {
                             return std::string(info.param.name);
                         });

// --- ParseBroadcastAnswer: the record --------------------------------------------------------

TEST(BroadcastRecordTest, IsBuiltFromZeroWhateverTheCallersRecordHeld) {
    deviceinfo record;
    // Dirty bytes make a missing zeroing visible. The id here is closed by "&", so the search
    // writes only "A1" and would leave the pattern in the other 30 bytes of the slot.
    std::memset(static_cast<void*>(&record), 0xa5, sizeof record);
    const std::string data = Answer("id=A1&host=nas1&vendor=V1&product=P1", 12, 2);

    ASSERT_EQ(ParseBroadcastAnswer(data.data(), data.size(), "192.0.2.1", record),
              BroadcastResult::Record);

    // Iterating over pointers to the arrays keeps their size of 32, which SlotIsClean needs. The
    // offset in the message tells which slot failed, as the loop has no field names.
    for (const auto* slot : {&record.id, &record.ip, &record.host, &record.product,
                             &record.firmware, &record.os_version, &record.factory})
        EXPECT_TRUE(SlotIsClean(*slot))
            << "slot at offset "
            << reinterpret_cast<const char*>(slot) - reinterpret_cast<const char*>(&record);
    EXPECT_EQ(Slot(record.firmware), "");
    EXPECT_EQ(Slot(record.os_version), "");
    // The text given under "vendor=" lands in factory, while firmware and os_version stay empty
    // for this answer. The type comes from the datagram's second byte, set to 2 above.
    EXPECT_EQ(Slot(record.factory), "V1");
    EXPECT_EQ(record.type, 2);
    EXPECT_EQ(record.lifetime, 60);
    const unsigned char zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(record.reserved, zero, sizeof zero), 0);
}

TEST(BroadcastRecordTest, SenderIsCutTo31Characters) {
    deviceinfo record;
    const std::string data = Answer("id=A1");
    // 40 characters would overrun the 32-byte slot; 31 must remain, with the last byte left as the
    // terminator.
    const std::string sender = Repeat('9', 40);

    ASSERT_EQ(ParseBroadcastAnswer(data.data(), data.size(), sender.c_str(), record),
              BroadcastResult::Record);
    EXPECT_EQ(Slot(record.ip), Repeat('9', 31));
    EXPECT_TRUE(SlotIsClean(record.ip));
}

TEST(BroadcastRecordTest, OptionsWithoutNulEndAtTheFieldsLastByte) {
    // The field is followed in memory by more text that would extend the value if the search
    // ran on past offset 147.
    struct {
        // The tail is a char array and needs no alignment gap, so it begins at the first byte
        // after the packet.
        dhcppacket packet;
        char tail[16];
    } block;
    std::memset(&block, 0, sizeof block);
    block.packet.op = 12;
    const std::string head = "id=F1&pad=";
    const std::string last = "&product=";
    // The padding is 128 - 10 - 9 - 5 = 104 characters, which puts the final "5" on the last byte
    // of the field with no NUL after it. A search that ran on would reach the "&" in the tail and
    // give "LAST5MORE" as the product.
    std::string options = head + Repeat('p', 128 - head.size() - last.size() - 5) + last + "LAST5";
    ASSERT_EQ(options.size(), 128u);
    std::memcpy(block.packet.options, options.data(), 128);
    std::memcpy(block.tail, "MORE&", 5);

    deviceinfo record;
    // Called directly, with no sender argument, so only fields taken from the options are checked
    // here.
    DiscoveryParser::FillBroadcastRecord(block.packet, record);

    EXPECT_EQ(Slot(record.id), "F1");
    EXPECT_EQ(Slot(record.product), "LAST5");
}

// --- Fixture datagrams -------------------------------------------------------------------------

std::vector<std::string> FixtureNames() {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, not an error; HoldsTheFixtures turns
    // that into a failure.
    if (DIR* dir = ::opendir(BROADCAST_FIXTURE_DIR)) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string file = entry->d_name;
            if (file.size() > 4 && file.compare(file.size() - 4, 4, ".bin") == 0)
                names.push_back(file.substr(0, file.size() - 4));
        }
        ::closedir(dir);
    }
    // readdir promises no order, so sorting keeps the order of the parametrised tests the same
    // from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// Stream buffer iterators copy each byte, blanks and NULs included. A file that cannot be opened
// reads as an empty string, so callers have to notice that themselves.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BroadcastFixtureTest : public testing::TestWithParam<std::string> {};

TEST_P(BroadcastFixtureTest, GivesTheRecordBesideIt) {
    const std::string base = std::string(BROADCAST_FIXTURE_DIR) + "/" + GetParam();
    const std::string data = ReadFile(base + ".bin");
    std::ifstream fields(base + ".fields");
    ASSERT_TRUE(fields) << "no " << base << ".fields beside the datagram";

    std::map<std::string, std::string> expected;
    for (std::string line; std::getline(fields, line);) {
        // The split is at the first "=", so a value may contain more of them. Blank lines, lines
        // that start with "#" and lines without "=" are skipped, and a repeated name keeps its
        // last value.
        const std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        expected[line.substr(0, eq)] = line.substr(eq + 1);
    }
    ASSERT_TRUE(expected.count("sender") && expected.count("result")) << base << ".fields";

    deviceinfo record;
    const BroadcastResult result =
        ParseBroadcastAnswer(data.data(), data.size(), expected["sender"].c_str(), record);

    const std::map<BroadcastResult, std::string> resultNames = {
        {BroadcastResult::WrongLength, "WrongLength"},
        {BroadcastResult::NotDevice, "NotDevice"},
        {BroadcastResult::Record, "Record"}};
    ASSERT_EQ(resultNames.at(result), expected["result"]);
    // A refused datagram leaves the record uninitialised here, so its fields must not be read
    // beyond this point. Such a fixture needs only the sender and result lines.
    if (result != BroadcastResult::Record)
        return;

    const std::map<std::string, std::string> actual = {
        {"id", Slot(record.id)},
        {"ip", Slot(record.ip)},
        {"host", Slot(record.host)},
        {"product", Slot(record.product)},
        {"firmware", Slot(record.firmware)},
        {"os_version", Slot(record.os_version)},
        {"factory", Slot(record.factory)},
        {"type", std::to_string(record.type)},
        {"lifetime", std::to_string(record.lifetime)}};
    // The check runs from the record to the file: each field listed above needs a line, even an
    // empty one such as "firmware=", while extra names in the file go unnoticed.
    for (const auto& field : actual) {
        ASSERT_TRUE(expected.count(field.first)) << base << ".fields lacks " << field.first;
        EXPECT_EQ(field.second, expected[field.first]) << "field " << field.first;
    }
}

// The fixtures are also the fuzzer's seeds. Both searches agree on each one read both ways: as a
// datagram (its options text, with the four keys) and as the fuzzer splits it (the first byte
// gives the key length, the next bytes the key, the rest the text).
TEST_P(BroadcastFixtureTest, KeySearchAgreesWithTheByteByByteSearch) {
    const std::string data =
        ReadFile(std::string(BROADCAST_FIXTURE_DIR) + "/" + GetParam() + ".bin");
    // An empty file has to stop here, as the first byte is read below and data.size() - 1 would
    // wrap.
    ASSERT_FALSE(data.empty());

    constexpr std::size_t kOptionsOffset = 20;
    // The size test matters because substr throws when its start lies beyond the end; a short
    // datagram is searched as an empty text instead.
    const std::string options =
        data.size() > kOptionsOffset ? data.substr(kOptionsOffset, 128) : std::string();
    for (const char* key : {"id=", "host=", "vendor=", "product="})
        EXPECT_EQ(CompareWithReference(options, options.size(), key, 31), "") << "key " << key;

    // The cap at size - 1 keeps the key inside the data and lets the text be empty. A 148-byte
    // answer whose first byte is 12 gives a 12-byte key from offset 1 and the remaining 135 bytes
    // as text.
    const std::size_t keyLength =
        std::min<std::size_t>(static_cast<unsigned char>(data[0]) % 16, data.size() - 1);
    const std::string key = data.substr(1, keyLength);
    const std::string text = data.substr(1 + keyLength);
    // The high half of the first byte selects a limit from 16 to 31, which fits the 48-byte
    // buffers; a first byte of 12 gives 16. The unsigned cast keeps bytes from 128 up from turning
    // negative.
    const int maxCount = static_cast<unsigned char>(data[0]) / 16 + 16;
    EXPECT_EQ(CompareWithReference(text, text.size(), key, maxCount), "") << "fuzzer's split";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BroadcastFixtureTest, testing::ValuesIn(FixtureNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names. Two fixtures that differ only in "-" against "_" would get
                             // the same name, and other punctuation in a file name is not
                             // replaced.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// An empty list leaves the fixture suite without parameters, so its tests would check nothing;
// this one fails in that case.
TEST(BroadcastFixtureDirTest, HoldsTheFixtures) {
    EXPECT_GE(FixtureNames().size(), 1u) << "no datagrams in " << BROADCAST_FIXTURE_DIR;
}

} // namespace
