// Choosing the caption file: language naming, the resource name, the file lookup with the
// translators' directory, and the capped read.
#include "LanguageChooser.h"
#include "CaptionTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Checks how a language identifier leads to the bytes of a caption file: the identifier is renamed
// in macOS style, mapped to a resource name, looked up as a path and read under a size cap. Most
// cases are tables run by parameterized tests, and NameCase serves both naming tables. The locale
// cases run a separate probe program, so each gets an environment of its own. The path tests
// instead change the captions directory variable in this process, through ScopedEnv, which puts
// the old value back.
struct NameCase {
    const char* in;
    const char* out;
};

// GoogleTest prints a failing parameter through this operator; without it, it would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const NameCase& c) {
    return os << '"' << c.in << "\" -> \"" << c.out << '"';
}

// The comparison itself is exact and covers the whole identifier.
class LanguageResourceName : public ::testing::TestWithParam<NameCase> {};

TEST_P(LanguageResourceName, Maps) {
    EXPECT_EQ(LanguageChooser::resourceNameForLanguage(GetParam().in), QString(GetParam().out));
}

// Only the two exact script names lead to a Chinese file. "zh-Hans-CN" gets English here because
// the region is dropped earlier, by macStyleLanguageName; a trailing blank, an underscore or
// another case also misses.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, LanguageResourceName,
    ::testing::Values(NameCase{"zh-Hans", "XML_ch"}, NameCase{"zh-Hant", "XML_tl"},
                      NameCase{"zh-Hans-CN", "XML_en"}, NameCase{"zh-Hant-TW", "XML_en"},
                      NameCase{"zh", "XML_en"}, NameCase{"zh-CN", "XML_en"},
                      NameCase{"zh-hans", "XML_en"}, NameCase{"zh-Hans ", "XML_en"},
                      NameCase{"zh_Hans", "XML_en"}, NameCase{"fr", "XML_en"},
                      NameCase{"en", "XML_en"}, NameCase{"C", "XML_en"}, NameCase{"", "XML_en"}));

// Linux identifiers named as macOS names them before the comparison.
class LanguageMacStyleName : public ::testing::TestWithParam<NameCase> {};

TEST_P(LanguageMacStyleName, Names) {
    EXPECT_EQ(LanguageChooser::macStyleLanguageName(GetParam().in), QString(GetParam().out));
}

// A script in the identifier outranks the region, so "zh-Hant-CN" is Traditional. Without a script
// the region decides, and "zh" alone is Simplified. Other languages pass through with their
// region.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, LanguageMacStyleName,
    ::testing::Values(NameCase{"zh-CN", "zh-Hans"}, NameCase{"zh-SG", "zh-Hans"},
                      NameCase{"zh", "zh-Hans"}, NameCase{"zh-Hans-CN", "zh-Hans"},
                      NameCase{"zh-Hans", "zh-Hans"}, NameCase{"zh-TW", "zh-Hant"},
                      NameCase{"zh-HK", "zh-Hant"}, NameCase{"zh-MO", "zh-Hant"},
                      NameCase{"zh-Hant", "zh-Hant"}, NameCase{"zh-Hant-TW", "zh-Hant"},
                      NameCase{"zh-Hant-CN", "zh-Hant"}, NameCase{"fr", "fr"},
                      NameCase{"fr-FR", "fr-FR"}, NameCase{"en", "en"}, NameCase{"en-US", "en-US"},
                      NameCase{"ja-JP", "ja-JP"}, NameCase{"C", "C"}, NameCase{"", ""}));

TEST(LanguageFirstPreferred, TakesTheFirstEntryOnly) {
    using LanguageChooser::firstPreferredLanguage;
    // An empty list gives an empty name, which the resource table above maps to XML_en.
    EXPECT_EQ(firstPreferredLanguage(QStringList{}), QString());
    EXPECT_EQ(firstPreferredLanguage({"zh-CN", "zh-Hans-CN", "zh"}), QString("zh-Hans"));
    EXPECT_EQ(firstPreferredLanguage({"zh-TW", "zh-Hant-TW"}), QString("zh-Hant"));
    // The list is not searched for a language that has captions: French comes first, so the
    // Chinese entry behind it has no effect.
    EXPECT_EQ(firstPreferredLanguage({"fr-FR", "zh-CN"}), QString("fr-FR"));
}

struct LocaleCase {
    const char* name;
    QStringList environment; // VAR=value; LANGUAGE, LC_ALL, LC_MESSAGES and LANG are cleared first
    const char* current;     // the language as logged and compared
    const char* resource;
};

std::ostream& operator<<(std::ostream& os, const LocaleCase& c) {
    return os << c.name;
}

// The whole choice as the program makes it, from the process's locale environment.
class LanguageFromLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LanguageFromLocale, ChoosesTheFile) {
    const LocaleCase& c = GetParam();
    // The probe keeps the rest of the environment. Only the locale variables are cleared, so that
    // the settings of the machine running the tests cannot decide a case.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        env.remove(var);
    }
    for (const QString& assignment : c.environment) {
        // Splits at the first '=' only. For "LANG=zh_CN.UTF-8" it is at 4, which gives "LANG" and
        // everything from 5 on; a value could hold another '='.
        const qsizetype eq = assignment.indexOf('=');
        env.insert(assignment.left(eq), assignment.mid(eq + 1));
    }
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(NASSCOUT_LANGUAGE_PROBE, QStringList{});
    // Also false when the probe could not be started, hence the error text.
    ASSERT_TRUE(probe.waitForFinished(20000)) << probe.errorString().toStdString();
    // Must come before the exit code, which means nothing after a crash.
    ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(probe.exitCode(), 0);
    // The newline that ends the output would otherwise add an empty last entry.
    const QStringList lines =
        QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The whole list is compared, so an extra line from the probe fails as well as a wrong one.
    EXPECT_EQ(lines, QStringList({QStringLiteral("current=") + QString::fromUtf8(c.current),
                                  QStringLiteral("resource=") + QString::fromUtf8(c.resource)}));
}

// Two cases set variables against each other: LC_ALL beats LANG, and the first entry of LANGUAGE
// beats LANG. With nothing set the language is "C", just as with LANG=C.
INSTANTIATE_TEST_SUITE_P(
    Environments, LanguageFromLocale,
    ::testing::Values(
        LocaleCase{"zh_CN", {"LANG=zh_CN.UTF-8"}, "zh-Hans", "XML_ch"},
        LocaleCase{"zh_SG", {"LANG=zh_SG.UTF-8"}, "zh-Hans", "XML_ch"},
        LocaleCase{"zh_TW", {"LANG=zh_TW.UTF-8"}, "zh-Hant", "XML_tl"},
        LocaleCase{"zh_HK", {"LANG=zh_HK.UTF-8"}, "zh-Hant", "XML_tl"},
        LocaleCase{
            "LcAllOverLang", {"LANG=en_US.UTF-8", "LC_ALL=zh_TW.UTF-8"}, "zh-Hant", "XML_tl"},
        LocaleCase{
            "LanguageListFirst", {"LANG=en_US.UTF-8", "LANGUAGE=zh_CN:en"}, "zh-Hans", "XML_ch"},
        LocaleCase{"fr", {"LANG=fr_FR.UTF-8"}, "fr-FR", "XML_en"},
        LocaleCase{"en", {"LANG=en_US.UTF-8"}, "en-US", "XML_en"},
        LocaleCase{"C", {"LANG=C"}, "C", "XML_en"}, LocaleCase{"Unset", {}, "C", "XML_en"}),
    [](const ::testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.name); });

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    // The old state is read in the initializers, before the body overwrites it. The name is kept
    // as a pointer and must outlive the object.
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        // Unset and set to an empty value are different states, so m_had decides which one comes
        // back.
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// A short write counts as a failure. The file is closed when f goes out of scope, so a caller can
// read it back at once.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

TEST(LanguageCaptionPath, BuiltInFilesAreCompiledIn) {
    ScopedEnv env(LanguageChooser::kCaptionsDirVariable, "");
    for (const char* name : {"XML_en", "XML_ch", "XML_tl"}) {
        EXPECT_EQ(LanguageChooser::pathForResource(name), QString(":/captions/%1.xml").arg(name));
    }
    // An unknown name or extension gives an empty path and does not fall back to the English file.
    EXPECT_EQ(LanguageChooser::pathForResource("XML_xx"), QString());
    EXPECT_EQ(LanguageChooser::pathForResource("XML_en", "txt"), QString());
}

// One directory holds three situations: XML_ch is a real file and wins, XML_en is absent, and
// XML_tl exists only as a directory. The last two fall back to the compiled-in file, each on its
// own.
TEST(LanguageCaptionPath, TranslatorDirectoryComesFirstFileByFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(WriteFile(dir.filePath("XML_ch.xml"), "<LanguageCFG/>"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("XML_tl.xml")); // a directory is not a caption file
    // Declared after dir, so the variable is restored before the directory is deleted.
    ScopedEnv env(LanguageChooser::kCaptionsDirVariable, dir.path().toUtf8());
    EXPECT_EQ(LanguageChooser::pathForResource("XML_ch"), dir.filePath("XML_ch.xml"));
    EXPECT_EQ(LanguageChooser::pathForResource("XML_en"), QString(":/captions/XML_en.xml"));
    EXPECT_EQ(LanguageChooser::pathForResource("XML_tl"), QString(":/captions/XML_tl.xml"));
}

// A directory that does not exist is no error: the lookup behaves as if the file were absent from
// it.
TEST(LanguageCaptionPath, MissingTranslatorDirectoryFallsBack) {
    ScopedEnv env(LanguageChooser::kCaptionsDirVariable, "/nonexistent/nasscout-captions");
    EXPECT_EQ(LanguageChooser::pathForResource("XML_en"), QString(":/captions/XML_en.xml"));
}

// Runs lookup, read and parse in a row, so that the path found is shown to lead to the
// translator's text.
TEST(LanguageCaptionPath, TranslatorFileIsWhatGetsParsed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(WriteFile(dir.filePath("XML_en.xml"),
                          "<LanguageCFG><NODE><KEY KeyString=\"Log In\" String=\"Sign in\"/>"
                          "</NODE></LanguageCFG>"));
    ScopedEnv env(LanguageChooser::kCaptionsDirVariable, dir.path().toUtf8());
    const std::optional<QByteArray> data =
        LanguageChooser::dataWithContentsOfFile(LanguageChooser::pathForResource("XML_en"));
    ASSERT_TRUE(data.has_value());
    const ParseRun run = RunParse(*data);
    ASSERT_TRUE(run.allDelivered);
    EXPECT_EQ(run.refreshCount, 1);
    // A single entry shows that the translator's file replaces the built-in one: captions it
    // leaves out are not filled in from there.
    ASSERT_EQ(run.entries.size(), 1);
    EXPECT_EQ(run.entries.value("Log In").String, QString("Sign in"));
}

struct ReadCase {
    const char* name;
    qint64 size; // bytes written to the file; -1: no file at that path
    bool readable;
};

std::ostream& operator<<(std::ostream& os, const ReadCase& c) {
    return os << c.name;
}

class LanguageFileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(LanguageFileRead, ReadsWholeFilesUpToTheCap) {
    const ReadCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("XML_en.xml");
    QByteArray bytes;
    // Size 0 still creates a file, which keeps "Empty", readable, apart from "Missing", not
    // readable.
    if (c.size >= 0) {
        bytes = QByteArray(static_cast<qsizetype>(c.size), 'a');
        // The 26-letter cycle does not divide a power of two: 65536 leaves 16, so a 64 KiB chunk
        // lost or read twice in mid-file would shift the letters after it.
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            bytes[i] =
                static_cast<char>('a' + i % 26); // the content must survive, not just the size
        }
        ASSERT_TRUE(WriteFile(path, bytes));
    }
    const std::optional<QByteArray> data = LanguageChooser::dataWithContentsOfFile(path);
    // Stops the test on a mismatch, so the value is only read below when there is one.
    ASSERT_EQ(data.has_value(), c.readable);
    if (c.readable) {
        // Qt treats a null and an empty array as equal, so the comparison below would not tell
        // them apart for the empty file.
        EXPECT_FALSE(data->isNull());
        EXPECT_EQ(*data, bytes);
    }
}

// Taken from the parser, so the sizes below follow when its limit changes.
constexpr qint64 kCap = ParseOperation::kMaxDocumentSize;

// The cap is inclusive: kCap bytes are read, kCap + 1 are refused as a whole and not cut to fit.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LanguageFileRead,
    ::testing::Values(ReadCase{"Missing", -1, false}, ReadCase{"Empty", 0, true},
                      ReadCase{"Small", 300, true}, ReadCase{"ChunkBoundary", 64LL * 1024, true},
                      ReadCase{"CapMinusOne", kCap - 1, true}, ReadCase{"AtCap", kCap, true},
                      ReadCase{"CapPlusOne", kCap + 1, false},
                      ReadCase{"TwiceCap", 2 * kCap, false}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(LanguageFileReadSpecial, NoPathDirectoryAndEndlessFileGiveNothing) {
    EXPECT_FALSE(LanguageChooser::dataWithContentsOfFile(QString()).has_value());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The path exists but is a directory, so existence alone is not enough to give data.
    EXPECT_FALSE(LanguageChooser::dataWithContentsOfFile(dir.path()).has_value());
    // A file that reports no size and never ends: the cap still holds.
    EXPECT_FALSE(LanguageChooser::dataWithContentsOfFile("/dev/zero").has_value());
}

TEST(LanguageFileReadSpecial, CompiledInFilesAreRead) {
    for (const char* path :
         {":/captions/XML_en.xml", ":/captions/XML_ch.xml", ":/captions/XML_tl.xml"}) {
        // The same call reads paths inside the program's resources, so callers need not tell them
        // from files on disk.
        const std::optional<QByteArray> data = LanguageChooser::dataWithContentsOfFile(path);
        ASSERT_TRUE(data.has_value()) << path;
        // The declaration must be the very first bytes, with no blank or byte order mark ahead of
        // it.
        EXPECT_TRUE(data->startsWith("<?xml")) << path;
    }
}

} // namespace
