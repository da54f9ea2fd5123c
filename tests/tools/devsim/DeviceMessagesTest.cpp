// The datagrams devsim sends and the ones it answers, byte by byte.
#include "DeviceMessages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace devsim;

// Checks the datagram builders and recognisers against literal bytes and text. One helper gives a
// profile with its identity fields set, so expected strings do not hang on defaults; the other
// makes a probe of a chosen length and op. Builders are compared with whole messages or with
// fields cut out by offset, and recognisers run over tables of accepted and refused input. The
// tests share no state.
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

// Builds a datagram of exactly the asked length, so each write is guarded against short ones.
// Bytes 4 to 7 become 0xA4 to 0xA7, which differ from each other and from NUL, so an xid copied
// from a wrong offset shows up.
std::string Probe(std::size_t length, unsigned char op) {
    std::string p(length, '\0');
    if (length > 0)
        p[0] = static_cast<char>(op);
    if (length > 1)
        p[1] = 1;
    for (std::size_t i = 4; i < 8 && i < length; ++i)
        p[i] = static_cast<char>(0xA0 + i);
    return p;
}

// Each condition is tried from both sides: 147 and 149 bytes with the right op, and ops 10 and 12
// with the right length.
TEST(DeviceMessages, OnlyA148ByteOp11DatagramIsAProbe) {
    const struct {
        std::size_t length;
        unsigned char op;
        bool probe;
    } cases[] = {{148, 11, true},  {147, 11, false}, {149, 11, false},
                 {148, 12, false}, {148, 10, false}, {1, 11, false}};
    for (const auto& c : cases) {
        // std::to_string promotes c.op to int, so the trace shows its number.
        SCOPED_TRACE(std::to_string(c.length) + " bytes, op " + std::to_string(c.op));
        const std::string p = Probe(c.length, c.op);
        EXPECT_EQ(IsProbe(p.data(), p.size()), c.probe);
    }
}

TEST(DeviceMessages, ProbeAnswerLayout) {
    DeviceProfile d = Nas();
    // 200 does not fit a signed char, where a[1] would read as -56, so the bytes below are
    // compared as unsigned char.
    d.type = 200;
    const std::string probe = Probe(148, 11);
    const std::string a = ProbeAnswer(d, probe.data(), probe.size());
    ASSERT_EQ(a.size(), 148u);
    EXPECT_EQ(static_cast<unsigned char>(a[0]), 12);
    EXPECT_EQ(static_cast<unsigned char>(a[1]), 200);
    EXPECT_EQ(a.substr(2, 2), std::string(2, '\0'));
    EXPECT_EQ(a.substr(4, 4), probe.substr(4, 4)); // xid echoed
    EXPECT_EQ(a.substr(8, 12), std::string(12, '\0'));
    const std::string text = "id=A1&host=nas1&vendor=QEV&product=NS100";
    EXPECT_EQ(a.substr(20, text.size()), text);
    // The text is 40 bytes here, so 88 NULs must follow to fill the 128-byte field.
    EXPECT_EQ(a.substr(20 + text.size()), std::string(128 - text.size(), '\0'));
}

TEST(DeviceMessages, OverlongIdentityFillsTheFieldWithoutNul) {
    DeviceProfile d = Nas();
    // The text before the product is 35 bytes, so 120 letters bring it to 155; the cut at 128
    // keeps 93 of them.
    d.product = std::string(120, 'p');
    const std::string probe = Probe(148, 11);
    const std::string a = ProbeAnswer(d, probe.data(), probe.size());
    ASSERT_EQ(a.size(), 148u);
    const std::string full = "id=A1&host=nas1&vendor=QEV&product=" + d.product;
    EXPECT_EQ(a.substr(20), full.substr(0, 128));
    EXPECT_EQ(a.find('\0', 20), std::string::npos);
}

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
        // No parsed MX gives -1, so returning true without setting mx would fail even the MX: 0
        // case.
        int mx = -1;
        EXPECT_EQ(IsSearch(c.text.data(), c.text.size(), mx), c.search);
        if (c.search) {
            EXPECT_EQ(mx, c.mx);
        }
    }
}

TEST(DeviceMessages, SearchAnswerCarriesTheHeadersTheFinderReads) {
    EXPECT_EQ(SearchAnswer(Nas()), "HTTP/1.1 200 OK\r\n"
                                   "CACHE-CONTROL: max-age=1800\r\n"
                                   "EXT:\r\n"
                                   "LOCATION: http://10.77.1.10:5000/description.xml\r\n"
                                   "SERVER: ZEPH/2.1, UPnP/1.0, QEV/nas1/NS100/1.2\r\n"
                                   "ST: urn:schemas-upnp-org:device:HomeNasDevice:1\r\n"
                                   "USN: uuid:A1::urn:schemas-upnp-org:device:HomeNasDevice:1\r\n"
                                   "\r\n");
    // A location set in the profile must appear as it stands; the CRLF on both sides of the
    // searched text shows that nothing is added.
    DeviceProfile d = Nas();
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
    // 0xff needs the cast where char is signed, as braces refuse a narrowing conversion. The bytes
    // cover a leading zero digit and a set top bit.
    const char bytes[] = {0x00, 0x0b, static_cast<char>(0xff), 0x7f};
    EXPECT_EQ(Hex(bytes, sizeof bytes), "000bff7f");
    EXPECT_EQ(Hex(bytes, 0), "");
}

} // namespace
