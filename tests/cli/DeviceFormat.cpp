// Output of device records: escaping of device bytes, JSON objects, the table, event lines.
#include "DeviceFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

// Builds the record most tests here start from. strncpy writes at most 31 bytes per slot and pads
// a shorter text with NULs up to that count, so the last of the 32 bytes keeps what deviceinfo
// itself put there. os_version and lifetime are not set here: a test that wants its own values
// sets them afterwards, and the raw lines below rely on the default lifetime of 60.
deviceinfo Device(const char* strHost, const char* strIP, const char* strProduct,
                  const char* strFactory, const char* strFirmware, const char* strID) {
    deviceinfo d;
    std::strncpy(d.host, strHost, 31);
    std::strncpy(d.ip, strIP, 31);
    std::strncpy(d.product, strProduct, 31);
    std::strncpy(d.factory, strFactory, 31);
    std::strncpy(d.firmware, strFirmware, 31);
    std::strncpy(d.id, strID, 31);
    d.type = 1;
    return d;
}

// Runs each input through EscapeDeviceText for both targets. Bytes that are not valid UTF-8 and
// the backslash become \xHH in both. Valid control characters are escaped for the terminal only,
// because JSON has its own way of writing them.
TEST(DeviceFormatTest, EscapingKeepsValidUtf8AndEscapesEverythingElse) {
    struct Case {
        std::string strIn;
        std::string strJson;
        std::string strTerminal;
    };
    // Some literals are split in two because a C++ hex escape takes all the hex digits that
    // follow: "\x9b1m" in one piece would read 9b1 as a single value. The case with a NUL gives
    // its length, 3, since the constructor from a plain literal would stop after the "a".
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x92\xbe", "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x92\xbe",
         "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x92\xbe"},
        {"caf\xe9", "caf\\xE9", "caf\\xE9"}, // Latin-1 byte
        // The text backslash-x-E-9 must not print like the byte 0xE9 above.
        {"caf\\xE9", "caf\\x5CxE9", "caf\\x5CxE9"},
        {"\\\\", "\\x5C\\x5C", "\\x5C\\x5C"},
        {"\xc3", "\\xC3", "\\xC3"},                             // truncated at the end
        {"\xc3(", "\\xC3(", "\\xC3("},                          // bad continuation
        {"\xc0\xaf", "\\xC0\\xAF", "\\xC0\\xAF"},               // overlong
        {"\xe0\x80\xaf", "\\xE0\\x80\\xAF", "\\xE0\\x80\\xAF"}, // overlong, 3 bytes
        {"\xed\xa0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"}, // surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "\\xF4\\x90\\x80\\x80"}, // > U+10FFFF
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},         // U+10FFFF
        {"\xff\xfe", "\\xFF\\xFE", "\\xFF\\xFE"},
        {"a\x1b[2Jb\x7f", "a\x1b[2Jb\x7f", "a\\x1B[2Jb\\x7F"}, // controls: terminal only
        {"\xc2\x9b"
         "1m",
         "\xc2\x9b"
         "1m",
         "\\xC2\\x9B1m"},                     // C1 control (CSI)
        {"\xc2\xa0", "\xc2\xa0", "\xc2\xa0"}, // first char after C1
        {std::string("a\0b", 3), std::string("a\0b", 3), "a\\x00b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.strIn));
        // Pointer and size are passed, so a NUL inside the text is a character like the others and
        // not the end: "a\0b" comes out as a\x00b for the terminal.
        EXPECT_EQ(EscapeDeviceText(c.strIn.data(), c.strIn.size(), TextTarget::Json), c.strJson);
        EXPECT_EQ(EscapeDeviceText(c.strIn.data(), c.strIn.size(), TextTarget::Terminal),
                  c.strTerminal);
    }
}

TEST(DeviceFormatTest, SlotIsReadUpToItsNulOrItsEnd) {
    deviceinfo d;
    // With all 32 bytes filled there is no terminator, so SlotText has to stop at the size of the
    // array. Reading on as for a C string would run into the next field.
    std::memset(d.host, 'h', sizeof d.host); // 32 bytes, no NUL
    EXPECT_EQ(SlotText(d.host, TextTarget::Json), std::string(32, 'h'));
    std::strcpy(d.id, "abc");
    EXPECT_EQ(SlotText(d.id, TextTarget::Json), "abc");
}

// Puts awkward bytes into several slots at once: a lone 0xE9 and 0xFF, a quote, a backslash and a
// line feed. The line must still parse, and must give back the quote and the line feed as they
// were.
TEST(DeviceFormatTest, JsonObjectHasEveryFieldAndParsesWhateverTheBytes) {
    deviceinfo d = Device("h\xe9st", "10.77.1.10", "NS\"100\\", "QEV", "1.4\n2", "id\xff");
    std::strcpy(d.os_version, "2.1");
    d.type = 2;
    d.lifetime = 50;
    const std::string strLine = JsonLine(DeviceToJson(d));
    const nlohmann::json parsed = nlohmann::json::parse(strLine); // throws if not valid
    // nlohmann::json keeps its keys sorted, so this comparison covers names and values but says
    // nothing about their order. The vendor key takes its value from the factory slot.
    EXPECT_EQ(parsed, (nlohmann::json{{"id", "id\\xFF"},
                                      {"ip", "10.77.1.10"},
                                      {"host", "h\\xE9st"},
                                      {"product", "NS\"100\\x5C"},
                                      {"firmware", "1.4\n2"},
                                      {"os_version", "2.1"},
                                      {"vendor", "QEV"},
                                      {"type", 2},
                                      {"lifetime", 50}}));
    // The firmware text holds a real line feed. It has to be written as an escape inside the JSON
    // string, or one record would no longer be one line of output.
    EXPECT_EQ(strLine.find('\n'), std::string::npos);

    // Parsed a second time as ordered_json, which keeps the keys in the order of the text, so that
    // the order can be checked as well.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(strLine);
    std::vector<std::string> vKeys;
    for (const auto& item : ordered.items())
        vKeys.push_back(item.key());
    EXPECT_EQ(vKeys, (std::vector<std::string>{"id", "ip", "host", "product", "firmware",
                                               "os_version", "vendor", "type", "lifetime"}));
}

TEST(DeviceFormatTest, TableHasHeaderAndAlignedRowsInListOrder) {
    const std::vector<deviceinfo> v = {
        Device("nas-one", "10.77.1.10", "NS100", "QEV", "1.4.2", "A1"),
        Device("n2", "10.77.2.100", "K2", "KOLDA", "", "B22"),
    };
    // A column is as wide as its widest cell or its header, plus two blanks: the longest host has
    // 7 cells, so IP starts at cell 9. The TYPE column shows the product text, not the type
    // number. An empty firmware still takes its 8 cells, which keeps the ID below its header.
    EXPECT_EQ(FormatDeviceTable(v), "HOST     IP           TYPE   VENDOR  FIRMWARE  ID\n"
                                    "nas-one  10.77.1.10   NS100  QEV     1.4.2     A1\n"
                                    "n2       10.77.2.100  K2     KOLDA             B22\n");
}

TEST(DeviceFormatTest, TableAlignsByCharactersAndEscapesControls) {
    const std::vector<deviceinfo> v = {
        Device("caf\xc3\xa9", "1", "a\tb", "V", "F", ""),
        Device("abcde", "2", "x", "V", "F", ""),
    };
    // "caf\xc3\xa9" has five bytes but four cells, so it gets one blank more than "abcde". The tab
    // is measured after escaping: a\x09b takes 6 cells and sets the width of TYPE. With an empty
    // ID the line ends right after the firmware, without trailing blanks.
    EXPECT_EQ(FormatDeviceTable(v), "HOST   IP  TYPE    VENDOR  FIRMWARE  ID\n"
                                    "caf\xc3\xa9   1   a\\x09b  V       F\n"
                                    "abcde  2   x       V       F\n");
}

TEST(DeviceFormatTest, EventAndRawLines) {
    deviceinfo d = Device("nas", "10.77.1.10", "NS100", "qev", "1.0", "A1");
    std::strcpy(d.os_version, "2.1");
    EXPECT_EQ(FormatDeviceFields(d),
              "host=nas ip=10.77.1.10 type=NS100 vendor=qev firmware=1.0 id=A1");
    // In the raw line kind= is the number in d.type, while type= is the product text as in the
    // event line. The third argument chooses between this plain form and JSON.
    EXPECT_EQ(FormatRawRecord(d, 1900, false, "10.77.1.2"),
              "raw port=1900 kind=1 host=nas ip=10.77.1.10 type=NS100 vendor=qev firmware=1.0 "
              "id=A1 os_version=2.1 lifetime=60 from=10.77.1.2");
    EXPECT_EQ(FormatRawRecord(d, 1900, false, ""),
              "raw port=1900 kind=1 host=nas ip=10.77.1.10 type=NS100 vendor=qev firmware=1.0 "
              "id=A1 os_version=2.1 lifetime=60 from=");
    // With true the same data comes as a JSON object, the record nested under "device". An empty
    // sender is null there, where the plain line has "from=" with nothing after it.
    const nlohmann::json raw = nlohmann::json::parse(FormatRawRecord(d, 67, true, "10.77.1.2"));
    EXPECT_EQ(raw["event"], "raw");
    EXPECT_EQ(raw["port"], 67);
    EXPECT_EQ(raw["device"]["vendor"], "qev");
    EXPECT_EQ(raw["device"]["from"], "10.77.1.2");
    EXPECT_TRUE(
        nlohmann::json::parse(FormatRawRecord(d, 67, true, ""))["device"]["from"].is_null());
}

// DeviceToJson with a sender adds "from" as the last key, so the nine keys before it stay where
// readers of the output already find them. The key is present even when the sender is empty.
TEST(DeviceFormatTest, FromComesAfterTheOldKeysWhichKeepTheirOrder) {
    // A device at one address that claims another: both are shown, each under its own key.
    const deviceinfo d = Device("nas", "127.0.0.1", "NS100", "QEV", "1.0", "A1");
    struct Case {
        std::string strFrom;
        // A json value rather than a string, so that one table can expect both an address and
        // null.
        nlohmann::json from;
    };
    const Case cases[] = {{"10.77.1.2", "10.77.1.2"}, {"", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strFrom);
        const nlohmann::ordered_json object =
            nlohmann::ordered_json::parse(JsonLine(DeviceToJson(d, c.strFrom)));
        std::vector<std::string> vKeys;
        for (const auto& item : object.items())
            vKeys.push_back(item.key());
        EXPECT_EQ(vKeys,
                  (std::vector<std::string>{"id", "ip", "host", "product", "firmware", "os_version",
                                            "vendor", "type", "lifetime", "from"}));
        EXPECT_EQ(object["ip"], "127.0.0.1");
        // Converted from ordered_json to json first, so that both sides of the comparison have the
        // same type.
        EXPECT_EQ(nlohmann::json(object["from"]), c.from);
    }
}

TEST(DeviceFormatTest, InvisibleFormatCharactersAreEscapedForTheTerminalOnly) {
    // Each escaped character with its neighbours that stay as they are.
    struct Case {
        const char* strIn;
        bool bEscaped;
    };
    // The cases sit on the edges of the escaped ranges, so a range that is one code point too wide
    // or too short fails. For example U+200A stays, U+200B to U+200F are sampled as escaped, and
    // U+2010 stays again.
    const Case cases[] = {
        {"\u00AC", false},       {"\u00AD", true},
        {"\u00AE", false}, // soft hyphen
        {"\u061B", false},       {"\u061C", true},
        {"\u061D", false}, // Arabic letter mark
        {"\u200A", false},       {"\u200B", true},
        {"\u200D", true},        {"\u200F", true},
        {"\u2010", false},       {"\u2027", false},
        {"\u2028", true},        {"\u2029", true},
        {"\u202A", true},        {"\u202E", true},
        {"\u202F", false}, // bidi embeddings
        {"\u205F", false},       {"\u2060", true},
        {"\u2066", true},        {"\u2069", true},
        {"\u206F", true},        {"\u2070", false}, // isolates and the other invisibles
        {"\uFEFE", false},       {"\uFEFF", true},
        {"\uFF00", false}, // byte order mark
        {"\uFFF8", true},        {"\uFFFB", true},
        {"\uFFFC", false},                             // annotation marks
        {"\uFE0F", false},                             // variation selector
        {"\U000E0001", true},    {"\U000E007F", true}, // tags
        {"\U000DFFFF", false},   {"\U000F0000", false},
        {"\u4E2D\u6587", false}, {"e\u0301", false}, // CJK and combining characters stay
    };
    for (const Case& c : cases) {
        const std::string strIn = c.strIn;
        SCOPED_TRACE(testing::PrintToString(strIn));
        std::string strEscaped;
        static const char kHex[] = "0123456789ABCDEF";
        // The expected text is built byte by byte, not per code point: U+200B is E2 80 8B in UTF-8
        // and must come out as \xE2\x80\x8B. The bytes are taken as unsigned char because a
        // negative char shifted right would give a negative index into kHex.
        for (unsigned char b : strIn)
            strEscaped += std::string("\\x") + kHex[b >> 4] + kHex[b & 0x0F];
        EXPECT_EQ(EscapeDeviceText(strIn.data(), strIn.size(), TextTarget::Terminal),
                  c.bEscaped ? strEscaped : strIn);
        EXPECT_EQ(EscapeDeviceText(strIn.data(), strIn.size(), TextTarget::Json), strIn);
    }
    // The spoof from the field: "abc", right-to-left override, "gnp.exe".
    const std::string strSpoof = "abc\u202Egnp.exe";
    EXPECT_EQ(EscapeDeviceText(strSpoof.data(), strSpoof.size(), TextTarget::Terminal),
              "abc\\xE2\\x80\\xAEgnp.exe");
    // In JSON it stays valid: parsed back it is the same text.
    deviceinfo d = Device(strSpoof.c_str(), "10.77.1.10", "P", "QEV", "", "A1");
    EXPECT_EQ(nlohmann::json::parse(JsonLine(DeviceToJson(d)))["host"], strSpoof);
    // FormatDeviceFields is meant for the terminal, so the same record that keeps the override
    // character in JSON must not carry it here.
    EXPECT_EQ(FormatDeviceFields(d).find("\u202E"), std::string::npos);
}

TEST(DeviceFormatTest, WidthIsCountedInTerminalCells) {
    struct Case {
        std::string strText;
        std::size_t nCells;
    };
    const Case cases[] = {
        {"", 0},
        {"nas-one", 7},
        {"caf\u00E9", 4},
        {"cafe\u0301", 4},               // combining acute: no cell
        {"\u4E2D\u6587\u5B58\u50A8", 8}, // CJK: two cells each
        {"\uFF21\uFF22", 4},             // fullwidth letters
        {"\u30CA\u30B9", 4},             // katakana
        {"\U0001F4BE", 2},               // an emoji
        {"\\xE2\\x80\\xAE", 12},         // escapes as printed: four cells each
        {"\\x5CxE9", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.strText));
        EXPECT_EQ(TerminalWidth(c.strText), c.nCells);
    }
}

TEST(DeviceFormatTest, CutEndsWithTheMarkerAndNeverSplitsACharacterOrAnEscape) {
    struct Case {
        std::string strText;
        std::size_t nCells;
        bool bUtf8;
        std::string strCut;
    };
    // The marker takes one cell of the width. Cutting "storage-01" to 9 leaves 8 cells, which is
    // "storage-". In the cases with escapes, a width of 6 leaves 5: "ab" takes 2 and the four
    // cells of \xE2 no longer fit, so the whole escape goes. At 7 it fits exactly.
    const Case cases[] = {
        {"storage-01", 10, true, "storage-01"}, // fits exactly
        {"storage-01", 11, true, "storage-01"},
        {"storage-01", 9, true, "storage-\u2026"},
        {"storage-01", 9, false, "storage-~"},
        {"storage-01", 1, true, "\u2026"},
        {"storage-01", 0, true, ""},
        // A wide character that does not fit whole is left out: fewer cells, never more.
        {"\u4E2D\u6587\u5B58", 5, true, "\u4E2D\u6587\u2026"},
        {"\u4E2D\u6587\u5B58", 4, true, "\u4E2D\u2026"},
        {"cafe\u0301st", 5, true, "cafe\u0301\u2026"}, // the accent stays on its letter
        {"ab\\xE2\\x80\\xAEcd", 6, true, "ab\u2026"},
        {"ab\\xE2\\x80\\xAEcd", 7, true, "ab\\xE2\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.strText) + " to " + std::to_string(c.nCells));
        const std::string strCut = CutToWidth(c.strText, c.nCells, c.bUtf8);
        EXPECT_EQ(strCut, c.strCut);
        // Holds for a width of 0 as well, where there is no room even for the marker and the
        // result is empty.
        EXPECT_LE(TerminalWidth(strCut), c.nCells);
    }
}

TEST(DeviceFormatTest, TableAlignsCjkAndCombiningCharactersByCells) {
    const std::vector<deviceinfo> v = {
        Device("\u4E2D\u6587\u5B58\u50A8", "10.77.1.10", "NS100", "QEV", "1.0", "A1"),
        Device("cafe\u0301", "10.77.1.11", "\u30CA\u30B9", "KOLDA", "2.0", "B2"),
        Device("plain-host", "10.77.1.12", "K2", "BREMU", "3.0", "C3"),
    };
    EXPECT_EQ(FormatDeviceTable(v),
              "HOST        IP          TYPE   VENDOR  FIRMWARE  ID\n"
              "\u4E2D\u6587\u5B58\u50A8    10.77.1.10  NS100  QEV     1.0       A1\n"
              "cafe\u0301        10.77.1.11  \u30CA\u30B9   KOLDA   2.0       B2\n"
              "plain-host  10.77.1.12  K2     BREMU   3.0       C3\n");
}

// The start cell of each column in every line: the same in all of them when aligned.
std::vector<std::size_t> ColumnStarts(const std::string& strLine) {
    // Walks the line one UTF-8 character at a time and notes the cell at which text begins after a
    // gap. In "n2  K2" that gives 0 and 4. An empty cell would merge two gaps into one and lose a
    // column, so the tables compared this way have text in every cell.
    std::vector<std::size_t> starts;
    std::size_t nCell = 0;
    // Starts as if after a gap, so that the first column is counted at cell 0.
    bool bInGap = true;
    std::size_t nBlanks = 0;
    for (std::size_t nPos = 0; nPos < strLine.size();) {
        std::size_t nLen = 1;
        // UTF-8 continuation bytes have 10 as their top two bits. Taking them together with the
        // lead byte hands TerminalWidth a whole character and not a fragment.
        while (nPos + nLen < strLine.size() && (strLine[nPos + nLen] & 0xC0) == 0x80)
            ++nLen;
        const std::string strChar = strLine.substr(nPos, nLen);
        if (strChar == " ") {
            ++nBlanks;
            // Columns are at least two blanks apart, so a single blank belongs to the text of a
            // cell and starts no new column.
            if (nBlanks >= 2)
                bInGap = true;
        } else {
            if (bInGap)
                starts.push_back(nCell);
            bInGap = false;
            nBlanks = 0;
        }
        nCell += TerminalWidth(strChar);
        nPos += nLen;
    }
    return starts;
}

// The lines of a table, without their line ends.
std::vector<std::string> TableLines(const std::string& strTable) {
    // Counts on a line feed at the end of every line, the last one included. Without it find
    // returns npos, and npos + 1 wraps to 0, which would start the loop over.
    std::vector<std::string> vLines;
    for (std::size_t nStart = 0; nStart < strTable.size();) {
        const std::size_t nEnd = strTable.find('\n', nStart);
        vLines.push_back(strTable.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    return vLines;
}

TEST(DeviceFormatTest, TableFitsTheWidthGivenAndIsNeverCutWithoutOne) {
    const std::vector<deviceinfo> v = {
        Device("\u4E2D\u6587\u5B58\u50A8\u670D\u52A1\u5668\u4E00\u53F7", "10.77.1.10",
               "NS100-Enterprise", "QEV", "4.5.1-build7", "id-0123456789abcdef"),
        Device("nas-one", "10.77.2.100", "K2", "KOLDA", "1.0", "B22"),
    };
    const std::string strFull = FormatDeviceTable(v);
    // A width of 0 means no limit. The UTF-8 flag then changes nothing, as it only chooses the
    // marker for cut text.
    EXPECT_EQ(FormatDeviceTable(v, 0, true), strFull);
    EXPECT_EQ(strFull.find("\u2026"), std::string::npos);
    EXPECT_NE(strFull.find("id-0123456789abcdef"), std::string::npos);

    struct Case {
        std::size_t nWidth;
        bool bUtf8;
        bool bCut;
    };
    // Uncut, the widest cells take 18, 11, 16, 6, 12 and 19 cells, and the five gaps take 10 more:
    // 92 in all. So 200 and 99 leave the table whole, and 80 is the first width here that forces a
    // cut.
    const Case cases[] = {
        {200, true, false}, {99, true, false}, {80, true, true},
        {60, true, true},   {60, false, true}, {50, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nWidth);
        const std::string strTable = FormatDeviceTable(v, c.nWidth, c.bUtf8);
        const std::string strMarker = c.bUtf8 ? "\u2026" : "~";
        EXPECT_EQ(strTable.find(strMarker) != std::string::npos, c.bCut) << strTable;
        if (!c.bCut) {
            EXPECT_EQ(strTable, strFull);
        }
        const std::vector<std::string> vLines = TableLines(strTable);
        ASSERT_EQ(vLines.size(), 3u);
        for (const std::string& strLine : vLines) {
            EXPECT_LE(TerminalWidth(strLine), c.nWidth) << strLine;
            // Cutting must shorten a column by the same amount in all lines. The header is the
            // reference for the rows.
            EXPECT_EQ(ColumnStarts(strLine), ColumnStarts(vLines[0])) << strLine;
        }
        // The addresses are never cut.
        EXPECT_NE(vLines[1].find(" 10.77.1.10 "), std::string::npos) << vLines[1];
        EXPECT_NE(vLines[2].find(" 10.77.2.100 "), std::string::npos) << vLines[2];
    }
    // Too narrow for even HOST and IP: HOST stops at five cells, still aligned.
    const std::string strNarrow = FormatDeviceTable(v, 10, true);
    // HOST keeps 5 cells here: two wide characters and the marker. With the gap and the 11 cells
    // of the longer address the line takes 18 cells, so a width of 10 is exceeded rather than an
    // address cut.
    EXPECT_NE(strNarrow.find("\u4E2D\u6587\u2026"), std::string::npos) << strNarrow;
    EXPECT_NE(strNarrow.find("10.77.2.100"), std::string::npos) << strNarrow;
    // At 20 cells the other columns are left out, and HOST has the room that is left.
    const std::string strTwenty = FormatDeviceTable(v, 20, true);
    // The 20 cells less 11 for IP and 2 for the gap leave 7 for HOST: three wide characters and
    // the marker.
    EXPECT_NE(strTwenty.find("\u4E2D\u6587\u5B58\u2026  10.77.1.10"), std::string::npos)
        << strTwenty;
}

// Below what six cut columns take, columns are left out (ID, FIRMWARE, VENDOR, TYPE), so that
// no line is longer than the terminal down to 30 cells, however long the address.
TEST(DeviceFormatTest, NarrowTablesLeaveOutColumnsInTheStatedOrder) {
    const std::vector<deviceinfo> v = {
        Device("\u4E2D\u6587\u5B58\u50A8\u670D\u52A1\u5668\u4E00\u53F7", "10.77.1.10",
               "NS100-Enterprise", "QEV", "4.5.1-build7", "id-0123456789abcdef"),
        Device("nas-one", "255.255.255.255", "K2", "KOLDA", "1.0", "B22"),
    };
    struct Case {
        std::size_t nWidth;
        std::size_t nColumns; // shown
    };
    // Narrowest: HOST 5, IP 15, the others 5 each, two cells between columns.
    const Case cases[] = {{50, 6}, {49, 5}, {42, 4}, {35, 3}, {30, 3}, {28, 2}, {22, 2}};
    // Six columns need 5 + 15 + 4 * 5 cells and 10 for the gaps, which is 50, so at 49 one has to
    // go. Five need 43, four need 36, three need 29 and two need 22, which gives the counts in the
    // table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nWidth);
        const std::string strTable = FormatDeviceTable(v, c.nWidth, true);
        const std::vector<std::string> vLines = TableLines(strTable);
        ASSERT_EQ(vLines.size(), 3u);
        EXPECT_EQ(ColumnStarts(vLines[0]).size(), c.nColumns) << strTable;
        for (const std::string& strLine : vLines)
            EXPECT_LE(TerminalWidth(strLine), c.nWidth) << strLine;
        EXPECT_EQ(vLines[0].compare(0, 4, "HOST"), 0) << vLines[0];
        EXPECT_NE(vLines[0].find("IP"), std::string::npos) << vLines[0];
        EXPECT_NE(vLines[2].find("255.255.255.255"), std::string::npos) << vLines[2];
        // What is left out goes from the right: ID first.
        EXPECT_EQ(vLines[0].find(" ID") != std::string::npos, c.nColumns == 6) << vLines[0];
        // K2 stands in the TYPE column, the last one to be left out, so it shows as long as three
        // columns do. With two cells it is never short of room in a column of five.
        EXPECT_EQ(vLines[2].find("K2") != std::string::npos, c.nColumns >= 3) << vLines[2];
    }
}

TEST(DeviceFormatTest, ProgressIsPlainAsciiOutsideUtf8) {
    EXPECT_EQ(SearchProgress(5, 2, true), "Searching\u2026 5 s left, 2 found");
    EXPECT_EQ(SearchProgress(11, 0, false), "Searching... 11 s left, 0 found");
    EXPECT_EQ(SearchProgress(std::size_t{7}, false), "Searching... 7 found");
    // Read as unsigned char: where plain char is signed, a byte of 0x80 or above would be negative
    // and pass the check.
    for (unsigned char c : SearchProgress(3, 1, false))
        EXPECT_LT(c, 0x80);
}

TEST(DeviceFormatTest, LocaleIsUtf8FollowsTheCharacterSetOfLcCtype) {
    // A null locale only asks for the current one. The name is copied into a string because a
    // later setlocale call may overwrite the buffer it returns.
    const std::string strSaved = std::setlocale(LC_CTYPE, nullptr);
    struct Case {
        const char* strLocale;
        bool bUtf8;
    };
    for (const Case& c : {Case{"C", false}, Case{"POSIX", false}, Case{"C.UTF-8", true}}) {
        SCOPED_TRACE(c.strLocale);
        // setlocale returns null and changes nothing when the system does not have the locale. The
        // check after it would then be about the previous one.
        ASSERT_NE(std::setlocale(LC_CTYPE, c.strLocale), nullptr);
        EXPECT_EQ(LocaleIsUtf8(), c.bUtf8);
        // Widths do not depend on the user's locale.
        EXPECT_EQ(TerminalWidth("\u4E2D\u6587"), 4u);
    }
    // The locale belongs to the whole process, so the saved one is put back for the tests that run
    // after this one.
    std::setlocale(LC_CTYPE, strSaved.c_str());
}

} // namespace
