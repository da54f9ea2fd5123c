// The caption reader: documents in, dictionary and notifications out, with the parse on a pool
// thread and the notifications on the main thread's event loop.
#include "CaptionTestSupport.h"

#include <QElapsedTimer>
#include <QThreadPool>

#include <expat.h>

#include <atomic>
#include <cstring>

namespace {

// An entry; nullptr marks an absent field.
FontNode Entry(const char* key, const char* string, const char* font = nullptr,
               const char* color = nullptr, const char* size = nullptr,
               const char* offset = nullptr) {
    // Keeps absent and empty apart: nullptr gives nullopt, while "" gives a present, empty string.
    // The reader's table has a case that depends on this difference.
    auto field = [](const char* s) -> std::optional<QString> {
        if (s == nullptr) {
            return std::nullopt;
        }
        return QString::fromUtf8(s);
    };
    // Filled by position, so the arguments must follow the order of FontNode's members: key,
    // string, font, colour, size, offset.
    return FontNode{field(key),   field(string), field(font),
                    field(color), field(size),   field(offset)};
}

// Feeds both EightCaptions and EightCaptionEntries, so the document and the expected entries
// cannot drift apart. The keys go into the XML unescaped and must stay free of &, < and quotes.
const char* const kCaptionKeys[] = {"Log In",  "List1",      "List2",       "List3",
                                    "Refresh", "My storage", "Device List", "Search Time"};

QByteArray EightCaptions() {
    QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LanguageCFG>\n";
    for (const char* key : kCaptionKeys) {
        // The text is the key plus "!", so a reader that mixed up KeyString and String would be
        // noticed.
        doc += QByteArray("  <NODE><KEY KeyString=\"") + key + "\" String=\"" + key +
               "!\" Font=\"DejaVu Sans\" Color=\"#000000\" Size=\"13\" Offset=\"0\"/></NODE>\n";
    }
    doc += "</LanguageCFG>\n";
    return doc;
}

// A long stretch after the root's end that the parser still has to read when it posts the
// refresh: an observer that runs at once then meets a parse that has not returned yet.
QByteArray TrailingComments() {
    QByteArray tail;
    const QByteArray line = "<!-- " + QByteArray(90, 'x') + " -->\n";
    // Each line is 5 + 90 + 5 = 100 bytes, so the tail comes to 20,000,000 bytes. A much shorter
    // one could be read before the main thread gets to the refresh.
    for (int i = 0; i < 200000; ++i) {
        tail += line;
    }
    return tail;
}

QHash<QString, FontNode> EightCaptionEntries() {
    QHash<QString, FontNode> all;
    for (const char* key : kCaptionKeys) {
        // A named local, because the pointer from constData() must stay valid until Entry has
        // copied the text into a QString.
        const QByteArray caption = QByteArray(key) + "!";
        all.insert(QString::fromUtf8(key),
                   Entry(key, caption.constData(), "DejaVu Sans", "#000000", "13", "0"));
    }
    return all;
}

// Ten levels of ten references each: 10^10 characters if expanded without a limit.
QByteArray EntityBomb() {
    QByteArray doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE LanguageCFG [\n<!ENTITY e0 \"ha\">\n";
    // Each level refers ten times to the one below: e1 stands for 10 copies of e0, e2 for 100, and
    // so on up to e10.
    for (int level = 1; level <= 10; ++level) {
        doc += "<!ENTITY e" + QByteArray::number(level) + " \"";
        for (int i = 0; i < 10; ++i) {
            doc += "&e" + QByteArray::number(level - 1) + ";";
        }
        doc += "\">\n";
    }
    // The reference sits in an attribute value, which Expat expands before it reports the start
    // tag. The parse therefore stops before this KEY is seen, and the case expects no entry and no
    // log line.
    doc += "]>\n<LanguageCFG><NODE><KEY KeyString=\"k\" String=\"&e10;\"/></NODE></LanguageCFG>\n";
    return doc;
}

// One row of the table, filled by position. The last two members have defaults, so most rows leave
// them out.
struct ReaderCase {
    const char* name;
    QByteArray document;
    // The hash key is the name an entry is stored under, which can differ from the KeyString
    // inside the entry.
    QHash<QString, FontNode> expected;
    int refreshes;
    int errors;
    // Counts KEY elements read, not entries stored: a KEY without a KeyString, or one outside a
    // NODE, still logs its line.
    int keyLines;      // "KEY1=KEY" log lines
    // Left at 0, as in the two rows with a cut document, it means that any error code passes
    // except 0 and XML_ERROR_ABORTED.
    int errorCode = 0; // when errors == 1 and this is set: the expected Expat code
    // The refresh must reach its observer while the parse is still running (the document has
    // a long tail after the root), with every entry already stored.
    bool refreshDuringParse = false;
};

// GoogleTest uses this when it prints a parameter; without it a failure would show the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& os, const ReaderCase& c) {
    return os << c.name;
}

// Element names match exactly, and a NODE leaves one entry under the KeyString of its last KEY. A
// KEY between NODEs rewrites the entry stored last but does not move it. In the row with keys a,
// z, b, b, the KEY for z turns the entry under "a" into KeyString z, String Z and no Font, and the
// last KEY gives the entry under "b" the text B2 and size 7: four log lines, two entries.
std::vector<ReaderCase> ReaderCases() {
    // Refreshes follow the end of an element named LanguageCFG, wherever it stands; errors follow
    // from the parser. A cut document gives an error without a refresh, and junk after the root
    // gives both. Entries stored before the error stay.
    return {
        {"EightCaptionsEightEntriesOneRefresh", EightCaptions() + TrailingComments(),
         EightCaptionEntries(), 1, 0, 8, 0, true},
        {"DuplicateKeyStringKeepsTheLater",
         "<LanguageCFG><NODE><KEY KeyString=\"Refresh\" String=\"first\"/></NODE>"
         "<NODE><KEY KeyString=\"Refresh\" String=\"second\"/></NODE></LanguageCFG>",
         {{"Refresh", Entry("Refresh", "second")}},
         1,
         0,
         2},
        {"MissingAttributeIsAbsentEmptyAttributeIsEmpty",
         "<LanguageCFG><NODE><KEY KeyString=\"a\" String=\"A\" Color=\"red\" Size=\"12\" "
         "Offset=\"1\"/></NODE><NODE><KEY KeyString=\"b\" String=\"\" Font=\"\"/></NODE>"
         "</LanguageCFG>",
         {{"a", Entry("a", "A", nullptr, "red", "12", "1")}, {"b", Entry("b", "", "")}},
         1,
         0,
         2},
        {"SecondKeyInNodeReplacesAllSixFields",
         "<LanguageCFG><NODE><KEY KeyString=\"a\" String=\"one\" Font=\"F\" Color=\"c\" "
         "Size=\"9\" Offset=\"2\"/><KEY KeyString=\"a\" String=\"two\"/></NODE></LanguageCFG>",
         {{"a", Entry("a", "two")}},
         1,
         0,
         2},
        {"SecondKeyInNodeDecidesTheKey",
         "<LanguageCFG><NODE><KEY KeyString=\"old\" String=\"x\"/><KEY KeyString=\"new\" "
         "String=\"y\"/></NODE></LanguageCFG>",
         {{"new", Entry("new", "y")}},
         1,
         0,
         2},
        {"KeyBeforeFirstNodeStoresNothing",
         "<LanguageCFG><KEY KeyString=\"stray\" String=\"S\" Font=\"F\"/>"
         "<NODE><KEY KeyString=\"a\" String=\"A\"/></NODE></LanguageCFG>",
         {{"a", Entry("a", "A")}},
         1,
         0,
         2},
        {"KeyBetweenNodesChangesTheStoredEntryUnderItsOldKey",
         "<LanguageCFG><NODE><KEY KeyString=\"a\" String=\"A\" Font=\"F\"/></NODE>"
         "<KEY KeyString=\"z\" String=\"Z\"/>"
         "<NODE><KEY KeyString=\"b\" String=\"B\"/></NODE>"
         "<KEY KeyString=\"b\" String=\"B2\" Size=\"7\"/></LanguageCFG>",
         {{"a", Entry("z", "Z")}, {"b", Entry("b", "B2", nullptr, nullptr, "7")}},
         1,
         0,
         4},
        {"NamesDifferingInCaseAreIgnored",
         "<languagecfg><node><Key KeyString=\"a\" String=\"A\"/></node>"
         "<NODE><KEY KeyString=\"b\" String=\"B\"/></NODE></languagecfg>",
         {{"b", Entry("b", "B")}},
         0,
         0,
         1},
        {"LowerCaseNodeAndKeyInsideTheRootStoreNothing",
         "<LanguageCFG><node><KEY KeyString=\"a\" String=\"A\"/></node>"
         "<NODE><Key KeyString=\"b\" String=\"B\"/></NODE></LanguageCFG>",
         {},
         1,
         0,
         1},
        {"PrefixedNamesAreOtherNames",
         "<LanguageCFG xmlns:x=\"urn:x\"><x:NODE><KEY KeyString=\"a\"/></x:NODE>"
         "<NODE><x:KEY KeyString=\"b\"/><KEY KeyString=\"c\" x:String=\"no\"/></NODE>"
         "</LanguageCFG>",
         {{"c", Entry("c", nullptr)}},
         1,
         0,
         2},
        {"PrefixedRootGivesNoRefresh",
         "<x:LanguageCFG xmlns:x=\"urn:x\"><NODE><KEY KeyString=\"a\"/></NODE></x:LanguageCFG>",
         {{"a", Entry("a", nullptr)}},
         0,
         0,
         1},
        {"NestingPlaysNoPart",
         "<Root><Group><NODE><Wrap><KEY KeyString=\"a\" String=\"A\"/></Wrap></NODE></Group>"
         "<LanguageCFG/></Root>",
         {{"a", Entry("a", "A")}},
         1,
         0,
         1},
        {"NodeWithoutKeyStringIsDroppedAndTheParseGoesOn",
         "<LanguageCFG><NODE><KEY KeyString=\"a\" String=\"A\"/></NODE>"
         "<NODE><KEY String=\"nokey\"/></NODE><NODE></NODE>"
         "<NODE><KEY KeyString=\"c\" String=\"C\"/></NODE></LanguageCFG>",
         {{"a", Entry("a", "A")}, {"c", Entry("c", "C")}},
         1,
         0,
         3},
        {"CutInsideATagKeepsEarlierEntries",
         "<LanguageCFG><NODE><KEY KeyString=\"a\" String=\"A\"/></NODE>"
         "<NODE><KEY KeyString=\"b\" String=\"B\"/></NODE><NODE><KEY KeyStr",
         {{"a", Entry("a", "A")}, {"b", Entry("b", "B")}},
         0,
         1,
         2},
        {"CutBetweenTagsKeepsEarlierEntries",
         "<LanguageCFG><NODE><KEY KeyString=\"a\" String=\"A\"/></NODE>\n",
         {{"a", Entry("a", "A")}},
         0,
         1,
         1},
        {"ErrorAfterTheRootComesAfterItsRefresh",
         "<LanguageCFG><NODE><KEY KeyString=\"a\" String=\"A\"/></NODE></LanguageCFG><junk/>",
         {{"a", Entry("a", "A")}},
         1,
         1,
         1,
         XML_ERROR_JUNK_AFTER_DOC_ELEMENT},
        {"EmptyDocumentIsAnError", "", {}, 0, 1, 0, XML_ERROR_NO_ELEMENTS},
        {"TextCommentsAndReferencesAreHandledByTheParser",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- captions -->\n<LanguageCFG>text"
         "<NODE>more<![CDATA[<NODE>]]><KEY Offset=\"0\" KeyString=\"a&amp;b\" "
         "String=\"&#x4E2D;\xE6\x96\x87 &lt;x&gt;\" Extra=\"ignored\"/><?pi x?></NODE>"
         "</LanguageCFG>",
         {{"a&b", Entry("a&b", "\xE4\xB8\xAD\xE6\x96\x87 <x>", nullptr, nullptr, nullptr, "0")}},
         1,
         0,
         1},
        {"EntityAmplificationIsStopped",
         EntityBomb(),
         {},
         0,
         1,
         0,
         XML_ERROR_AMPLIFICATION_LIMIT_BREACH},
    };
}

// Adds nothing to the base class; it gives the parameterised suite its name and parameter type.
class CaptionReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(CaptionReader, DocumentGivesEntriesAndNotifications) {
    const ReaderCase& c = GetParam();
    ParseRun run = RunParse(c.document);
    // On a loaded machine the main thread may come to the refresh only after the parse has
    // returned, which shows nothing about the order: parse again, a few times at most.
    for (int attempt = 1; c.refreshDuringParse && run.finishedAtRefresh && attempt < 5; ++attempt) {
        // With attempts 1 to 4 after the first run, a document is parsed five times at most. If
        // the last run still has finishedAtRefresh set, the check further down fails.
        run = RunParse(c.document);
    }
    // Both flags are asserted before any count is read, since the counts of an unfinished run
    // would say nothing about the document.
    ASSERT_TRUE(run.finished) << "parse did not return in time";
    ASSERT_TRUE(run.allDelivered) << "notifications were not delivered in time";

    // Equal sizes, together with every expected key being found below, rule out extra entries as
    // well as missing ones.
    EXPECT_EQ(run.entries.size(), c.expected.size());
    for (auto it = c.expected.constBegin(); it != c.expected.constEnd(); ++it) {
        // Asserted first because value() returns a default-constructed entry for a missing key,
        // which would make the next failure misleading.
        ASSERT_TRUE(run.entries.contains(it.key())) << "missing " << it.key().toStdString();
        EXPECT_EQ(run.entries.value(it.key()), it.value()) << "entry " << it.key().toStdString();
    }
    EXPECT_EQ(run.refreshCount, c.refreshes);
    if (c.refreshes > 0) {
        // The final size can serve here because no row with a refresh stores an entry after the
        // LanguageCFG that causes it.
        EXPECT_EQ(run.entriesAtRefresh, static_cast<int>(c.expected.size()))
            << "refresh came before the last entry was stored";
    }
    if (c.refreshDuringParse) {
        // Otherwise the count above would hold even for entries stored only at the very end.
        EXPECT_FALSE(run.finishedAtRefresh) << "the refresh arrived after the parse had returned";
    }
    // Stops the test on a wrong count, so errors[0] exists whenever the block below reads it.
    ASSERT_EQ(static_cast<int>(run.errors.size()), c.errors);
    if (c.errors > 0) {
        EXPECT_NE(run.errors[0].code, 0);
        // Expat gives this code when a handler stops the parser. The error has to be the one found
        // in the document, not a sign of the reader stopping itself.
        EXPECT_NE(run.errors[0].code, XML_ERROR_ABORTED);
        EXPECT_FALSE(run.errors[0].description.isEmpty());
        if (c.errorCode != 0) {
            EXPECT_EQ(run.errors[0].code, c.errorCode) << run.errors[0].description.toStdString();
        }
    }
    EXPECT_EQ(run.log.count(QStringLiteral("KEY1=KEY")), c.keyLines);
    // The same number as the line above, now over the whole log: nothing besides the KEY lines may
    // be logged.
    EXPECT_EQ(run.log.size(), c.keyLines) << run.log.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Documents, CaptionReader, ::testing::ValuesIn(ReaderCases()),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) {
                             // The row's name becomes the end of the test's name, so it must be
                             // unique and made of letters, digits and underscores, as GoogleTest
                             // requires.
                             return std::string(info.param.name);
                         });

TEST(CaptionReaderData, ParsesItsOwnCopyOfTheBytes) {
    // Bytes the operation does not own: overwriting them after construction must not reach
    // the parse.
    static char buffer[] = "<LanguageCFG><NODE><KEY KeyString=\"a\" String=\"kept\"/></NODE>"
                           "</LanguageCFG>";
    // fromRawData refers to buffer without copying it. An ordinary QByteArray copy would still
    // share those bytes, so the operation needs a deep copy to pass.
    const QByteArray raw = QByteArray::fromRawData(buffer, static_cast<int>(std::strlen(buffer)));
    ParseOperation op(raw);
    // Overwrites everything but the terminator. A parse that still read buffer would meet a run of
    // x instead of XML, giving an error and no refresh.
    std::memset(buffer, 'x', std::strlen(buffer));
    const ParseRun run = RunParse(op);
    ASSERT_TRUE(run.allDelivered);
    EXPECT_EQ(run.refreshCount, 1);
    // Asserted because the next line dereferences the optional.
    ASSERT_TRUE(op.lookup("a").has_value());
    EXPECT_EQ(op.lookup("a")->String, QString("kept"));
}

TEST(CaptionReaderData, LookupBeforeTheParseAndOfAMissingKeyFindsNothing) {
    EnsureCoreApplication();
    ParseOperation op(EightCaptions());
    EXPECT_FALSE(op.lookup("Log In").has_value());
    EXPECT_EQ(op.count(), 0);
    // Runs the same operation that was queried above; its entries remain available for lookup
    // after the parse.
    const ParseRun run = RunParse(op);
    ASSERT_TRUE(run.allDelivered);
    EXPECT_TRUE(op.lookup("Log In").has_value());
    // Keys are compared with case: "Log In" is stored, "log in" is not found.
    EXPECT_FALSE(op.lookup("log in").has_value());
    EXPECT_FALSE(op.lookup("Nope").has_value());
    EXPECT_TRUE(op.isFinished());
}

// Every field of an entry carries the same number, and each change rewrites all of them, so a
// lookup that meets a write halfway sees two different numbers.
TEST(CaptionReaderData, LookupsRacingTheParseSeeWholeEntriesOnly) {
    EnsureCoreApplication();
    LogCapture quiet;
    QByteArray doc = "<LanguageCFG>";
    auto key = [](int i) {
        const QByteArray n = QByteArray::number(i);
        return "<KEY KeyString=\"k\" String=\"" + n + "\" Font=\"" + n + "\" Color=\"" + n +
               "\" Size=\"" + n + "\" Offset=\"" + n + "\"/>";
    };
    // Two KEY elements per node make 200,000 writes to the same entry, enough for the lookups
    // below to run into many of them.
    constexpr int kNodes = 100000;
    for (int i = 0; i < kNodes; ++i) {
        // A stored entry replaced by the next NODE, then changed in place by a KEY between
        // NODEs: both kinds of write meet the lookups.
        doc += "<NODE>" + key(2 * i) + "</NODE>" + key(2 * i + 1);
    }
    doc += "</LanguageCFG>";

    ParseOperation op(doc);
    // Declared after op, so it is destroyed first. A QThreadPool waits for its threads on
    // destruction, which keeps op alive until its run has ended, even if an assertion leaves the
    // test early.
    QThreadPool pool;
    // op lives on the stack, so the pool must not delete it after the run: this needs autoDelete
    // to be off.
    pool.start(&op);
    QElapsedTimer clock;
    clock.start();
    long hits = 0;
    long torn = 0;
    // The time limit keeps a parse that never finishes from hanging the test; waitForDone below
    // then reports it.
    while (!op.isFinished() && clock.elapsed() < 60000) {
        const std::optional<FontNode> e = op.lookup("k");
        // Before the first NODE is stored there is nothing to find. Such misses are not hits, so
        // they cannot satisfy the check on hits.
        if (!e) {
            continue;
        }
        ++hits;
        // Each KEY of this document has a String, so the optional is dereferenced unchecked. The
        // reference points into e, which lives until the end of this pass.
        const QString& n = *e->String;
        // Comparing an optional with a QString treats an absent field as different, so a
        // half-cleared entry counts as torn too.
        if (e->KeyString != QString("k") || e->Font != n || e->FontColor != n || e->FontSize != n ||
            e->FontOffset != n) {
            ++torn;
        }
    }
    ASSERT_TRUE(pool.waitForDone(60000));
    EXPECT_EQ(torn, 0);
    // Without a hit, a torn count of 0 would prove nothing.
    EXPECT_GT(hits, 0) << "the parse ended before any lookup met it";
    ASSERT_TRUE(op.lookup("k").has_value());
    // The last write is the KEY after the last NODE: i = 99999 gives 2 * 99999 + 1 = 199999, which
    // is 2 * kNodes - 1.
    EXPECT_EQ(op.lookup("k")->String, QString::number(2 * kNodes - 1));
    // Runs the queued refresh now, so that it is not left for a later test's drain.
    ASSERT_TRUE(DrainNotifications());
}

} // namespace
