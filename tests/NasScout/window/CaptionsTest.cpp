// Captions: the language file's text first, then the window's English, then the key; and the
// placeholders filled in one pass.
#include "Captions.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Checks where Captions::text takes a caption from and how Captions::fill puts values into it. The
// lookup is a lambda handed to the constructor, so no caption file or parse is needed. The table
// further down calls fill directly, one pattern per row.
TEST(Captions, FileTextThenEnglishThenKey) {
    const Captions withFile([](const QString& key) -> std::optional<FontNode> {
        if (key != QLatin1String("Status Found"))
            return std::nullopt;
        // The other fields stay absent; the text is all that matters here.
        FontNode entry;
        entry.String = QStringLiteral("找到 %1 台设备");
        return entry;
    });
    EXPECT_EQ(withFile.text(QStringLiteral("Status Found"), {QStringLiteral("3")}),
              QStringLiteral("找到 3 台设备"));
    EXPECT_EQ(withFile.text(QStringLiteral("Status None Found")),
              QStringLiteral("No storage device answered"));
    EXPECT_EQ(withFile.text(QStringLiteral("No Such Key")), QStringLiteral("No Such Key"));
    // An entry without a text counts as none.
    const Captions noText([](const QString&) { return std::optional<FontNode>(FontNode{}); });
    EXPECT_EQ(noText.text(QStringLiteral("Status One Found")), QStringLiteral("1 device found"));
    // A Captions built without a lookup goes straight to the English.
    EXPECT_EQ(Captions().text(QStringLiteral("Status One Found")),
              QStringLiteral("1 device found"));
}

// values[0] belongs to %1, values[1] to %2. The patterns and results are read as UTF-8.
struct FillCase {
    const char* pattern;
    QStringList values;
    const char* filled;
};

// Named by its pattern, so that the test's name is the same in every build.
void PrintTo(const FillCase& c, std::ostream* os) {
    *os << '"' << c.pattern << '"';
}

class Fill : public ::testing::TestWithParam<FillCase> {};

TEST_P(Fill, PlaceholdersAreReplacedOnce) {
    const FillCase& c = GetParam();
    // One pass matters when a value looks like a placeholder: "%1 %2" with "%2" and "b" gives "%2
    // b", whereas chained QString::arg calls would give "b b".
    EXPECT_EQ(Captions::fill(QString::fromUtf8(c.pattern), c.values), QString::fromUtf8(c.filled));
}

INSTANTIATE_TEST_SUITE_P(Patterns, Fill,
                         ::testing::Values(FillCase{"%1 and %2", {"a", "b"}, "a and b"},
                                           FillCase{"%2 before %1", {"a", "b"}, "b before a"},
                                           FillCase{"%1, again %1", {"x"}, "x, again x"},
                                           // A value's own placeholder stays as it is.
                                           FillCase{"%1 %2", {"%2", "b"}, "%2 b"},
                                           // Missing values, %0, a lone % and 100% stay.
                                           FillCase{"%1 %3", {"a"}, "a %3"},
                                           FillCase{"%0 100% %", {"a"}, "%0 100% %"},
                                           FillCase{"no placeholder", {"a"}, "no placeholder"},
                                           FillCase{"", {}, ""}));

} // namespace
