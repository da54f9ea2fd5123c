// The exported device list: CSV that a strict RFC 4180 reader takes back field for field,
// cells a spreadsheet would run as formulas made plain text, and JSON with the keys of --json.
#include "DeviceExport.h"

#include "DeviceFormat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// A strict reader: records end with CRLF; a field is either plain (no comma, quote, CR or LF)
// or quoted with its quotes doubled. Anything else is no CSV: nothing is returned.
std::optional<Rows> ReadCsv(const std::string& strText) {
    Rows rows;
    std::vector<std::string> row;
    std::string field;
    std::size_t i = 0;
    while (i < strText.size()) {
        if (strText[i] == '"') {
            ++i;
            for (;;) {
                if (i >= strText.size())
                    return std::nullopt; // no closing quote
                if (strText[i] == '"') {
                    if (i + 1 < strText.size() && strText[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += strText[i++];
            }
        } else {
            while (i < strText.size() && strText[i] != ',' && strText[i] != '\r') {
                if (strText[i] == '"' || strText[i] == '\n')
                    return std::nullopt;
                field += strText[i++];
            }
        }
        if (i < strText.size() && strText[i] == ',') {
            row.push_back(field);
            field.clear();
            ++i;
            continue;
        }
        if (strText.compare(i, 2, "\r\n") != 0)
            return std::nullopt; // a record must end with CRLF
        row.push_back(field);
        field.clear();
        rows.push_back(row);
        row.clear();
        i += 2;
    }
    if (!row.empty() || !field.empty())
        return std::nullopt;
    return rows;
}

void SetSlot(char (&slot)[32], const std::string& strText) {
    std::memset(slot, 0, sizeof slot);
    std::memcpy(slot, strText.data(), std::min(strText.size(), sizeof slot));
}

const std::vector<std::string> kColumns = {"id",         "ip",     "host", "product",  "firmware",
                                           "os_version", "vendor", "type", "lifetime", "from"};

TEST(DeviceExportTest, CsvAndJsonCarryHostileTextFieldForField) {
    struct Case {
        std::string strRaw;  // as the device sent it
        std::string strCsv;  // the cell, once read back
        std::string strJson; // the JSON value
    };
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"", "", ""},
        {"a,b", "a,b", "a,b"},
        {"say \"hi\"", "say \"hi\"", "say \"hi\""},
        // Control and invisible format characters are escaped as in the table, line breaks
        // among them: `cat` of the file runs no terminal sequence. JSON keeps them.
        {"two\r\nlines", "two\\x0D\\x0Alines", "two\r\nlines"},
        {"lf\nonly", "lf\\x0Aonly", "lf\nonly"},
        {"cr\ronly", "cr\\x0Donly", "cr\ronly"},
        {"esc\x1B[2Jbel\x07", "esc\\x1B[2Jbel\\x07", "esc\x1B[2Jbel\x07"},
        {"abc\xE2\x80\xAEgnp.exe", "abc\\xE2\\x80\\xAEgnp.exe", "abc\xE2\x80\xAEgnp.exe"},
        {"del\x7F c1\xC2\x9B", "del\\x7F c1\\xC2\\x9B", "del\x7F c1\xC2\x9B"},
        {"=1+2", "'=1+2", "=1+2"},
        {"+1", "'+1", "+1"},
        {"-1", "'-1", "-1"},
        {"@SUM(A1)", "'@SUM(A1)", "@SUM(A1)"},
        {"\tx", "\\x09x", "\tx"}, // escaped, so no longer a formula's start
        {"\rx", "\\x0Dx", "\rx"},
        {"=HYPERLINK(\"h\",\"y\")", "'=HYPERLINK(\"h\",\"y\")", "=HYPERLINK(\"h\",\"y\")"},
        {"a=b", "a=b", "a=b"}, // only the first character counts
        {" =1", " =1", " =1"},
        {"'quoted", "'quoted", "'quoted"},
        {"bad\xFF", "bad\\xFF", "bad\\xFF"},
        {"back\\slash", "back\\x5Cslash", "back\\x5Cslash"},
        {"\xE4\xB8\xAD NAS", "\xE4\xB8\xAD NAS", "\xE4\xB8\xAD NAS"},
        {std::string(32, 'w'), std::string(32, 'w'), std::string(32, 'w')}, // no NUL
    };

    // Each case's text goes into every text slot of its own record, each slot with a mark of
    // its own, and into the sender address.
    std::vector<DeviceEntry> entries;
    const char* const kMarks[] = {"i", "p", "h", "r", "f", "o", "v"};
    for (const Case& c : cases) {
        DeviceEntry e{};
        char(*slots[])[32] = {&e.record.id,      &e.record.ip,       &e.record.host,
                              &e.record.product, &e.record.firmware, &e.record.os_version,
                              &e.record.factory};
        for (std::size_t s = 0; s < 7; ++s)
            SetSlot(*slots[s], c.strRaw.size() >= 32 ? c.strRaw : c.strRaw + kMarks[s]);
        e.record.type = 2;
        e.record.lifetime = -5; // a number: never given an apostrophe
        e.origin.strSender = c.strRaw;
        entries.push_back(e);
    }

    // Apart from the CRLF line ends, no control byte and no U+202E anywhere in the file.
    const std::string strCsv = ExportCsv(entries);
    for (std::size_t i = 0; i < strCsv.size(); ++i) {
        const auto byte = static_cast<unsigned char>(strCsv[i]);
        const bool bLineEnd =
            strCsv.compare(i, 2, "\r\n") == 0 || (byte == '\n' && i > 0 && strCsv[i - 1] == '\r');
        EXPECT_TRUE(bLineEnd || (byte >= 0x20 && byte != 0x7F)) << "byte " << i;
    }
    EXPECT_EQ(strCsv.find("\xE2\x80\xAE"), std::string::npos);

    const std::optional<Rows> rows = ReadCsv(strCsv);
    ASSERT_TRUE(rows.has_value()) << testing::PrintToString(strCsv);
    ASSERT_EQ(rows->size(), entries.size() + 1);
    EXPECT_EQ(rows->front(), kColumns);

    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(ExportJson(entries));
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), entries.size());

    for (std::size_t n = 0; n < entries.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(testing::PrintToString(c.strRaw));
        const std::vector<std::string>& row = (*rows)[n + 1];
        ASSERT_EQ(row.size(), kColumns.size());
        const nlohmann::ordered_json& object = json[n];
        std::vector<std::string> vKeys;
        for (const auto& item : object.items())
            vKeys.push_back(item.key());
        EXPECT_EQ(vKeys, kColumns);

        for (std::size_t s = 0; s < 7; ++s) {
            SCOPED_TRACE(kColumns[s]);
            // The mark follows the text, so it is inside the same cell and changes nothing
            // about its start.
            const std::string strMark = c.strRaw.size() >= 32 ? "" : kMarks[s];
            EXPECT_EQ(row[s], c.strCsv + strMark);
            EXPECT_EQ(object[kColumns[s]], c.strJson + strMark);
        }
        EXPECT_EQ(row[7], "2");
        EXPECT_EQ(row[8], "-5");
        EXPECT_EQ(row[9], c.strCsv);
        EXPECT_EQ(object["type"], 2);
        EXPECT_EQ(object["lifetime"], -5);
        EXPECT_EQ(object["from"], c.strJson);
    }
}

TEST(DeviceExportTest, JsonHasTheKeysOfTheListThenFrom) {
    DeviceEntry e{};
    SetSlot(e.record.id, "nas-1");
    SetSlot(e.record.ip, "10.77.1.10");
    e.record.type = 1;
    e.record.lifetime = 60;
    e.origin.strSender = "10.77.1.10";
    nlohmann::ordered_json expected = DeviceToJson(e.record);
    expected["from"] = "10.77.1.10";
    EXPECT_EQ(DeviceEntryToJson(e), expected);
    EXPECT_EQ(ExportJson({e}), "[" + expected.dump() + "]\n");
}

TEST(DeviceExportTest, AnEmptyListIsAHeaderOrAnEmptyArray) {
    const std::optional<Rows> rows = ReadCsv(ExportCsv({}));
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, Rows{kColumns});
    EXPECT_EQ(ExportJson({}), "[]\n");
}

TEST(DeviceExportTest, TheReaderRefusesWhatIsNotCsv) {
    // The reader above is the judge of the export: it must refuse the faults it is there for.
    for (const std::string strBad :
         {"a,b\n", "a\"b\r\n", "\"a\r\n", "a\nb\r\n", "\"a\"b\r\n", "a,b"})
        EXPECT_FALSE(ReadCsv(strBad).has_value()) << testing::PrintToString(strBad);
    EXPECT_EQ(ReadCsv("a,\"b,\"\"c\"\"\r\nd\"\r\n"), (Rows{{"a", "b,\"c\"\r\nd"}}));
}

} // namespace
