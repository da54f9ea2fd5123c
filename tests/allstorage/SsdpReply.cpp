// The tolerant SSDP reader: the forms real stacks send are read, searches and failures are not.
#include "SsdpReply.h"
#include "StorageBox.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using AllStorage::ParseSsdpReply;
using AllStorage::SsdpReply;

// For a refused message strLocation and strTarget are not compared, so those cases leave them
// empty.
struct ReplyCase {
    const char* strName;
    std::string strMessage;
    bool bAccepted;
    const char* strLocation;
    const char* strTarget;
};

// Named by its case, so that the test's name is the same in every build.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.strName;
}

class SsdpReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SsdpReplyTest, ReadsWhatStacksSend) {
    const ReplyCase& c = GetParam();
    SsdpReply reply;
    // The marker serves both outcomes. A refusal must leave it in place, while an accepted message
    // without a LOCATION must clear it, since such cases expect an empty string.
    reply.strLocation = "untouched";
    // The outcome is asserted first, because the fields to expect depend on it. The length is
    // passed along with the data, so the empty message arrives with size 0.
    ASSERT_EQ(ParseSsdpReply(c.strMessage.data(), c.strMessage.size(), reply), c.bAccepted);
    if (!c.bAccepted) {
        EXPECT_EQ(reply.strLocation, "untouched"); // the caller's value stays on rejection
        return;
    }
    EXPECT_EQ(reply.strLocation, c.strLocation);
    EXPECT_EQ(reply.strTarget, c.strTarget);
}

// The lambda at the end turns strName into part of the test's name, so each strName must be unique
// and made of letters, digits and underscores. Two cases set traps: a LOCATION after the empty
// line does not count, which leaves the location empty but keeps ST "s", and a NOTIFY carrying
// both NT and ST yields "nt".
INSTANTIATE_TEST_SUITE_P(
    Forms, SsdpReplyTest,
    ::testing::Values(
        ReplyCase{
            "crlf",
            "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.2/d.xml\r\nST: upnp:rootdevice\r\n\r\n",
            true, "http://10.0.0.2/d.xml", "upnp:rootdevice"},
        ReplyCase{"bare_lf_lower_case",
                  "HTTP/1.1 200 OK\nlocation:http://10.0.0.2/d.xml\nst:  x \n\n", true,
                  "http://10.0.0.2/d.xml", "x"},
        ReplyCase{"blanks_before_colon",
                  "HTTP/1.0 200 OK\r\nLocation  :  http://a/  \r\nSt:\tt\r\n", true, "http://a/",
                  "t"},
        ReplyCase{"line_without_colon_passed_over",
                  "HTTP/1.1 200 OK\r\ngarbage line\r\nLOCATION: http://b/\r\n\r\n", true,
                  "http://b/", ""},
        ReplyCase{"headers_end_at_empty_line",
                  "HTTP/1.1 200 OK\r\nST: s\r\n\r\nLOCATION: http://late/\r\n", true, "", "s"},
        ReplyCase{"notify_uses_nt",
                  "NOTIFY * HTTP/1.1\r\nNT: nt\r\nST: st\r\nNTS: ssdp:alive\r\n\r\n", true, "",
                  "nt"},
        ReplyCase{"search_refused", "M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", false, "", ""},
        ReplyCase{"error_status_refused", "HTTP/1.1 404 Not Found\r\nLOCATION: http://c/\r\n\r\n",
                  false, "", ""},
        ReplyCase{"no_status_refused", "HTTP/1.1\r\nLOCATION: http://c/\r\n\r\n", false, "", ""},
        ReplyCase{"empty_refused", "", false, "", ""}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.strName; });

// Header names and the ssdp:byebye value are matched without regard to case.
TEST(SsdpReply, ByebyeAndLongValues) {
    const std::string strBye = "NOTIFY * HTTP/1.1\r\nnts: SSDP:BYEBYE\r\n\r\n";
    SsdpReply reply;
    ASSERT_TRUE(ParseSsdpReply(strBye.data(), strBye.size(), reply));
    EXPECT_TRUE(reply.bNotify);
    EXPECT_TRUE(reply.bByebye);
    // An overlong value is cut rather than refused: of the 5000 characters kMaxText remain and the
    // message still parses. The same reply object is used again here, after the byebye.
    const std::string strLong = "HTTP/1.1 200 OK\r\nSERVER: " + std::string(5000, 's') + "\r\n\r\n";
    ASSERT_TRUE(ParseSsdpReply(strLong.data(), strLong.size(), reply));
    EXPECT_EQ(reply.strServer.size(), AllStorage::kMaxText);
}

// The device part ends before the second "::"-separated piece; a USN without "::" comes back
// whole.
TEST(SsdpReply, UsnDevice) {
    EXPECT_EQ(AllStorage::UsnDevice("uuid:abc::upnp:rootdevice"), "uuid:abc");
    EXPECT_EQ(AllStorage::UsnDevice("uuid:abc"), "uuid:abc");
}

} // namespace
