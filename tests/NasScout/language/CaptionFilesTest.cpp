// The three shipped caption files: each parses to the eight captions the window reads, in a
// font that this machine has and that draws every character of the caption.
#include "CaptionTestSupport.h"
#include "LanguageChooser.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QRawFont>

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

TEST_P(CaptionFiles, ParsesToTheEightCaptionsInAnInstalledFont) {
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
    QStringList expected = kCaptionKeys;
    expected.sort();
    ASSERT_EQ(keys, expected);

    const QStringList families = QFontDatabase::families();
    for (const QString& key : kCaptionKeys) {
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
