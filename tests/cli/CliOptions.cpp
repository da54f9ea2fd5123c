// nasscout-cli's command line: settings from good lines, one clear message for bad ones.
#include "CliOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs the parser on words as a shell would pass them, with the program name put in front. The
// name goes in before the pointers are taken, because inserting into the vector may move its
// strings and leave earlier pointers dangling. The array has no closing null entry, so the parser
// has to go by the count.
CliParseResult Parse(std::vector<std::string> vArgs) {
    vArgs.insert(vArgs.begin(), "nasscout-cli");
    std::vector<const char*> argv;
    for (const std::string& s : vArgs)
        argv.push_back(s.c_str());
    return ParseCliOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(CliOptionsTest, GoodLinesGiveTheirSettings) {
    using A = CliParseResult::Action;
    // One line and the settings expected from it. For Help and Version the settings after the
    // action are not compared and serve as filler.
    struct Case {
        std::vector<std::string> vArgs;
        A action;
        unsigned nTimeout;
        bool bTimeoutGiven, bJson, bWatch, bRaw, bSingle, bVerbose;
        std::string strLogDir;
    };
    // Without --timeout the time is 11 and bTimeoutGiven is false, which tells a default apart
    // from a value the user typed. Both ends of the range are covered: 0 is accepted as a real
    // value and 86400 is the largest. Help and version win over a --json before them, and in "-hV"
    // the first letter decides.
    const Case cases[] = {
        {{}, A::Run, 11, false, false, false, false, false, false, ""},
        {{"--timeout", "3", "--json"}, A::Run, 3, true, true, false, false, false, false, ""},
        {{"--timeout=0"}, A::Run, 0, true, false, false, false, false, false, ""},
        {{"--timeout", "86400"}, A::Run, 86400, true, false, false, false, false, false, ""},
        {{"--watch", "--raw", "--single-interface", "--verbose"},
         A::Run,
         11,
         false,
         false,
         true,
         true,
         true,
         true,
         ""},
        {{"--log", "/tmp/"}, A::Run, 11, false, false, false, false, false, false, "/tmp/"},
        // The library appends the file name directly, so the "/" is added when missing.
        {{"--log=/tmp"}, A::Run, 11, false, false, false, false, false, false, "/tmp/"},
        {{"--help"}, A::Help, 11, false, false, false, false, false, false, ""},
        {{"--json", "--help"}, A::Help, 11, false, false, false, false, false, false, ""},
        {{"--version"}, A::Version, 11, false, false, false, false, false, false, ""},
        {{"-h"}, A::Help, 11, false, false, false, false, false, false, ""},
        {{"-V"}, A::Version, 11, false, false, false, false, false, false, ""},
        {{"--json", "-V"}, A::Version, 11, false, false, false, false, false, false, ""},
        {{"-hV"}, A::Help, 11, false, false, false, false, false, false, ""}, // short ones together
        {{"--"}, A::Run, 11, false, false, false, false, false, false, ""},   // the end of options
    };
    for (const Case& c : cases) {
        std::string strLine;
        for (const std::string& s : c.vArgs)
            strLine += s + " ";
        // Adds the command line to each failure below, since the loop would otherwise not tell
        // which case failed.
        SCOPED_TRACE(strLine);
        const CliParseResult r = Parse(c.vArgs);
        // The rest of the loop relies on the action, so a mismatch ends the test here and prints
        // the parser's own message.
        ASSERT_EQ(r.action, c.action) << r.strError;
        // Help and Version end the run before any search, so their settings are of no interest.
        if (c.action != A::Run)
            continue;
        EXPECT_EQ(r.options.nTimeout, c.nTimeout);
        EXPECT_EQ(r.options.bTimeoutGiven, c.bTimeoutGiven);
        EXPECT_EQ(r.options.bJson, c.bJson);
        EXPECT_EQ(r.options.bWatch, c.bWatch);
        EXPECT_EQ(r.options.bRaw, c.bRaw);
        EXPECT_EQ(r.options.bSingleInterface, c.bSingle);
        EXPECT_EQ(r.options.bVerbose, c.bVerbose);
        EXPECT_EQ(r.options.strLogDir, c.strLogDir);
    }
}

TEST(CliOptionsTest, BadLinesAreUsageErrorsNamingTheOption) {
    struct Case {
        std::vector<std::string> vArgs;
        // Where two options clash, this is the one the message has to name. For --publish without
        // --watch it is the option that is absent, because that is what the user must add.
        std::string strNamed; // must appear in the message
    };
    // The cases fall into groups: unknown or misspelled words, bad or repeated values, pairs that
    // exclude each other, and the way words are split. For --timeout the refused values include a
    // sign, a fraction, an empty string, 86401 as the first number past the limit, and
    // 99999999999, which does not fit into 32 bits. A repeated short switch such as "-hh" is
    // reported under its long name, while the mixed word "-hx" is reported as typed.
    const Case cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--jso"}, "--jso"}, // no guessing of abbreviations
        {{"-j"}, "-j"},
        {{"-v"}, "-v"}, // -V is the version; -v is nothing
        {{"-H"}, "-H"},
        {{"extra"}, "extra"},
        {{"--timeout"}, "--timeout"},
        {{"--timeout", "-1"}, "--timeout"},
        {{"--timeout", "3.5"}, "--timeout"},
        {{"--timeout", "abc"}, "--timeout"},
        {{"--timeout", ""}, "--timeout"},
        {{"--timeout", "86401"}, "--timeout"},
        {{"--timeout", "99999999999"}, "--timeout"},
        {{"--timeout", "1", "--timeout", "2"}, "--timeout"},
        {{"--json=yes"}, "--json"},
        {{"--log", "/nonexistent-nasscout-dir/"}, "--log"},
        {{"--log="}, "--log"},
        {{"--csv", "--watch"}, "--watch"},
        {{"--csv", "--json"}, "--json"},
        {{"--csv", "--raw"}, "--raw"},
        {{"--wake"}, "--wake"},
        {{"--wake", ""}, "--wake"},
        {{"--wake", "nas-1", "--json"}, "--json"},
        {{"--wake", "nas-1", "--csv"}, "--csv"},
        {{"--wake", "nas-1", "--watch"}, "--watch"},
        {{"--wake", "nas-1", "--timeout", "3"}, "--timeout"},
        {{"--wake", "nas-1", "--no-remember"}, "--no-remember"},
        {{"--wake", "a", "--wake", "b"}, "--wake"},
        // --all-storage lists once, as a table or JSON.
        {{"--all-storage", "--watch"}, "--watch"},
        {{"--all-storage", "--csv"}, "--csv"},
        {{"--all-storage", "--from", "mqtt://b/x"}, "--from"},
        {{"--wake", "nas-1", "--all-storage"}, "--all-storage"},
        {{"--all-storage=1"}, "--all-storage"},
        // The broker options: only in the combinations that mean something.
        {{"--publish", "mqtt://b/x"}, "--watch"},
        {{"--watch", "--publish", "mqtt://b/x", "--from", "mqtt://b/x"}, "--from"},
        {{"--watch", "--site", "s"}, "--site"},
        {{"--watch", "--ha-discovery"}, "--ha-discovery"},
        {{"--password-file", "/tmp/p"}, "--password-file"},
        {{"--ca-file", "/tmp/ca"}, "--ca-file"},
        {{"--from", "mqtt://b/x", "--raw"}, "--raw"},
        {{"--from", "mqtt://b/x", "--single-interface"}, "--single-interface"},
        {{"--from", "mqtt://b/x", "--log", "/tmp/"}, "--log"},
        {{"--publish"}, "--publish"},
        {{"--from", "mqtt://b/x", "--csv"}, "--csv"},
        {{"--from", "mqtt://b/x", "--no-remember"}, "--no-remember"},
        {{"--wake", "nas-1", "--from", "mqtt://b/x"}, "--from"},
        {{"--from", "mqtt://b/x", "--diagnose"}, "--diagnose"},
        {{"--from", "mqtt://b/x", "--target", "10.77.3.10"}, "--target"},
        {{"--from", "mqtt://b/x", "--interface", "lan1"}, "--interface"},
        {{"--wake", "nas-1", "--publish", "mqtt://b/x"}, "--publish"},
        {{"--wake", "nas-1", "--interface", "a", "--interface", "b"}, "--interface"}, // one only
        {{"--wake", "nas-1", "--interface", ""}, "--interface"},
        {{"--wake", "nas-1", "--interface", "a/b"}, "--interface"},
        {{"--wake", "nas-1", "--interface", "eth 0"}, "--interface"},
        {{"--wake", "nas-1", "--interface", "abcdefghijklmnop"}, "--interface"}, // 16
        {{"--wake", "nas-1", "--interface", ".."}, "--interface"},
        // How words are read: an option is never taken as another's value, words after "--"
        // are not options, a switch takes no value, short switches only stand together.
        {{"--timeout", "--json"}, "--timeout"},
        {{"--wake", "-h"}, "--wake"},
        {{"--", "--json"}, "--json"},
        {{"-"}, "-"},
        {{"--no-remember=1"}, "--no-remember"},
        {{"--bogus=1"}, "--bogus=1"},
        {{"-hh"}, "--help"},
        {{"-hx"}, "-hx"},
        {{"-h=1"}, "-h=1"},
        {{"--=x"}, "--=x"},
        {{"--unexpected=x"}, "--unexpected"}, // the reader's own name for stray words
        {{"--Timeout", "3"}, "--Timeout"},
    };
    for (const Case& c : cases) {
        std::string strLine;
        for (const std::string& s : c.vArgs)
            strLine += s + " ";
        SCOPED_TRACE(strLine);
        const CliParseResult r = Parse(c.vArgs);
        // Asserted, because the message means something just for a usage error.
        ASSERT_EQ(r.action, CliParseResult::Action::UsageError);
        // Looks for the name anywhere in the message, so the wording may change as long as the
        // option is still named.
        EXPECT_NE(r.strError.find(c.strNamed), std::string::npos) << r.strError;
        // The message must be a single line without a line end of its own.
        EXPECT_EQ(r.strError.find('\n'), std::string::npos) << r.strError;
    }
}

TEST(CliOptionsTest, AllStorageGoesWithOneListing) {
    // The other options may stand before or after --all-storage, so the check for clashes cannot
    // depend on their order. JSON, raw output, a time, an interface and --diagnose all go with it,
    // unlike --watch and --csv, which are refused above.
    const std::vector<std::vector<std::string>> lines = {
        {"--all-storage"},
        {"--all-storage", "--json", "--timeout", "3"},
        {"--raw", "--all-storage", "--interface", "lan1", "--no-remember"},
        {"--diagnose", "--all-storage", "--json"},
    };
    for (const auto& vArgs : lines) {
        const CliParseResult r = Parse(vArgs);
        ASSERT_EQ(r.action, CliParseResult::Action::Run) << r.strError;
        EXPECT_TRUE(r.options.bAllStorage);
    }
    // The setting stays off when the option is absent, so an ordinary listing is not widened by
    // accident.
    EXPECT_FALSE(Parse({"--json"}).options.bAllStorage);
}

TEST(CliOptionsTest, ExportWakeAndRememberOptions) {
    // Both strings are empty when their option is absent; an empty --wake is itself refused, so
    // the empty string can stand for "not given".
    struct Case {
        std::vector<std::string> vArgs;
        bool bCsv, bNoRemember;
        std::string strWake, strInterface;
    };
    // --wake takes a name or a MAC address and keeps it as typed, here after a blank and after
    // "=". The colons in the MAC are part of the value. An interface name may have 15 characters,
    // one fewer than the 16 refused above, and may contain a colon, as in "eth0:1".
    const Case cases[] = {
        {{"--csv"}, true, false, "", ""},
        {{"--csv", "--timeout", "3", "--no-remember"}, true, true, "", ""},
        {{"--no-remember", "--json"}, false, true, "", ""},
        {{"--wake", "nas-1"}, false, false, "nas-1", ""},
        {{"--wake=02:00:00:00:00:01", "--interface", "lan1"},
         false,
         false,
         "02:00:00:00:00:01",
         "lan1"},
        {{"--wake", "nas-1", "--interface", "abcdefghijklmno"}, // 15: the longest name
         false,
         false,
         "nas-1",
         "abcdefghijklmno"},
        {{"--wake", "nas-1", "--interface", "eth0:1"}, false, false, "nas-1", "eth0:1"},
        {{"--wake", "nas-1", "--verbose"}, false, false, "nas-1", ""},
    };
    for (const Case& c : cases) {
        std::string strLine;
        for (const std::string& s : c.vArgs)
            strLine += s + " ";
        SCOPED_TRACE(strLine);
        const CliParseResult r = Parse(c.vArgs);
        ASSERT_EQ(r.action, CliParseResult::Action::Run) << r.strError;
        EXPECT_EQ(r.options.bCsv, c.bCsv);
        EXPECT_EQ(r.options.bNoRemember, c.bNoRemember);
        EXPECT_EQ(r.options.strWake, c.strWake);
        // With --wake the interface arrives in strInterface, a single value; the searches tested
        // further down collect theirs in vInterfaces.
        EXPECT_EQ(r.options.strInterface, c.strInterface);
    }
}

TEST(CliOptionsTest, BrokerOptionsGiveTheirSettings) {
    // --site, --ha-discovery and --password-file are good here because --publish is present. The
    // same options without a broker are among the refused lines above.
    const CliParseResult publish = Parse({"--watch", "--publish", "mqtt://b/x", "--site", "office",
                                          "--ha-discovery", "--password-file", "/tmp/p"});
    ASSERT_EQ(publish.action, CliParseResult::Action::Run) << publish.strError;
    EXPECT_EQ(publish.options.strPublishUrl, "mqtt://b/x");
    EXPECT_EQ(publish.options.strSite, "office");
    EXPECT_TRUE(publish.options.bHaDiscovery);
    // The path is taken over without the file having to exist, so parsing does not depend on what
    // is in /tmp.
    EXPECT_EQ(publish.options.strPasswordFile, "/tmp/p");
    // Publishing and reading from a broker exclude each other, so the second URL has to stay
    // empty.
    EXPECT_TRUE(publish.options.strFromUrl.empty());

    // Reading from a broker works without --watch, and a time may be given with it. The mqtts URL
    // is paired with --ca-file, and its scheme is kept in the stored URL.
    const CliParseResult from =
        Parse({"--from", "mqtts://b/x", "--json", "--ca-file", "/tmp/ca", "--timeout", "3"});
    ASSERT_EQ(from.action, CliParseResult::Action::Run) << from.strError;
    EXPECT_EQ(from.options.strFromUrl, "mqtts://b/x");
    EXPECT_EQ(from.options.strCaFile, "/tmp/ca");
    EXPECT_FALSE(from.options.bWatch);
}

TEST(CliOptionsTest, TargetsInterfacesAndDiagnose) {
    // Good and bad lines share one table. A filled strError marks a bad line, and its lists are
    // then not compared.
    struct Case {
        std::vector<std::string> vArgs;
        std::vector<std::string> vTargets, vInterfaces;
        bool bDiagnose;
        std::string strError; // "" for a good line; else in the message
    };
    // --target and --interface may be repeated, and their values keep the order of the line,
    // whether given after a blank or after "=". The name of 16 characters is refused and the one
    // of 15 is kept. "..", a slash and a blank are refused as well, so not every short text counts
    // as an interface name.
    const Case cases[] = {
        {{"--target", "10.77.3.10"}, {"10.77.3.10"}, {}, false, ""},
        // Targets are kept as given; they are expanded (and a name looked up) before the search.
        {{"--target", "10.77.3.0/24", "--target=nas.local", "--target", "10.77.3.10"},
         {"10.77.3.0/24", "nas.local", "10.77.3.10"},
         {},
         false,
         ""},
        {{"--interface", "lan1", "--interface", "wlp2s0"}, {}, {"lan1", "wlp2s0"}, false, ""},
        {{"--diagnose", "--json", "--timeout", "3", "--target", "10.77.3.10", "--interface",
          "lan1"},
         {"10.77.3.10"},
         {"lan1"},
         true,
         ""},
        {{"--diagnose", "--single-interface"}, {}, {}, true, ""},
        {{"--target"}, {}, {}, false, "--target"},
        {{"--interface"}, {}, {}, false, "--interface"},
        {{"--interface", ""}, {}, {}, false, "--interface"},
        {{"--interface", "a-name-of-16-chr"}, {}, {}, false, "--interface"},
        {{"--interface", "a-name-of-15-ch"}, {}, {"a-name-of-15-ch"}, false, ""},
        {{"--interface", "lan 1"}, {}, {}, false, "--interface"},
        {{"--interface", "a/lan1"}, {}, {}, false, "--interface"},
        {{"--interface", ".."}, {}, {}, false, "--interface"},
        {{"--diagnose", "--watch"}, {}, {}, false, "--watch"},
        {{"--raw", "--diagnose"}, {}, {}, false, "--raw"},
        {{"--csv", "--diagnose"}, {}, {}, false, "--csv"},
        {{"--wake", "nas-1", "--target", "10.77.3.10"}, {}, {}, false, "--target"},
        {{"--wake", "nas-1", "--diagnose"}, {}, {}, false, "--diagnose"},
        {{"--interface", "eth0:1"}, {}, {"eth0:1"}, false, ""}, // an address label
        {{"--diagnose=yes"}, {}, {}, false, "--diagnose"},
    };
    for (const Case& c : cases) {
        std::string strLine;
        for (const std::string& s : c.vArgs)
            strLine += s + " ";
        SCOPED_TRACE(strLine);
        const CliParseResult r = Parse(c.vArgs);
        // A bad line is finished here: the action, the named option and the single line of text
        // are checked, and the settings are skipped.
        if (!c.strError.empty()) {
            ASSERT_EQ(r.action, CliParseResult::Action::UsageError);
            EXPECT_NE(r.strError.find(c.strError), std::string::npos) << r.strError;
            EXPECT_EQ(r.strError.find('\n'), std::string::npos) << r.strError;
            continue;
        }
        ASSERT_EQ(r.action, CliParseResult::Action::Run) << r.strError;
        // Compares order as well as content, so a parser that sorted or removed duplicates would
        // be noticed.
        EXPECT_EQ(r.options.vTargets, c.vTargets);
        EXPECT_EQ(r.options.vInterfaces, c.vInterfaces);
        EXPECT_EQ(r.options.bDiagnose, c.bDiagnose);
    }
}

// A file of targets in a directory of the test's own; removed at the end.
class TargetFileTest : public testing::Test {
protected:
    // mkdtemp writes the directory's real name over the six X characters, so the template must be
    // a writable array and not a string literal. The member is set after the call, when the name
    // is final.
    void SetUp() override {
        char strTemplate[] = "/tmp/nasscout-targets-XXXXXX";
        ASSERT_NE(mkdtemp(strTemplate), nullptr);
        m_strDir = strTemplate;
    }
    // Removes the directory with everything in it, so a test may write as many files as it needs
    // without cleaning up.
    void TearDown() override { std::filesystem::remove_all(m_strDir); }
    // The stream is a temporary that is destroyed at the end of its statement, which flushes and
    // closes the file. The path is therefore returned with the text already on disk, ready to be
    // passed to the parser. A second call with the same name replaces the text.
    std::string Write(const std::string& strName, const std::string& strText) {
        const std::string strPath = m_strDir + "/" + strName;
        std::ofstream(strPath) << strText;
        return strPath;
    }
    std::string m_strDir;
};

TEST_F(TargetFileTest, ThreeLinesAreThreeTargets) {
    // The text has a line that is all comment, an empty line, leading blanks and a comment after a
    // target. What remains is three targets, and they must equal the same three given by --target,
    // in the same order.
    const std::string strFile =
        Write("three", "# the lab\n10.77.3.10\n\n  nas.local   # by name\n10.77.4.0/30\n");
    const CliParseResult fromFile = Parse({"--target-file", strFile});
    const CliParseResult given = Parse({"--target", "10.77.3.10", "--target", "nas.local",
                                        "--target", "10.77.4.0/30"});
    ASSERT_EQ(fromFile.action, CliParseResult::Action::Run) << fromFile.strError;
    EXPECT_EQ(fromFile.options.vTargets, given.options.vTargets);
    // Beside --target, after its targets; an empty file adds none.
    const CliParseResult both = Parse({"--target-file=" + strFile, "--target", "10.77.5.5",
                                       "--target-file", Write("empty", "# none yet\n")});
    ASSERT_EQ(both.action, CliParseResult::Action::Run) << both.strError;
    EXPECT_EQ(both.options.vTargets, (std::vector<std::string>{"10.77.5.5", "10.77.3.10",
                                                                "nas.local", "10.77.4.0/30"}));

    // strSaid is part of the message. It is more than the option's name for files that can be
    // opened badly or hold bad text, since the user needs to know what to mend in them.
    struct Bad {
        std::vector<std::string> vArgs;
        const char* strSaid;
    };
    const std::vector<Bad> bad = {
        {{"--target-file", m_strDir + "/missing"}, "cannot read it"},
        {{"--target-file", m_strDir}, "cannot read it"},
        {{"--target-file", Write("two", "10.77.3.10\n10.77.3.11 10.77.3.12\n")},
         "line 2 holds more than one target ('10.77.3.12')"},
        {{"--target-file"}, "--target-file"},
        {{"--from", "mqtt://b/x", "--target-file", strFile}, "--target-file"},
        {{"--wake", "nas-1", "--target-file", strFile}, "--target-file"},
    };
    for (const Bad& b : bad) {
        // The last word of the line is enough to tell most of these cases apart, and it is the
        // path where the file itself is at fault.
        SCOPED_TRACE(b.vArgs.back());
        const CliParseResult r = Parse(b.vArgs);
        ASSERT_EQ(r.action, CliParseResult::Action::UsageError);
        EXPECT_NE(r.strError.find(b.strSaid), std::string::npos) << r.strError;
    }
}

TEST(CliOptionsTest, SortTakesItsThreeKeysForOneList) {
    for (const char* strKey : {"ip", "host", "vendor"}) {
        // Each of the three keys is tried with each of the three options, nine lines in all, so
        // sorting is not bound to one output form.
        for (const char* strFormat : {"--json", "--csv", "--verbose"}) {
            const CliParseResult r = Parse({"--sort", strKey, strFormat});
            ASSERT_EQ(r.action, CliParseResult::Action::Run) << r.strError;
            EXPECT_EQ(r.options.strSort, strKey);
        }
    }
    // An empty key means that no order was asked for.
    EXPECT_EQ(Parse({}).options.strSort, "");
    // The key must be written exactly: "IP" is refused although "ip" is good. Repeating the option
    // is an error even with two valid keys. The other lines pair it with modes that do not take a
    // sort key: watching, diagnosing, raw output, a broker and waking.
    for (const std::vector<std::string>& vArgs :
         std::vector<std::vector<std::string>>{{"--sort", "name"},
                                               {"--sort", "IP"},
                                               {"--sort"},
                                               {"--sort", "ip", "--sort", "host"},
                                               {"--sort", "ip", "--watch"},
                                               {"--sort", "ip", "--diagnose"},
                                               {"--sort", "ip", "--raw"},
                                               {"--sort", "ip", "--from", "mqtt://b/x"},
                                               {"--wake", "nas-1", "--sort", "ip"}}) {
        const CliParseResult r = Parse(vArgs);
        EXPECT_EQ(r.action, CliParseResult::Action::UsageError) << vArgs[1];
        // Here the message must name --sort even where the other option is just as much a part of
        // the clash.
        EXPECT_NE(r.strError.find("--sort"), std::string::npos) << r.strError;
    }
}

// Compares the usage text with a fixed list, so an option added to the parser has to be added here
// by hand to be covered. The list also holds words that are not options, such as the environment
// variable NASSCOUT_REMEMBERED_FILE.
TEST(CliOptionsTest, UsageNamesEveryOption) {
    const std::string strUsage = CliUsage();
    for (const char* strOption : {"--timeout",
                                  "--json",
                                  "--watch",
                                  "--raw",
                                  "--single-interface",
                                  "--log",
                                  "--verbose",
                                  "--help",
                                  "--version",
                                  "--csv",
                                  "--no-remember",
                                  "--wake",
                                  "--interface",
                                  "NASSCOUT_REMEMBERED_FILE",
                                  "apostrophe",
                                  "--target",
                                  "--target-file",
                                  "--sort",
                                  "Search time",
                                  "143",
                                  "--diagnose",
                                  "--publish",
                                  "--site",
                                  "--ha-discovery",
                                  "--from",
                                  "--password-file",
                                  "--ca-file"})
        EXPECT_NE(strUsage.find(strOption), std::string::npos) << strOption;
    // What a sweep may do is stated where the option is.
    for (const char* strWords :
         {"200 addresses per second", "never leaves the block", "/22", "130"})
        EXPECT_NE(strUsage.find(strWords), std::string::npos) << strWords;
}

TEST(CliOptionsTest, UsageListsShortAndLongFormsAndFitsEightyColumns) {
    const std::string strUsage = CliUsage();
    // The leading line end and two blanks pin the entry to the start of its own line, and the
    // blank after it makes sure the name ends there. A mention of --help inside a sentence would
    // not satisfy this.
    EXPECT_NE(strUsage.find("\n  -h, --help "), std::string::npos) << strUsage;
    EXPECT_NE(strUsage.find("\n  -V, --version "), std::string::npos) << strUsage;
    EXPECT_NE(strUsage.find("\n  --timeout SECONDS "), std::string::npos) << strUsage;
    // Goes through the text line by line. Each turn cuts out the part up to the next line end and
    // continues one past it, so the loop ends exactly when the last line end is also the last
    // character.
    std::size_t nStart = 0;
    while (nStart < strUsage.size()) {
        const std::size_t nEnd = strUsage.find('\n', nStart);
        // Without this stop a missing final line end would leave nEnd at npos, and nEnd + 1 would
        // wrap to 0 and start the loop over without end.
        ASSERT_NE(nEnd, std::string::npos) << "the usage ends with a line end";
        const std::string strLine = strUsage.substr(nStart, nEnd - nStart);
        // The size counts bytes, which equals columns as long as the usage text is plain ASCII.
        EXPECT_LE(strLine.size(), 80u) << strLine;
        // Empty lines are allowed between sections, and they have to be tested first because
        // back() must not be called on an empty string.
        EXPECT_TRUE(strLine.empty() || strLine.back() != ' ') << "trailing blank: " << strLine;
        nStart = nEnd + 1;
    }
}

} // namespace
