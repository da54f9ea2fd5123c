// The three shipped caption files: each parses to the eight captions the window reads and the
// captions of the window's added parts, in a font that this machine has and that draws every
// character of the caption.
#include "CaptionTestSupport.h"
#include "Captions.h"
#include "LanguageChooser.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QRawFont>
#include <QRegularExpression>

// Under LeakSanitizer: fontconfig keeps caches that it never frees; they are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

// The font database needs a GUI application; the offscreen platform needs no display.
void EnsureGuiApplication() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "caption_files_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

const QStringList kCaptionKeys = {"Log In", "Refresh", "My storage", "Device List",
                                  "List1",  "List2",   "List3",      "Search Time"};

QStringList AddedKeys() {
    QStringList keys;
    for (const AddedCaption& caption : addedCaptions())
        keys << QString::fromUtf8(caption.key);
    return keys;
}

// Every key a shipped file must hold.
QStringList AllKeys() {
    return kCaptionKeys + AddedKeys();
}

struct FileCase {
    const char* language; // as compared by the chooser
    const char* resource;
    bool chinese; // captions written in Han characters
};

std::ostream& operator<<(std::ostream& os, const FileCase& c) {
    return os << c.resource;
}

class CaptionFiles : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override { EnsureGuiApplication(); }
};

bool HasHan(const QString& s) {
    for (QChar ch : s) {
        if (ch.script() == QChar::Script_Han) {
            return true;
        }
    }
    return false;
}

TEST_P(CaptionFiles, ParsesToEveryCaptionInAnInstalledFont) {
    const FileCase& c = GetParam();
    qunsetenv(LanguageChooser::kCaptionsDirVariable);
    const QString name = LanguageChooser::resourceNameForLanguage(c.language);
    ASSERT_EQ(name, QString(c.resource));
    const QString path = LanguageChooser::pathForResource(name, "xml");
    ASSERT_EQ(path, QString(":/captions/%1.xml").arg(c.resource));
    const std::optional<QByteArray> data = LanguageChooser::dataWithContentsOfFile(path);
    ASSERT_TRUE(data.has_value());

    const ParseRun run = RunParse(*data);
    ASSERT_TRUE(run.allDelivered);
    EXPECT_EQ(run.refreshCount, 1);
    EXPECT_TRUE(run.errors.empty());
    QStringList keys = run.entries.keys();
    keys.sort();
    QStringList expected = AllKeys();
    expected.sort();
    ASSERT_EQ(expected.removeDuplicates(), 0) << "an added caption reuses a key";
    ASSERT_EQ(keys, expected);

    const QStringList families = QFontDatabase::families();
    for (const QString& key : AllKeys()) {
        SCOPED_TRACE(key.toStdString());
        const FontNode& e = run.entries[key];
        ASSERT_TRUE(e.String.has_value());
        EXPECT_FALSE(e.String->trimmed().isEmpty());
        EXPECT_EQ(HasHan(*e.String), c.chinese) << e.String->toStdString();
        ASSERT_TRUE(e.Font.has_value());
        EXPECT_TRUE(families.contains(*e.Font)) << "font not installed: " << e.Font->toStdString();
        ASSERT_TRUE(e.FontSize.has_value());
        bool ok = false;
        const double size = e.FontSize->toDouble(&ok);
        EXPECT_TRUE(ok && size >= 8 && size <= 32) << e.FontSize->toStdString();

        QFont font(*e.Font);
        font.setPointSizeF(ok ? size : 13);
        const QRawFont raw = QRawFont::fromFont(font);
        ASSERT_TRUE(raw.isValid());
        EXPECT_EQ(raw.familyName(), *e.Font) << "the platform substituted another font";
        for (QChar ch : *e.String) {
            EXPECT_TRUE(raw.supportsCharacter(ch))
                << "no glyph for U+" << std::hex << ch.unicode() << " in " << e.Font->toStdString();
        }
    }
}

// The English file says what the window says without a file, so that a missing or short
// caption file changes nothing for an English reader; the translations keep every placeholder.
TEST_P(CaptionFiles, AddedCaptionsMatchTheWindowsOwnTexts) {
    const FileCase& c = GetParam();
    const std::optional<QByteArray> data =
        LanguageChooser::dataWithContentsOfFile(QString(":/captions/%1.xml").arg(c.resource));
    ASSERT_TRUE(data.has_value());
    const ParseRun run = RunParse(*data);
    ASSERT_TRUE(run.allDelivered);
    const QRegularExpression placeholder(QStringLiteral("%[1-9]"));
    for (const AddedCaption& caption : addedCaptions()) {
        SCOPED_TRACE(caption.key);
        const FontNode& entry = run.entries[QString::fromUtf8(caption.key)];
        ASSERT_TRUE(entry.String.has_value());
        const QString english = QString::fromUtf8(caption.english);
        if (!c.chinese) {
            EXPECT_EQ(*entry.String, english);
        }
        QStringList want, got;
        for (const QRegularExpressionMatch& m : placeholder.globalMatch(english))
            want << m.captured();
        for (const QRegularExpressionMatch& m : placeholder.globalMatch(*entry.String))
            got << m.captured();
        want.sort();
        got.sort();
        want.removeDuplicates();
        got.removeDuplicates();
        EXPECT_EQ(got, want) << entry.String->toStdString();
        // A mnemonic in the English text has one in the translation too.
        EXPECT_EQ(english.contains('&'), entry.String->contains('&'))
            << entry.String->toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, CaptionFiles,
                         ::testing::Values(FileCase{"en", "XML_en", false},
                                           FileCase{"zh-Hans", "XML_ch", true},
                                           FileCase{"zh-Hant", "XML_tl", true}),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                             return std::string(info.param.resource);
                         });

TEST(CaptionFilesText, SimplifiedAndTraditionalDiffer) {
    EnsureGuiApplication();
    const ParseRun ch = RunParse(*LanguageChooser::dataWithContentsOfFile(":/captions/XML_ch.xml"));
    const ParseRun tl = RunParse(*LanguageChooser::dataWithContentsOfFile(":/captions/XML_tl.xml"));
    ASSERT_TRUE(ch.allDelivered && tl.allDelivered);
    int same = 0;
    for (const QString& key : kCaptionKeys) {
        same += ch.entries[key].String == tl.entries[key].String ? 1 : 0;
    }
    // The two scripts write every caption differently.
    EXPECT_EQ(same, 0);
}

} // namespace
