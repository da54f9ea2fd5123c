// DisplayText: which characters become visible markers, with the neighbours of each range.
#include "DisplayText.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct MarkerCase {
    char32_t character;
    bool marked;
};

std::ostream& operator<<(std::ostream& os, const MarkerCase& c) {
    return os << "U+" << std::hex << static_cast<unsigned>(c.character);
}

class Markers : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(Markers, FormatAndControlCharactersAreMarkedOthersStay) {
    const MarkerCase& c = GetParam();
    // (QString::fromUcs4 would take U+FEFF for a byte order mark and drop it.)
    const QString text = QStringLiteral("a") +
                         QStringView(QChar::fromUcs4(c.character)).toString() + QStringLiteral("b");
    const QString shown = DisplayText::visible(text);
    EXPECT_EQ(DisplayText::hasHiddenCharacters(text), c.marked);
    if (!c.marked) {
        EXPECT_EQ(shown, text);
        return;
    }
    const QString hex = QString::number(static_cast<uint>(c.character), 16).toUpper();
    EXPECT_EQ(shown, QStringLiteral("a\u27E8U+") + hex.rightJustified(4, QLatin1Char('0')) +
                         QStringLiteral("\u27E9b"))
        << shown.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, Markers,
    ::testing::Values(
        // C0 controls, DEL and C1, with the printable neighbours.
        MarkerCase{0x01, true}, MarkerCase{0x09, true}, MarkerCase{0x1F, true},
        MarkerCase{0x20, false}, MarkerCase{0x7E, false}, MarkerCase{0x7F, true},
        MarkerCase{0x85, true}, MarkerCase{0x9F, true}, MarkerCase{0xA0, false},
        // The soft hyphen is a format character.
        MarkerCase{0xAC, false}, MarkerCase{0xAD, true}, MarkerCase{0xAE, false},
        // Arabic letter mark.
        MarkerCase{0x061B, false}, MarkerCase{0x061C, true},
        // Zero-width space, joiners and the marks.
        MarkerCase{0x200A, false}, MarkerCase{0x200B, true}, MarkerCase{0x200D, true},
        MarkerCase{0x200E, true}, MarkerCase{0x200F, true}, MarkerCase{0x2010, false},
        // Separators and the embeddings and overrides.
        MarkerCase{0x2027, false}, MarkerCase{0x2028, true}, MarkerCase{0x2029, true},
        MarkerCase{0x202A, true}, MarkerCase{0x202E, true}, MarkerCase{0x202F, false},
        // Word joiner, the isolates and the deprecated format characters.
        MarkerCase{0x205F, false}, MarkerCase{0x2060, true}, MarkerCase{0x2066, true},
        MarkerCase{0x2069, true}, MarkerCase{0x206F, true}, MarkerCase{0x2070, false},
        // Byte order mark, interlinear annotation, tags; letters and emoji stay.
        MarkerCase{0xFEFF, true}, MarkerCase{0xFFF9, true}, MarkerCase{0xE0041, true},
        MarkerCase{0x4E2D, false}, MarkerCase{0x05D0, false}, MarkerCase{0x1F600, false}));

TEST(DisplayText, OverrideCannotReorderTheShownText) {
    const QString spoof = QStringLiteral("abc\u202Egnp.exe");
    EXPECT_EQ(DisplayText::visible(spoof), QStringLiteral("abc\u27E8U+202E\u27E9gnp.exe"));
    EXPECT_EQ(DisplayText::visible(QStringLiteral("\u202E\u202E")),
              QStringLiteral("\u27E8U+202E\u27E9\u27E8U+202E\u27E9"));
    EXPECT_EQ(DisplayText::visible(QString()), QString());
}

TEST(DisplayText, SlotEndsAtItsFirstNulOrItsEnd) {
    char slot[32];
    std::memset(slot, 'x', sizeof slot);
    EXPECT_EQ(DisplayText::fromSlot(slot, sizeof slot), QString(32, QLatin1Char('x')));
    slot[5] = '\0';
    EXPECT_EQ(DisplayText::fromSlot(slot, sizeof slot), QStringLiteral("xxxxx"));
    // Bytes that are not UTF-8 become the replacement character, which is drawn.
    const char broken[32] = "a\xFF"
                            "b";
    EXPECT_EQ(DisplayText::fromSlot(broken, sizeof broken), QStringLiteral("a\uFFFDb"));
}

} // namespace
