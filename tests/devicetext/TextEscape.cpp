// Escaping of device texts: one rule per output, the same for local and published texts.
#include "TextEscape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Raw device texts with every kind of byte an escape is for.
const std::string kRawTexts[] = {
    "plain",
    "",
    std::string("a\x1B[31mb\x07") + "c\xE2\x80\xAEgnp.exe",
    "bad\xFF\xC3",
    "back\\slash \\x41",
    "\xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9",
    "del\x7F c1\xC2\x9B tag\xF3\xA0\x81\x81 zw\xE2\x80\x8B bom\xEF\xBB\xBF",
    "\r\n\t",
};

TEST(TextEscape, PublishedTextsReachTheTerminalAsLocalOnesDo) {
    // A finder publishes the JSON form; the reader's terminal must see what a local terminal
    // sees of the same bytes.
    for (const std::string& strRaw : kRawTexts) {
        SCOPED_TRACE(testing::PrintToString(strRaw));
        const std::string strJson = EscapeDeviceText(strRaw, TextTarget::Json);
        EXPECT_EQ(TerminalFromJsonText(strJson), EscapeDeviceText(strRaw, TextTarget::Terminal));
    }
}

TEST(TextEscape, TerminalLogAndCsvTextsHoldNoControlOrFormatByte) {
    for (const std::string& strRaw : kRawTexts) {
        SCOPED_TRACE(testing::PrintToString(strRaw));
        const std::string strOut = EscapeDeviceText(strRaw, TextTarget::Terminal);
        for (const char c : strOut) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << strOut;
        }
        for (const char* strHidden : {"\xE2\x80\xAE", "\xC2\x9B", "\xE2\x80\x8B", "\xEF\xBB\xBF"})
            EXPECT_EQ(strOut.find(strHidden), std::string::npos) << strOut;
        EXPECT_EQ(TextTarget::Log, TextTarget::Terminal);
        EXPECT_EQ(TextTarget::Csv, TextTarget::Terminal);
    }
}

TEST(TextEscape, WindowMarksWhatTheTerminalEscapes) {
    struct Case {
        std::string strText;
        std::string strShown;
    };
    const Case cases[] = {
        {"abc\xE2\x80\xAEgnp.exe", "abc\u27E8U+202E\u27E9gnp.exe"},
        {"a\x1B"
         "b\x07",
         "a\u27E8U+001B\u27E9b\u27E8U+0007\u27E9"},
        {"tag\xF3\xA0\x81\x81", "tag\u27E8U+E0041\u27E9"},
        {"bad\xFF", "bad\uFFFD"},
        {"caf\xC3\xA9 \xE4\xB8\xAD", "caf\xC3\xA9 \xE4\xB8\xAD"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarkHiddenCharacters(c.strText), c.strShown) << c.strText;

    // One list for every output: a character is marked in the window exactly when the
    // terminal escapes it. Neighbours on both sides of ranges.
    struct Character {
        char32_t cp;
        const char* strUtf8;
    };
    const Character characters[] = {
        {0x1F, "\x1F"},
        {0x20, " "},
        {0x7E, "~"},
        {0x7F, "\x7F"},
        {0x9F, "\xC2\x9F"},
        {0xA0, "\xC2\xA0"},
        {0xAD, "\xC2\xAD"},
        {0x0600, "\xD8\x80"},
        {0x0606, "\xD8\x86"},
        {0x200A, "\xE2\x80\x8A"},
        {0x200B, "\xE2\x80\x8B"},
        {0x2027, "\xE2\x80\xA7"},
        {0x2028, "\xE2\x80\xA8"},
        {0x202E, "\xE2\x80\xAE"},
        {0x202F, "\xE2\x80\xAF"},
        {0x2066, "\xE2\x81\xA6"},
        {0x2070, "\xE2\x81\xB0"},
        {0xFE0F, "\xEF\xB8\x8F"},
        {0xFEFF, "\xEF\xBB\xBF"},
        {0xE0041, "\xF3\xA0\x81\x81"},
        {0x1F600, "\xF0\x9F\x98\x80"},
    };
    for (const Character& c : characters) {
        SCOPED_TRACE(static_cast<unsigned>(c.cp));
        const std::string strUtf8 = c.strUtf8;
        EXPECT_EQ(EscapeDeviceText(strUtf8, TextTarget::Terminal) != strUtf8,
                  IsHiddenCharacter(c.cp));
        EXPECT_EQ(MarkHiddenCharacters(strUtf8) != strUtf8, IsHiddenCharacter(c.cp));
    }
    for (const char32_t cp : {0x1FU, 0x7FU, 0x9FU, 0xADU, 0x0600U, 0x200BU, 0x2028U, 0x202EU,
                              0x2066U, 0xFEFFU, 0xE0041U})
        EXPECT_TRUE(IsHiddenCharacter(cp)) << cp;
    for (const char32_t cp :
         {0x20U, 0x7EU, 0xA0U, 0x0606U, 0x200AU, 0x2027U, 0x202FU, 0x2070U, 0xFE0FU, 0x1F600U})
        EXPECT_FALSE(IsHiddenCharacter(cp)) << cp;
}

} // namespace
