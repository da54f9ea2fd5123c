// SsdpParserTest.cpp - the SSDP-style grammar: fixture datagrams against the records they must
// give, then tables for the SERVER token shapes, the cut lengths, the NTS value and the bounds
// of the text.
#include "SsdpParser.h"
#include "SearchDeviceMulticastThread.h"
#include "SearchProtocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using DiscoveryParser::ParseSsdpMessage;

namespace {

const char* const kSender = "192.0.2.30";

std::string Slot(const char (&slot)[32]) {
    return std::string(slot, strnlen(slot, 32));
}

// Every byte after a slot's text is zero: the record's slot invariant.
bool SlotPadded(const char (&slot)[32]) {
    const std::size_t n = strnlen(slot, 32);
    return n < 32 && std::all_of(slot + n, slot + 32, [](char c) { return c == '\0'; });
}

struct Parsed {
    bool accepted;
    deviceinfo record;
};

Parsed Parse(const std::string& text, const char* sender = kSender) {
    Parsed p{};
    p.accepted = ParseSsdpMessage(text.data(), text.size(), sender, p.record);
    return p;
}

// A well-formed answer, with the SERVER header and the other headers replaceable.
std::string
Answer(const std::string& server = "SERVER: ZEPH/4.2.1, UPnP/1.0, Kolda/nas-01/K200/1.3.7",
       const std::string& location = "LOCATION: http://192.168.1.20:5000/d.xml",
       const std::string& usn = "USN: uuid:0011::urn:x") {
    return "HTTP/1.1 200 OK\r\n" + location + "\r\n" + server + "\r\nST: urn:x\r\n" + usn +
           "\r\n\r\n";
}

std::string Notify(const std::string& nts) {
    return "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\n" + nts +
           "\r\nSERVER: ZEPH/4.2.1, UPnP/1.0, Kolda/nas-01/K200/1.3.7\r\n"
           "USN: uuid:0011::upnp:rootdevice\r\n\r\n";
}

// --- Fixture pairs: NAME.msg is the datagram, NAME.fields the record it must give. ---

std::string FixtureDir() {
    return NASSCOUT_SSDP_FIXTURES;
}

std::vector<std::string> FixtureNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            const std::string ext = ".msg";
            if (name.size() > ext.size() &&
                name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
                names.push_back(name.substr(0, name.size() - ext.size()));
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> FixtureNames() {
    return FixtureNamesIn(FixtureDir());
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string Unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char c = value[++i];
        out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

std::map<std::string, std::string> ReadFields(const std::string& path) {
    std::map<std::string, std::string> fields;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = Unescape(line.substr(eq + 1));
    }
    return fields;
}

class SsdpFixture : public ::testing::TestWithParam<std::string> {};

using Parser = bool (*)(const char*, std::size_t, const char*, deviceinfo&);

// Runs the fixture pair at base through parse and checks the record (or the drop) it gives.
void ExpectFixtureRecord(const std::string& base, Parser parse) {
    const std::string datagram = ReadFile(base + ".msg");
    std::map<std::string, std::string> want = ReadFields(base + ".fields");
    ASSERT_FALSE(datagram.empty()) << base << ".msg";
    ASSERT_TRUE(want.count("result")) << base << ".fields";

    // The worker's receive buffer: the datagram, then zero bytes.
    std::vector<char> buffer(SearchProtocol::kReceiveBufferSize, '\0');
    ASSERT_LE(datagram.size(), SearchProtocol::kReceiveLimit);
    std::copy(datagram.begin(), datagram.end(), buffer.begin());

    deviceinfo record;
    std::memset(record.id, 'Q', sizeof record.id); // must survive a drop
    const bool accepted = parse(buffer.data(), datagram.size(), want["sender"].c_str(), record);

    if (want["result"] == "Drop") {
        EXPECT_FALSE(accepted);
        EXPECT_EQ(std::string(record.id, 32), std::string(32, 'Q'));
        return;
    }
    ASSERT_EQ(want["result"], "Record");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(Slot(record.id), want["id"]);
    EXPECT_EQ(Slot(record.ip), want["ip"]);
    EXPECT_EQ(Slot(record.host), want["host"]);
    EXPECT_EQ(Slot(record.product), want["product"]);
    EXPECT_EQ(Slot(record.firmware), want["firmware"]);
    EXPECT_EQ(Slot(record.os_version), want["os_version"]);
    EXPECT_EQ(Slot(record.factory), want["factory"]);
    EXPECT_EQ(std::to_string(record.type), want["type"]);
    EXPECT_EQ(std::to_string(record.lifetime), want["lifetime"]);
}

TEST_P(SsdpFixture, GivesItsRecord) {
    ExpectFixtureRecord(FixtureDir() + "/" + GetParam(), &ParseSsdpMessage);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, SsdpFixture, ::testing::ValuesIn(FixtureNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(SsdpFixtures, AreThere) {
    EXPECT_GE(FixtureNames().size(), 1u) << FixtureDir();
}

// --- Variants: the spellings of other SSDP stacks, read as HTTP reads header lines (the
// workers' reading). variants/NAME-answer and NAME-notify hold one variant as an answer and as
// an announcement; make-fixtures.py writes them. ---

std::string VariantDir() {
    return FixtureDir() + "/variants";
}

class SsdpVariant : public ::testing::TestWithParam<std::string> {};

TEST_P(SsdpVariant, GivesItsRecord) {
    ExpectFixtureRecord(VariantDir() + "/" + GetParam(), &DiscoveryParser::ParseSsdpHttpMessage);
}

INSTANTIATE_TEST_SUITE_P(Variants, SsdpVariant, ::testing::ValuesIn(FixtureNamesIn(VariantDir())),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(SsdpVariants, AreThere) {
    EXPECT_GE(FixtureNamesIn(VariantDir()).size(), 60u) << VariantDir();
}

// The messages of the specified shape give the same record under both readings: every fixture
// the specified grammar accepts, and every one it drops for a reason that still holds.
TEST(SsdpVariants, SpecifiedMessagesReadAlike) {
    for (const char* name : {"answer-full",
                             "answer-no-location",
                             "answer-server-more-slashes",
                             "answer-server-one-comma",
                             "answer-server-without-zeph-slash",
                             "answer-no-usn",
                             "answer-usn-no-uuid",
                             "answer-usn-no-double-colon",
                             "answer-leading-blank",
                             "answer-no-marker",
                             "answer-nul-before-marker",
                             "answer-nul-before-server",
                             "notify-alive",
                             "notify-byebye",
                             "notify-nts-blanks-tabs",
                             "notify-nts-no-blank",
                             "notify-nts-other",
                             "notify-no-rootdevice",
                             "notify-no-nts",
                             "own-msearch"}) {
        SCOPED_TRACE(name);
        ExpectFixtureRecord(FixtureDir() + "/" + std::string(name),
                            &DiscoveryParser::ParseSsdpHttpMessage);
    }
}

// Why a variant is dropped: a message of ours that fails the grammar is malformed (the
// diagnostics count it so); one without the marker is not a device of ours.
TEST(SsdpVariants, DropsAreMalformedOrNotOurs) {
    using DiscoveryParser::SsdpResult;
    const struct {
        const char* name;
        SsdpResult result;
    } cases[] = {
        {"status-404-answer", SsdpResult::Malformed},
        {"status-404-notify", SsdpResult::Malformed},
        {"blank-line-first-answer", SsdpResult::Malformed},
        {"lower-start-line-notify", SsdpResult::Malformed},
        {"usn-no-uuid-answer", SsdpResult::Malformed},
        {"usn-after-blank-line-notify", SsdpResult::Malformed},
        {"standard-byebye-foreign-server-notify", SsdpResult::NotDevice},
        {"standard-alive-no-marker-notify", SsdpResult::NotDevice},
        {"standard-byebye-notify", SsdpResult::Record},
        {"upper-answer", SsdpResult::Record},
    };
    for (const auto& c : cases) {
        const std::string datagram = ReadFile(VariantDir() + "/" + c.name + ".msg");
        ASSERT_FALSE(datagram.empty()) << c.name;
        deviceinfo record;
        EXPECT_EQ(DiscoveryParser::ClassifySsdpHttpMessage(datagram.data(), datagram.size(),
                                                           kSender, record),
                  c.result)
            << c.name;
    }
}

// Only a canonical dotted IPv4 text is an address.
TEST(SsdpVariants, DottedIPv4IsCanonical) {
    struct Case {
        const char* text;
        bool address;
    };
    const Case cases[] = {{"10.77.0.5", true},
                          {"0.0.0.0", true},
                          {"255.255.255.255", true},
                          {"256.1.1.1", false},
                          {"1.2.3", false},
                          {"1.2.3.4.5", false},
                          {"01.2.3.4", false},
                          {"1.2.3.04", false},
                          {"1.2.3.4 ", false},
                          {" 1.2.3.4", false},
                          {"1..3.4", false},
                          {"1.2.3.", false},
                          {"1234.1.1.1", false},
                          {"a.b.c.d", false},
                          {"", false},
                          {"10.232.0.116/desc.xml\r\nSERVER", false},
                          {"pe17-LOCATIONhostname.local", false}};
    for (const Case& c : cases)
        EXPECT_EQ(DiscoveryParser::IsDottedIPv4(c.text, std::strlen(c.text)), c.address)
            << '"' << c.text << '"';
}

// A sender that is not a dotted address never becomes ip: the message is dropped.
TEST(SsdpVariants, SenderMustBeAnAddress) {
    const std::string text = "HTTP/1.1 200 OK\r\nX: ZEPH\r\nUSN: uuid:1::x\r\n\r\n";
    deviceinfo record;
    EXPECT_TRUE(
        DiscoveryParser::ParseSsdpHttpMessage(text.data(), text.size(), "10.0.0.1", record));
    EXPECT_EQ(Slot(record.ip), "10.0.0.1");
    for (const char* sender : {"", "host.local", "10.0.0.1:80", "10.0.0.01"})
        EXPECT_FALSE(
            DiscoveryParser::ParseSsdpHttpMessage(text.data(), text.size(), sender, record))
            << sender;
    EXPECT_FALSE(DiscoveryParser::ParseSsdpHttpMessage(text.data(), text.size(), nullptr, record));
}

// The first header of a name counts; a folded value is joined by one blank and cut to its slot
// like any other value; reading never passes the given length.
TEST(SsdpVariants, HeaderEdges) {
    deviceinfo record;
    const std::string twice = "HTTP/1.1 200 OK\r\nusn: uuid:first::x\r\nUSN: uuid:second::x\r\n"
                              "SERVER: ZEPH/1, U, K/h/p\r\n\r\n";
    ASSERT_TRUE(DiscoveryParser::ParseSsdpHttpMessage(twice.data(), twice.size(), kSender, record));
    EXPECT_EQ(Slot(record.id), "first");

    const std::string folded = "HTTP/1.1 200 OK\nSERVER: ZEPH/1,\n\tU,\n  K/h/p/" +
                               std::string(40, 'w') + "  \nUSN: uuid:1::x\n";
    ASSERT_TRUE(
        DiscoveryParser::ParseSsdpHttpMessage(folded.data(), folded.size(), kSender, record));
    EXPECT_EQ(Slot(record.factory), "K");
    EXPECT_EQ(Slot(record.product), "p");
    EXPECT_EQ(Slot(record.firmware), std::string(31, 'w'));

    const std::string text = twice;
    std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    for (std::size_t cut = 0; cut <= text.size(); ++cut)
        DiscoveryParser::ParseSsdpHttpMessage(exact.get() + (text.size() - cut), cut, kSender,
                                              record);
}

// --- SERVER product token shapes: 0, 1, 2, 3, more "/" and the surroundings of the token. ---

struct ServerCase {
    const char* name;
    std::string server;
    const char* factory;
    const char* host;
    const char* product;
    const char* firmware;
    const char* os;
};

void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

class SsdpServerToken : public ::testing::TestWithParam<ServerCase> {};

TEST_P(SsdpServerToken, SplitsIntoSlots) {
    const ServerCase& c = GetParam();
    const Parsed p = Parse(Answer(c.server));
    ASSERT_TRUE(p.accepted) << c.server;
    EXPECT_EQ(Slot(p.record.factory), c.factory);
    EXPECT_EQ(Slot(p.record.host), c.host);
    EXPECT_EQ(Slot(p.record.product), c.product);
    EXPECT_EQ(Slot(p.record.firmware), c.firmware);
    EXPECT_EQ(Slot(p.record.os_version), c.os);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SsdpServerToken,
    ::testing::Values(
        ServerCase{"NoSlash", "SERVER: ZEPH/4.2, UPnP/1.0, Kolda", "", "", "", "", "4.2"},
        ServerCase{"OneSlash", "SERVER: ZEPH/4.2, UPnP/1.0, Kolda/nas-01", "Kolda", "", "", "",
                   "4.2"},
        ServerCase{"TwoSlashes", "SERVER: ZEPH/4.2, UPnP/1.0, Kolda/nas-01/K200", "Kolda", "nas-01",
                   "K200", "", "4.2"},
        ServerCase{"ThreeSlashes", "SERVER: ZEPH/4.2, UPnP/1.0, Kolda/nas-01/K200/1.3", "Kolda",
                   "nas-01", "K200", "1.3", "4.2"},
        ServerCase{"MoreSlashes", "SERVER: ZEPH/4.2, UPnP/1.0, Kolda/nas-01/K200/1.3/b/7", "Kolda",
                   "nas-01", "K200", "1.3/b/7", "4.2"},
        ServerCase{"EmptyParts", "SERVER: ZEPH/4.2, UPnP/1.0, ///", "", "", "", "", "4.2"},
        ServerCase{"TrailingSlash", "SERVER: ZEPH/4.2, UPnP/1.0, Kolda/nas-01/K200/", "Kolda",
                   "nas-01", "K200", "", "4.2"},
        // Only the first comma ends os_version; one character after the second is skipped.
        ServerCase{"NoBlankAfterComma", "SERVER: ZEPH/4.2, UPnP/1.0,Kolda/nas-01/K200", "olda",
                   "nas-01", "K200", "", "4.2"},
        ServerCase{"EmptyOs", "SERVER: ZEPH/, UPnP/1.0, Kolda/nas-01/K200", "Kolda", "nas-01",
                   "K200", "", ""},
        // The token is what lies after the second comma; a third comma is part of it.
        ServerCase{"ThreeItems", "SERVER: ZEPH/4.2, UPnP/1.0, X/1, Kolda/nas-01/K200", "X",
                   "1, Kolda", "nas-01", "K200", "4.2"},
        // ZEPH/ is searched from the header on, not at its start.
        ServerCase{"MarkerLaterInHeader", "SERVER: Linux ZEPH/5.0, UPnP/1.0, Kolda/n/P", "Kolda",
                   "n", "P", "", "5.0"},
        // One comma in the header: the second is searched to the end of the text and found in
        // no later header, so only os_version is filled.
        ServerCase{"OneComma", "SERVER: ZEPH/4.2, Kolda/nas-01/K200", "", "", "", "", "4.2"},
        ServerCase{"NoComma", "SERVER: ZEPH/4.2 Kolda/nas-01/K200", "", "", "", "", ""},
        // A "SERVER:" without "ZEPH/" leaves all five empty (the marker is still in the text).
        ServerCase{"NoMarkerSlash", "SERVER: ZEPH 4.2, UPnP/1.0, Kolda/nas-01/K200", "", "", "", "",
                   ""}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

// The comma search runs past the end of the header: a comma in a later header is taken.
TEST(SsdpServerToken, SecondCommaInLaterHeaderIsTaken) {
    const std::string text = "HTTP/1.1 200 OK\r\nSERVER: ZEPH/4.2, K/h/p\r\nX: a, b/c/d\r\n"
                             "USN: uuid:1::x\r\n\r\n";
    const Parsed p = Parse(text);
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(Slot(p.record.os_version), "4.2");
    EXPECT_EQ(Slot(p.record.factory), "b");
    EXPECT_EQ(Slot(p.record.host), "c");
    EXPECT_EQ(Slot(p.record.product), "d");
}

// A second comma that is the last character of the text ends the SERVER step; the message
// itself stays good.
TEST(SsdpServerToken, SecondCommaAtEndOfText) {
    const std::string text = "HTTP/1.1 200 OK\r\nUSN: uuid:1::x\r\nSERVER: ZEPH/4.2, UPnP,";
    const Parsed p = Parse(text);
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(Slot(p.record.os_version), "4.2");
    EXPECT_EQ(Slot(p.record.factory), "");
}

// No CR after the token: the SERVER step ends with os_version only.
TEST(SsdpServerToken, NoCarriageReturnAfterToken) {
    const std::string text = "HTTP/1.1 200 OK\nUSN: uuid:1::x\nSERVER: ZEPH/4.2, UPnP, K/h/p\n";
    const Parsed p = Parse(text);
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(Slot(p.record.os_version), "4.2");
    EXPECT_EQ(Slot(p.record.factory), "");
    EXPECT_EQ(Slot(p.record.host), "");
}

// --- Cut lengths: every slot value at 31 characters, the product token at 63. ---

struct CutCase {
    const char* name;
    std::size_t length;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class SsdpSlotCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(SsdpSlotCut, EveryValueKeepsAtMost31) {
    const std::size_t n = GetParam().length;
    const std::string value(n, 'v');
    const std::string kept = value.substr(0, std::min<std::size_t>(n, 31));

    const Parsed id = Parse(
        Answer("SERVER: ZEPH/1, U, a/b/c", "LOCATION: http://h:1", "USN: uuid:" + value + "::x"));
    ASSERT_TRUE(id.accepted);
    EXPECT_EQ(Slot(id.record.id), kept);
    EXPECT_TRUE(SlotPadded(id.record.id));

    const Parsed ip =
        Parse(Answer("SERVER: ZEPH/1, U, a/b/c", "LOCATION: http://" + value + ":80"));
    ASSERT_TRUE(ip.accepted);
    EXPECT_EQ(Slot(ip.record.ip), kept);

    const Parsed sender = Parse("HTTP/1.1 200 OK\r\nX: ZEPH\r\nUSN: uuid:1::x\r\n", value.c_str());
    ASSERT_TRUE(sender.accepted);
    EXPECT_EQ(Slot(sender.record.ip), kept);

    const Parsed os = Parse(Answer("SERVER: ZEPH/" + value + ", U, a/b/c"));
    ASSERT_TRUE(os.accepted);
    EXPECT_EQ(Slot(os.record.os_version), kept);

    // Each part of a short token is cut on its own.
    for (int part = 0; part < 4; ++part) {
        std::string parts[4] = {"f", "h", "p", "w"};
        parts[part] = value;
        const Parsed t = Parse(Answer("SERVER: ZEPH/1, U, " + parts[0] + "/" + parts[1] + "/" +
                                      parts[2] + "/" + parts[3]));
        ASSERT_TRUE(t.accepted);
        const std::string got[4] = {Slot(t.record.factory), Slot(t.record.host),
                                    Slot(t.record.product), Slot(t.record.firmware)};
        // The token itself is cut to 63 first, which these short tokens never reach.
        if (n + 6 <= 63) {
            EXPECT_EQ(got[part], kept) << "part " << part;
        }
        EXPECT_TRUE(SlotPadded(t.record.factory) && SlotPadded(t.record.host) &&
                    SlotPadded(t.record.product) && SlotPadded(t.record.firmware));
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, SsdpSlotCut,
                         ::testing::Values(CutCase{"Empty", 0}, CutCase{"L30", 30},
                                           CutCase{"L31", 31}, CutCase{"L32", 32},
                                           CutCase{"L200", 200}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                             return std::string(info.param.name);
                         });

struct TokenCase {
    const char* name;
    std::string token;
    std::string factory;
    std::string host;
    std::string product;
    std::string firmware;
};

void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << c.name;
}

class SsdpTokenCut : public ::testing::TestWithParam<TokenCase> {};

// The token is cut to 63 before it is split, so the parts come from the cut text.
TEST_P(SsdpTokenCut, SplitsTheCutToken) {
    const TokenCase& c = GetParam();
    const Parsed p = Parse(Answer("SERVER: ZEPH/1, U, " + c.token));
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(Slot(p.record.factory), c.factory);
    EXPECT_EQ(Slot(p.record.host), c.host);
    EXPECT_EQ(Slot(p.record.product), c.product);
    EXPECT_EQ(Slot(p.record.firmware), c.firmware);
}

const std::string k20(20, 'a');
const std::string k19(19, 'b');

INSTANTIATE_TEST_SUITE_P(
    Lengths, SsdpTokenCut,
    ::testing::Values(
        // 20 + 1 + 20 + 1 + 19 + 1 + 1 = 63: the last "/" and its firmware stay.
        TokenCase{"T63", k20 + "/" + k20 + "/" + k19 + "/w", k20, k20, k19, "w"},
        // 62 characters and a "/" at 63: the slash is the last kept character.
        TokenCase{"T63Slash", k20 + "/" + k20 + "/" + k19 + "c/", k20, k20, k19 + "c", ""},
        // The third "/" sits at position 64: cut away, so the remainder goes to product.
        TokenCase{"T64", k20 + "/" + k20 + "/" + k19 + "cd/w", k20, k20, k19 + "cd", ""},
        // 42 characters up to the second "/", then the remainder: 63 in all keeps it whole,
        // 64 loses its last character.
        TokenCase{"T63Remainder", k20 + "/" + k20 + "/" + std::string(21, 'p'), k20, k20,
                  std::string(21, 'p'), ""},
        TokenCase{"T64Remainder", k20 + "/" + k20 + "/" + std::string(22, 'p'), k20, k20,
                  std::string(21, 'p'), ""},
        // The second "/" beyond 63: only factory survives.
        TokenCase{"SecondSlashCut", k20 + "/" + std::string(50, 'h') + "/p", k20, "", "", ""},
        // A long firmware remainder is cut to 31 after the token cut.
        TokenCase{"LongFirmware", "f/h/p/" + std::string(80, 'w'), "f", "h", "p",
                  std::string(31, 'w')}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

// --- The NTS value of an announcement. ---

struct NtsCase {
    const char* name;
    std::string nts;
    bool accepted;
    int type;
};

void PrintTo(const NtsCase& c, std::ostream* os) {
    *os << c.name;
}

class SsdpNtsValue : public ::testing::TestWithParam<NtsCase> {};

TEST_P(SsdpNtsValue, GivesKind) {
    const NtsCase& c = GetParam();
    const Parsed p = Parse(Notify(c.nts));
    ASSERT_EQ(p.accepted, c.accepted) << c.nts;
    if (c.accepted) {
        EXPECT_EQ(p.record.type, c.type);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SsdpNtsValue,
    ::testing::Values(NtsCase{"Alive", "NTS: ssdp:alive", true, 2},
                      NtsCase{"Byebye", "NTS: ssdp:byebye", true, 4},
                      NtsCase{"NoBlank", "NTS:ssdp:alive", true, 2},
                      NtsCase{"BlanksAndTabs", "NTS: \t\t  \tssdp:byebye", true, 4},
                      NtsCase{"OnlyTab", "NTS:\tssdp:alive", true, 2},
                      // CR and LF are not skipped.
                      NtsCase{"CrFirst", "NTS:\rssdp:alive", true, 0},
                      NtsCase{"Upper", "NTS: SSDP:ALIVE", true, 0},
                      NtsCase{"Truncated", "NTS: ssdp:aliv", true, 0},
                      // A prefix test: what follows the value does not matter.
                      NtsCase{"LongerValue", "NTS: ssdp:alivex", true, 2},
                      NtsCase{"Update", "NTS: ssdp:update", true, 0},
                      NtsCase{"Missing", "NT-S: ssdp:alive", false, 0}),
    [](const ::testing::TestParamInfo<NtsCase>& info) { return std::string(info.param.name); });

// "NTS:" at the very end of the text: nothing to read after it, kind 0.
TEST(SsdpNtsValue, AtEndOfText) {
    const Parsed p = Parse("NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nX: ZEPH\r\n"
                           "USN: uuid:1::x\r\nNTS:");
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.type, 0);
}

// --- Bounds of the text: the given length and the first zero byte. ---

// The parser reads nothing beyond length: a buffer of exactly length bytes with no zero byte
// (heap-allocated, so a sanitizer sees any read past it), and the same text cut short.
TEST(SsdpTextBounds, LengthEndsTheText) {
    const std::string text = Answer();
    std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    deviceinfo record;
    ASSERT_TRUE(ParseSsdpMessage(exact.get(), text.size(), kSender, record));
    EXPECT_EQ(Slot(record.id), "0011");

    // Cut inside "::": the end of the id is no longer in the text.
    const std::size_t cut = text.find("::") + 1;
    std::unique_ptr<char[]> shorter(new char[cut]);
    std::memcpy(shorter.get(), text.data(), cut);
    EXPECT_FALSE(ParseSsdpMessage(shorter.get(), cut, kSender, record));

    EXPECT_FALSE(ParseSsdpMessage(exact.get(), 0, kSender, record));
    EXPECT_FALSE(ParseSsdpMessage(nullptr, 10, kSender, record));
}

struct NulCase {
    const char* name;
    std::string before; // text up to the zero byte
    std::string after;  // text after it, never read
    bool accepted;
    const char* ip;
};

void PrintTo(const NulCase& c, std::ostream* os) {
    *os << c.name;
}

class SsdpEmbeddedNul : public ::testing::TestWithParam<NulCase> {};

TEST_P(SsdpEmbeddedNul, TextEndsThere) {
    const NulCase& c = GetParam();
    std::string text = c.before;
    text += '\0';
    text += c.after;
    const Parsed p = Parse(text);
    ASSERT_EQ(p.accepted, c.accepted);
    if (c.accepted) {
        EXPECT_EQ(Slot(p.record.ip), c.ip);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SsdpEmbeddedNul,
    ::testing::Values(
        NulCase{"MarkerAfter", "HTTP/1.1 200 OK\r\nUSN: uuid:1::x\r\n", "SERVER: ZEPH/1\r\n", false,
                ""},
        NulCase{"UsnAfter", "HTTP/1.1 200 OK\r\nX: ZEPH\r\n", "USN: uuid:1::x\r\n", false, ""},
        // The LOCATION header behind the zero byte is not seen: ip comes from the sender.
        NulCase{"LocationAfter", "HTTP/1.1 200 OK\r\nX: ZEPH\r\nUSN: uuid:1::x\r\n",
                "LOCATION: http://10.0.0.9:80/\r\n", true, "192.0.2.30"},
        // The colon that would end the LOCATION host lies behind it: dropped.
        NulCase{"LocationColonAfter",
                "HTTP/1.1 200 OK\r\nX: ZEPH\r\nUSN: uuid:1::x\r\nLOCATION: "
                "http://10.0.0.9",
                ":80/\r\n", false, ""},
        NulCase{"AtStart", "", Answer(), false, ""}),
    [](const ::testing::TestParamInfo<NulCase>& info) { return std::string(info.param.name); });

// --- Kind: the first bytes of the text, case-sensitive. ---

struct StartCase {
    const char* name;
    std::string start;
    bool accepted;
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class SsdpMessageStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(SsdpMessageStart, DecidesKind) {
    const StartCase& c = GetParam();
    const std::string text = c.start + "\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
                                       "SERVER: ZEPH/1, U, a/b/c\r\nUSN: uuid:1::x\r\n\r\n";
    EXPECT_EQ(Parse(text).accepted, c.accepted) << c.start;
}

INSTANTIATE_TEST_SUITE_P(Starts, SsdpMessageStart,
                         ::testing::Values(StartCase{"Http", "HTTP/1.1 200 OK", true},
                                           StartCase{"HttpOnly", "HTTP", true},
                                           StartCase{"Notify", "NOTIFY * HTTP/1.1", true},
                                           StartCase{"LeadingBlank", " HTTP/1.1 200 OK", false},
                                           StartCase{"LeadingCrLf", "\r\nNOTIFY * HTTP/1.1", false},
                                           StartCase{"LowerHttp", "Http/1.1 200 OK", false},
                                           StartCase{"NotifPrefix", "NOTIF * HTTP/1.1", false},
                                           StartCase{"MSearch", "M-SEARCH * HTTP/1.1", false}),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                             return std::string(info.param.name);
                         });

// A good answer gives a whole fresh record: lifetime 60, reserved bytes zero, padded slots.
TEST(SsdpRecord, IsFreshAndPadded) {
    deviceinfo record;
    std::memset(static_cast<void*>(&record), 0x5A, sizeof record);
    const std::string text = Answer();
    ASSERT_TRUE(ParseSsdpMessage(text.data(), text.size(), kSender, record));
    EXPECT_EQ(record.lifetime, 60);
    EXPECT_EQ(record.type, 1);
    for (const char(*slot)[32] : {&record.id, &record.ip, &record.host, &record.product,
                                  &record.firmware, &record.os_version, &record.factory})
        EXPECT_TRUE(SlotPadded(*slot));
    EXPECT_THAT(record.reserved, ::testing::Each(0));
}

// --- str_ltrim: blanks and tabs only. ---

TEST(SsdpStrLtrim, SkipsBlanksAndTabsOnly) {
    struct Case {
        const char* in;
        const char* rest;
    };
    const Case cases[] = {{"ssdp:alive", "ssdp:alive"},
                          {" \t \tx", "x"},
                          {"\r\n x", "\r\n x"},
                          {"   ", ""},
                          {"", ""},
                          {"\vx", "\vx"}};
    for (const Case& c : cases) {
        std::string buffer = c.in;
        char* got = CSearchDeviceMulticastThread::str_ltrim(&buffer[0]);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.rest) << '"' << c.in << '"';
    }
    EXPECT_EQ(CSearchDeviceMulticastThread::str_ltrim(nullptr), nullptr);
}

} // namespace

// The port of the LOCATION URL, for Open with: only a whole port number that ends the address.
TEST(SsdpLocationPort, IsThePortThatEndsTheAddress) {
    struct Case {
        const char* strText;
        int nPort;
    } const cases[] = {
        {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.5:5000/desc.xml\r\nSERVER: ZEPH\r\n", 5000},
        {"NOTIFY * HTTP/1.1\r\nLOCATION: http://10.0.0.5:8080\r\nNTS: ssdp:alive\r\n", 8080},
        {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.5:80/\r\n", 80},
        {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.5:65535/", 65535},
        {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.5:65536/\r\n", 0}, // no port number
        {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.5:/x\r\n", 0},
        {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.5:50a0/\r\n", 0},
        {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.5/desc.xml\r\nSERVER: a:1\r\n", 0},
        {"HTTP/1.1 200 OK\r\nSERVER: ZEPH\r\n", 0}, // no LOCATION
        // Read as HTTP reads header lines: any case, LF-only line ends, trimmed.
        {"HTTP/1.1 200 OK\nlocation:   http://10.0.0.5:5001/d.xml  \n", 5001},
        {"HTTP/1.1 200 OK\r\nLocation: http://[fe80::1]:5002/\r\n", 5002},
        {"HTTP/1.1 200 OK\r\nLocation: http://[fe80::1]/\r\n", 0},
        // A LOCATION in the body, after the empty line, is none.
        {"HTTP/1.1 200 OK\r\n\r\nLOCATION: http://10.0.0.5:5000/\r\n", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiscoveryParser::LocationPort(c.strText, std::strlen(c.strText)), c.nPort)
            << c.strText;
    // Nothing beyond the length or the first zero byte is read.
    const char cut[] = "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.5:5000/";
    EXPECT_EQ(DiscoveryParser::LocationPort(cut, 44), 5); // the text ends after "...:5"
    EXPECT_EQ(DiscoveryParser::LocationPort(nullptr, 10), 0);
}

// The workers take the port from the record's own reading of LOCATION: the same as
// LocationPort's, also where the LOCATION is folded or in lower case.
TEST(SsdpLocationPort, TheRecordGivesTheSamePort) {
    const std::string head = "HTTP/1.1 200 OK\r\n";
    const std::string tail = "SERVER: ZEPH/4.2.1, UPnP/1.0, Kolda/nas-01/K200/1.3.7\r\n"
                             "USN: uuid:0011-2233-4455::urn:schemas-upnp-org:device:x:1\r\n\r\n";
    for (const std::string& location :
         {std::string("LOCATION: http://10.0.0.5:5000/desc.xml\r\n"),
          std::string("location: http://10.0.0.5:8080\r\n"),
          std::string("Location:\r\n http://10.0.0.5:5001/d.xml\r\n"),
          std::string("LOCATION: http://10.0.0.5/desc.xml\r\n"), std::string()}) {
        const std::string message = head + location + tail;
        deviceinfo record;
        int port = -1;
        ASSERT_EQ(DiscoveryParser::ClassifySsdpHttpMessage(message.data(), message.size(),
                                                           "10.0.0.5", record, &port),
                  DiscoveryParser::SsdpResult::Record)
            << message;
        EXPECT_EQ(port, DiscoveryParser::LocationPort(message.data(), message.size())) << message;
    }
}
