// The datagrams devsim sends and the ones it answers, byte by byte.
#include "DeviceMessages.h"
#include "SsdpParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace devsim;

// The expected strings in the tests below spell out these values, so a change here must be carried
// into them. location stays unset, which makes the built-in address, port 5000 and
// /description.xml, appear in the answers. A test that needs another value changes its own copy.
DeviceProfile Nas() {
    DeviceProfile d;
    d.ip = "10.77.1.10";
    d.id = "A1";
    d.host = "nas1";
    d.vendor = "QEV";
    d.product = "NS100";
    d.firmware = "1.2";
    d.os = "2.1";
    d.type = 1;
    return d;
}

// Every write is guarded by the length, so that a datagram of one byte, or of none, can be built
// without writing past its end.
std::string Probe(std::size_t length, unsigned char op) {
    std::string p(length, '\0');
    if (length > 0)
        p[0] = static_cast<char>(op);
    if (length > 1)
        p[1] = 1;
    // Bytes 4 to 7 become A4 A5 A6 A7. They differ from each other and from zero, so the echo
    // check in ProbeAnswerLayout fails if the answer leaves them blank or reorders them.
    for (std::size_t i = 4; i < 8 && i < length; ++i)
        p[i] = static_cast<char>(0xA0 + i);
    return p;
}

// 148 is the size of dhcppacket and 11 the op that DefaultProbe sets. The cases step one to either
// side of both values. The one-byte case has the right op in its first byte, so its length alone
// must rule it out.
TEST(DeviceMessages, OnlyA148ByteOp11DatagramIsAProbe) {
    const struct {
        std::size_t length;
        unsigned char op;
        bool probe;
    } cases[] = {{148, 11, true},  {147, 11, false}, {149, 11, false},
                 {148, 12, false}, {148, 10, false}, {1, 11, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes, op " + std::to_string(c.op));
        const std::string p = Probe(c.length, c.op);
        EXPECT_EQ(IsProbe(p.data(), p.size()), c.probe);
    }
}

TEST(DeviceMessages, ProbeAnswerLayout) {
    DeviceProfile d = Nas();
    // 200 does not fit a signed char, so this shows that the type goes out as a full unsigned
    // byte. The cast in the check below is needed for the same reason: a plain char could compare
    // as -56.
    d.type = 200;
    const std::string probe = Probe(148, 11);
    const std::string a = ProbeAnswer(d, probe.data(), probe.size());
    ASSERT_EQ(a.size(), 148u);
    EXPECT_EQ(static_cast<unsigned char>(a[0]), 12);
    EXPECT_EQ(static_cast<unsigned char>(a[1]), 200);
    // Offsets follow dhcppacket: hlen and hops at 2 and 3, the three address fields at 8 to 19,
    // options from 20. The answer leaves the first two groups zero and puts its text in options.
    EXPECT_EQ(a.substr(2, 2), std::string(2, '\0'));
    EXPECT_EQ(a.substr(4, 4), probe.substr(4, 4)); // xid echoed
    EXPECT_EQ(a.substr(8, 12), std::string(12, '\0'));
    // Firmware and os are not part of this text. It is 40 characters long, so the last check
    // expects 88 zero bytes to fill the 128 of the options field.
    const std::string text = "id=A1&host=nas1&vendor=QEV&product=NS100";
    EXPECT_EQ(a.substr(20, text.size()), text);
    EXPECT_EQ(a.substr(20 + text.size()), std::string(128 - text.size(), '\0'));
}

TEST(DeviceMessages, OverlongIdentityFillsTheFieldWithoutNul) {
    DeviceProfile d = Nas();
    // The text before the product is 35 characters, so the whole would be 155. The field holds
    // 128, which leaves 93 of the 120 p's and no room for a terminator. A reader must therefore
    // stop at the field's end instead of looking for a NUL.
    d.product = std::string(120, 'p');
    const std::string probe = Probe(148, 11);
    const std::string a = ProbeAnswer(d, probe.data(), probe.size());
    ASSERT_EQ(a.size(), 148u);
    const std::string full = "id=A1&host=nas1&vendor=QEV&product=" + d.product;
    EXPECT_EQ(a.substr(20), full.substr(0, 128));
    // The search starts at 20 because the header before it holds zero bytes of its own.
    EXPECT_EQ(a.find('\0', 20), std::string::npos);
}

// The rules these cases fix: header names match in any case and blanks around the ST value are
// dropped; the device type must match to its version number, while ssdp:all also counts; the
// request line must begin at the first byte. A missing or unreadable MX gives 3, a large one is
// cut to 120, and 0 stays 0.
TEST(DeviceMessages, SearchRecognitionAndMx) {
    const std::string head = "M-SEARCH * HTTP/1.1\r\nHOST: 239.143.255.250:1900\r\n";
    const std::string ours = "ST: urn:schemas-upnp-org:device:HomeNasDevice:1\r\n";
    const struct {
        std::string text;
        bool search;
        int mx;
    } cases[] = {
        {head + ours + "MAN: \"ssdp:discover\"\r\nMX: 3\r\n\r\n", true, 3},
        {head + ours + "MX: 1\r\n\r\n", true, 1},
        {head + ours + "\r\n", true, 3},               // no MX: ours
        {head + ours + "MX: 9999\r\n\r\n", true, 120}, // capped
        {head + ours + "MX: soon\r\n\r\n", true, 3},
        {head + "st:  urn:schemas-upnp-org:device:HomeNasDevice:1  \r\nmx: 2\r\n\r\n", true, 2},
        {head + "ST: ssdp:all\r\nMX: 0\r\n\r\n", true, 0},
        {head + "ST: upnp:rootdevice\r\nMX: 1\r\n\r\n", false, 0},
        {head + "ST: urn:schemas-upnp-org:device:HomeNasDevice:2\r\n\r\n", false, 0},
        {head + "\r\n", false, 0}, // no ST
        {"NOTIFY * HTTP/1.1\r\n" + ours + "\r\n", false, 0},
        {" M-SEARCH * HTTP/1.1\r\n" + ours + "\r\n", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No case expects -1, so a search that is recognised without mx being set fails the check
        // below. For datagrams that are not searches mx is not compared, and the 0 in those rows
        // is a filler.
        int mx = -1;
        EXPECT_EQ(IsSearch(c.text.data(), c.text.size(), mx), c.search);
        if (c.search) {
            EXPECT_EQ(mx, c.mx);
        }
    }
}

// SERVER carries the record: the os version after the first slash, then vendor, host, product and
// firmware separated by slashes. FinderReadsEveryHeaderStyle reads the same fields back through
// the parser.
TEST(DeviceMessages, SearchAnswerCarriesTheHeadersTheFinderReads) {
    EXPECT_EQ(SearchAnswer(Nas()), "HTTP/1.1 200 OK\r\n"
                                   "CACHE-CONTROL: max-age=1800\r\n"
                                   "EXT:\r\n"
                                   "LOCATION: http://10.77.1.10:5000/description.xml\r\n"
                                   "SERVER: ZEPH/2.1, UPnP/1.0, QEV/nas1/NS100/1.2\r\n"
                                   "ST: urn:schemas-upnp-org:device:HomeNasDevice:1\r\n"
                                   "USN: uuid:A1::urn:schemas-upnp-org:device:HomeNasDevice:1\r\n"
                                   "\r\n");
    DeviceProfile d = Nas();
    // A location that is set replaces the built-in address and is sent as it stands, even without
    // a port. The line ends in the searched text make the whole header line match, not just a part
    // of it.
    d.location = "http://10.77.1.10/no-port";
    EXPECT_NE(SearchAnswer(d).find("\r\nLOCATION: http://10.77.1.10/no-port\r\n"),
              std::string::npos);
}

TEST(DeviceMessages, AliveAndByebye) {
    EXPECT_EQ(Notify(Nas(), true), "NOTIFY * HTTP/1.1\r\n"
                                   "HOST: 239.143.255.250:1900\r\n"
                                   "CACHE-CONTROL: max-age=1800\r\n"
                                   "LOCATION: http://10.77.1.10:5000/description.xml\r\n"
                                   "NT: upnp:rootdevice\r\n"
                                   "NTS: ssdp:alive\r\n"
                                   "SERVER: ZEPH/2.1, UPnP/1.0, QEV/nas1/NS100/1.2\r\n"
                                   "USN: uuid:A1::upnp:rootdevice\r\n"
                                   "\r\n");
    // The bye has no LOCATION (the finder takes the sender's address) but keeps the marker.
    EXPECT_EQ(Notify(Nas(), false), "NOTIFY * HTTP/1.1\r\n"
                                    "HOST: 239.143.255.250:1900\r\n"
                                    "NT: upnp:rootdevice\r\n"
                                    "NTS: ssdp:byebye\r\n"
                                    "SERVER: ZEPH/2.1, UPnP/1.0, QEV/nas1/NS100/1.2\r\n"
                                    "USN: uuid:A1::upnp:rootdevice\r\n"
                                    "\r\n");
}

TEST(DeviceMessages, HexIsLowerCaseTwoDigitsPerByte) {
    // 00 and 0b need their leading zero, and ff is negative where char is signed, so it must be
    // widened as an unsigned byte. The length is passed separately, so the zero in front does not
    // end the input.
    const char bytes[] = {0x00, 0x0b, static_cast<char>(0xff), 0x7f};
    EXPECT_EQ(Hex(bytes, sizeof bytes), "000bff7f");
    EXPECT_EQ(Hex(bytes, 0), "");
}

// --- devsim as a UPnP root device. ---

TEST(DeviceRootDevice, AnswersOneTargetEachAsUpnpSays) {
    // The lists are compared in order, so the three answers to ssdp:all must keep this sequence.
    // Other targets must match whole and in the same case: uuid:A is a mere prefix of the device's
    // uuid and gets nothing.
    const struct {
        std::string target;
        std::vector<std::string> answered;
    } cases[] = {
        {"ssdp:all", {"upnp:rootdevice", "uuid:A1", "urn:schemas-upnp-org:device:HomeNasDevice:1"}},
        {"upnp:rootdevice", {"upnp:rootdevice"}},
        {"uuid:A1", {"uuid:A1"}},
        {"urn:schemas-upnp-org:device:HomeNasDevice:1",
         {"urn:schemas-upnp-org:device:HomeNasDevice:1"}},
        {"uuid:A2", {}},
        {"uuid:A", {}},
        {"urn:schemas-upnp-org:device:HomeNasDevice:2", {}},
        {"UPNP:ROOTDEVICE", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnsweredTargets(Nas(), c.target), c.answered) << c.target;
}

TEST(DeviceRootDevice, UsnOfEachTarget) {
    // For the uuid target the USN is the uuid alone. The other targets are appended to it after a
    // double colon.
    EXPECT_NE(SearchAnswer(Nas(), "uuid:A1").find("\r\nST: uuid:A1\r\nUSN: uuid:A1\r\n\r\n"),
              std::string::npos);
    EXPECT_NE(SearchAnswer(Nas(), "upnp:rootdevice")
                  .find("\r\nST: upnp:rootdevice\r\nUSN: uuid:A1::upnp:rootdevice\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(SearchAnswer(Nas(), "urn:schemas-upnp-org:device:HomeNasDevice:1"),
              SearchAnswer(Nas()));
}

// IsSearch refuses upnp:rootdevice, whereas ReadSearch accepts it and hands the trimmed target
// back; AnsweredTargets can then decide what to answer.
TEST(DeviceRootDevice, ReadSearchTakesAnyTarget) {
    std::string target;
    int mx = -1;
    const std::string text = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                             "MAN: \"ssdp:discover\"\r\nst:  upnp:rootdevice \r\nMX: 2\r\n\r\n";
    ASSERT_TRUE(ReadSearch(text.data(), text.size(), target, mx));
    EXPECT_EQ(target, "upnp:rootdevice");
    EXPECT_EQ(mx, 2);
    // The ST header is valid here, so the request line alone must cause the refusal.
    const std::string notify = "NOTIFY * HTTP/1.1\r\nST: upnp:rootdevice\r\n\r\n";
    EXPECT_FALSE(ReadSearch(notify.data(), notify.size(), target, mx));
}

TEST(DeviceRootDevice, HeaderStyles) {
    const std::string answer = SearchAnswer(Nas());
    // A style changes header names, line ends or folding, but not the values' own text. Folded
    // breaks the SERVER value after its second comma and starts the next line with a blank, which
    // marks it as a continuation.
    const struct {
        HeaderStyle style;
        std::string want;
    } cases[] = {
        {HeaderStyle::Upper, answer},
        {HeaderStyle::Mixed, "HTTP/1.1 200 OK\r\nCache-Control: max-age=1800\r\nExt:\r\n"
                             "Location: http://10.77.1.10:5000/description.xml\r\n"
                             "Server: ZEPH/2.1, UPnP/1.0, QEV/nas1/NS100/1.2\r\n"
                             "St: urn:schemas-upnp-org:device:HomeNasDevice:1\r\n"
                             "Usn: uuid:A1::urn:schemas-upnp-org:device:HomeNasDevice:1\r\n\r\n"},
        {HeaderStyle::Lower, "HTTP/1.1 200 OK\r\ncache-control: max-age=1800\r\next:\r\n"
                             "location: http://10.77.1.10:5000/description.xml\r\n"
                             "server: ZEPH/2.1, UPnP/1.0, QEV/nas1/NS100/1.2\r\n"
                             "st: urn:schemas-upnp-org:device:HomeNasDevice:1\r\n"
                             "usn: uuid:A1::urn:schemas-upnp-org:device:HomeNasDevice:1\r\n\r\n"},
        {HeaderStyle::Lf, "HTTP/1.1 200 OK\nCACHE-CONTROL: max-age=1800\nEXT:\n"
                          "LOCATION: http://10.77.1.10:5000/description.xml\n"
                          "SERVER: ZEPH/2.1, UPnP/1.0, QEV/nas1/NS100/1.2\n"
                          "ST: urn:schemas-upnp-org:device:HomeNasDevice:1\n"
                          "USN: uuid:A1::urn:schemas-upnp-org:device:HomeNasDevice:1\n\n"},
        {HeaderStyle::Folded, "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
                              "LOCATION: http://10.77.1.10:5000/description.xml\r\n"
                              "SERVER: ZEPH/2.1, UPnP/1.0,\r\n QEV/nas1/NS100/1.2\r\n"
                              "ST: urn:schemas-upnp-org:device:HomeNasDevice:1\r\n"
                              "USN: uuid:A1::urn:schemas-upnp-org:device:HomeNasDevice:1\r\n\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApplyHeaderStyle(answer, c.style), c.want) << static_cast<int>(c.style);
    // Style names are given in lower case. Any other spelling, the empty one included, throws
    // instead of falling back to a default.
    EXPECT_EQ(ParseHeaderStyle("folded"), HeaderStyle::Folded);
    EXPECT_THROW(ParseHeaderStyle("Upper"), ProfileError);
    EXPECT_THROW(ParseHeaderStyle(""), ProfileError);
}

// Every header style devsim writes is read by the finder as the same record.
TEST(DeviceRootDevice, FinderReadsEveryHeaderStyle) {
    for (const HeaderStyle style : {HeaderStyle::Upper, HeaderStyle::Mixed, HeaderStyle::Lower,
                                    HeaderStyle::Lf, HeaderStyle::Folded}) {
        SCOPED_TRACE(static_cast<int>(style));
        for (const bool alive : {false, true}) {
            const std::string text = alive ? ApplyHeaderStyle(Notify(Nas(), true), style)
                                           : ApplyHeaderStyle(SearchAnswer(Nas()), style);
            deviceinfo record;
            // The sender address passed in differs from the one in LOCATION, so the ip check below
            // proves that LOCATION wins when it is present.
            ASSERT_TRUE(DiscoveryParser::ParseSsdpHttpMessage(text.data(), text.size(),
                                                              "10.77.1.99", record));
            EXPECT_STREQ(record.id, "A1");
            EXPECT_STREQ(record.ip, "10.77.1.10");
            EXPECT_STREQ(record.factory, "QEV");
            EXPECT_STREQ(record.host, "nas1");
            EXPECT_STREQ(record.product, "NS100");
            EXPECT_STREQ(record.firmware, "1.2");
            EXPECT_STREQ(record.os_version, "2.1");
            // Neither text carries the profile's type. The parser sets this value by the kind of
            // message: 2 for the alive notice, 1 for the search answer.
            EXPECT_EQ(record.type, alive ? 2 : 1);
        }
    }
}

TEST(DeviceRootDevice, DescriptionAddressFromLocation) {
    const struct {
        std::string location;
        bool served;
        unsigned short port;
        std::string path;
    } cases[] = {
        {"", true, 5000, "/description.xml"},
        {"http://10.77.1.10/d.xml", true, 80, "/d.xml"},
        {"http://10.77.1.10:8080", true, 8080, "/"},
        {"http://10.77.1.10:0/d.xml", false, 0, ""},
        {"http://10.77.1.10:65536/d.xml", false, 0, ""},
        {"http://10.77.1.10:/d.xml", false, 0, ""},
        {"http://10.77.1.11:5000/d.xml", false, 0, ""},
        {"http://10.77.1.100:5000/d.xml", false, 0, ""},
        {"http://nas1.local:5000/d.xml", false, 0, ""},
        {"https://10.77.1.10/d.xml", false, 0, ""},
        {"10.77.1.10:5000/d.xml", false, 0, ""},
    };
    for (const auto& c : cases) {
        DeviceProfile d = Nas();
        d.location = c.location;
        unsigned short port = 0;
        std::string path;
        ASSERT_EQ(DescriptionAddress(d, port, path), c.served) << c.location;
        // The port and path in the refused rows are fillers and are not compared.
        if (c.served) {
            EXPECT_EQ(port, c.port) << c.location;
            EXPECT_EQ(path, c.path) << c.location;
        }
    }
}

TEST(DeviceRootDevice, DescriptionResponses) {
    DeviceProfile d = Nas();
    // Both characters need escaping in XML. Content-Length must count the body after escaping,
    // where the name has grown from 5 to 12 characters.
    d.host = "a<b&c";
    const std::string path = "/description.xml";
    const std::string get = DescriptionResponse(d, path, "GET /description.xml HTTP/1.1\r\n\r\n");
    EXPECT_EQ(get.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0) << get;
    const std::string body = get.substr(get.find("\r\n\r\n") + 4);
    EXPECT_EQ(body, DeviceDescription(d));
    EXPECT_NE(get.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(body.find("<friendlyName>a&lt;b&amp;c</friendlyName>"), std::string::npos);
    EXPECT_NE(body.find("<UDN>uuid:A1</UDN>"), std::string::npos);
    EXPECT_NE(body.find("<deviceType>urn:schemas-upnp-org:device:HomeNasDevice:1</deviceType>"),
              std::string::npos);

    // HEAD must still send the headers and the blank line that ends them, with nothing after it.
    const std::string head = DescriptionResponse(d, path, "HEAD /description.xml HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
    const struct {
        std::string request;
        std::string status;
    } cases[] = {
        {"GET /other.xml HTTP/1.1\r\n\r\n", "404"},
        {"GET /description.xml/ HTTP/1.1\r\n\r\n", "404"},
        {"POST /description.xml HTTP/1.1\r\n\r\n", "405"},
        {"GET /description.xml\r\n\r\n", "400"},
        {"", "400"},
        {"garbage", "400"},
    };
    // The status code follows the nine characters of "HTTP/1.1 ". A GET for the right path but
    // without a version is malformed, hence 400, and a trailing slash makes a different path,
    // hence 404.
    for (const auto& c : cases)
        EXPECT_EQ(DescriptionResponse(d, path, c.request).substr(9, 3), c.status) << c.request;
}

} // namespace
