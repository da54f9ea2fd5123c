// Output of device records: escaping of device bytes, JSON objects, the table, event lines.
#include "DeviceFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

deviceinfo Device(const char* strHost, const char* strIP, const char* strProduct,
                  const char* strFactory, const char* strFirmware, const char* strID) {
    deviceinfo d;
    std::strncpy(d.host, strHost, 31);
    std::strncpy(d.ip, strIP, 31);
    std::strncpy(d.product, strProduct, 31);
    std::strncpy(d.factory, strFactory, 31);
    std::strncpy(d.firmware, strFirmware, 31);
    std::strncpy(d.id, strID, 31);
    d.type = 1;
    return d;
}

TEST(DeviceFormatTest, EscapingKeepsValidUtf8AndEscapesEverythingElse) {
    struct Case {
        std::string strIn;
        std::string strJson;
        std::string strTerminal;
    };
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x92\xbe", "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x92\xbe",
         "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x92\xbe"},
        {"caf\xe9", "caf\\xE9", "caf\\xE9"}, // Latin-1 byte
        // The text backslash-x-E-9 must not print like the byte 0xE9 above.
        {"caf\\xE9", "caf\\x5CxE9", "caf\\x5CxE9"},
        {"\\\\", "\\x5C\\x5C", "\\x5C\\x5C"},
        {"\xc3", "\\xC3", "\\xC3"},                             // truncated at the end
        {"\xc3(", "\\xC3(", "\\xC3("},                          // bad continuation
        {"\xc0\xaf", "\\xC0\\xAF", "\\xC0\\xAF"},               // overlong
        {"\xe0\x80\xaf", "\\xE0\\x80\\xAF", "\\xE0\\x80\\xAF"}, // overlong, 3 bytes
        {"\xed\xa0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"}, // surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "\\xF4\\x90\\x80\\x80"}, // > U+10FFFF
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},         // U+10FFFF
        {"\xff\xfe", "\\xFF\\xFE", "\\xFF\\xFE"},
        {"a\x1b[2Jb\x7f", "a\x1b[2Jb\x7f", "a\\x1B[2Jb\\x7F"}, // controls: terminal only
        {"\xc2\x9b"
         "1m",
         "\xc2\x9b"
         "1m",
         "\\xC2\\x9B1m"},                     // C1 control (CSI)
        {"\xc2\xa0", "\xc2\xa0", "\xc2\xa0"}, // first char after C1
        {std::string("a\0b", 3), std::string("a\0b", 3), "a\\x00b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.strIn));
        EXPECT_EQ(EscapeDeviceText(c.strIn.data(), c.strIn.size(), TextTarget::Json), c.strJson);
        EXPECT_EQ(EscapeDeviceText(c.strIn.data(), c.strIn.size(), TextTarget::Terminal),
                  c.strTerminal);
    }
}

TEST(DeviceFormatTest, SlotIsReadUpToItsNulOrItsEnd) {
    deviceinfo d;
    std::memset(d.host, 'h', sizeof d.host); // 32 bytes, no NUL
    EXPECT_EQ(SlotText(d.host, TextTarget::Json), std::string(32, 'h'));
    std::strcpy(d.id, "abc");
    EXPECT_EQ(SlotText(d.id, TextTarget::Json), "abc");
}

TEST(DeviceFormatTest, JsonObjectHasEveryFieldAndParsesWhateverTheBytes) {
    deviceinfo d = Device("h\xe9st", "10.77.1.10", "NS\"100\\", "QEV", "1.4\n2", "id\xff");
    std::strcpy(d.os_version, "2.1");
    d.type = 2;
    d.lifetime = 50;
    const std::string strLine = JsonLine(DeviceToJson(d));
    const nlohmann::json parsed = nlohmann::json::parse(strLine); // throws if not valid
    EXPECT_EQ(parsed, (nlohmann::json{{"id", "id\\xFF"},
                                      {"ip", "10.77.1.10"},
                                      {"host", "h\\xE9st"},
                                      {"product", "NS\"100\\x5C"},
                                      {"firmware", "1.4\n2"},
                                      {"os_version", "2.1"},
                                      {"vendor", "QEV"},
                                      {"type", 2},
                                      {"lifetime", 50}}));
    EXPECT_EQ(strLine.find('\n'), std::string::npos);

    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(strLine);
    std::vector<std::string> vKeys;
    for (const auto& item : ordered.items())
        vKeys.push_back(item.key());
    EXPECT_EQ(vKeys, (std::vector<std::string>{"id", "ip", "host", "product", "firmware",
                                               "os_version", "vendor", "type", "lifetime"}));
}

TEST(DeviceFormatTest, TableHasHeaderAndAlignedRowsInListOrder) {
    const std::vector<deviceinfo> v = {
        Device("nas-one", "10.77.1.10", "NS100", "QEV", "1.4.2", "A1"),
        Device("n2", "10.77.2.100", "K2", "KOLDA", "", "B22"),
    };
    EXPECT_EQ(FormatDeviceTable(v), "HOST     IP           TYPE   VENDOR  FIRMWARE  ID\n"
                                    "nas-one  10.77.1.10   NS100  QEV     1.4.2     A1\n"
                                    "n2       10.77.2.100  K2     KOLDA             B22\n");
}

TEST(DeviceFormatTest, TableAlignsByCharactersAndEscapesControls) {
    const std::vector<deviceinfo> v = {
        Device("caf\xc3\xa9", "1", "a\tb", "V", "F", ""),
        Device("abcde", "2", "x", "V", "F", ""),
    };
    EXPECT_EQ(FormatDeviceTable(v), "HOST   IP  TYPE    VENDOR  FIRMWARE  ID\n"
                                    "caf\xc3\xa9   1   a\\x09b  V       F\n"
                                    "abcde  2   x       V       F\n");
}

TEST(DeviceFormatTest, EventAndRawLines) {
    deviceinfo d = Device("nas", "10.77.1.10", "NS100", "qev", "1.0", "A1");
    std::strcpy(d.os_version, "2.1");
    EXPECT_EQ(FormatDeviceFields(d),
              "host=nas ip=10.77.1.10 type=NS100 vendor=qev firmware=1.0 id=A1");
    EXPECT_EQ(FormatRawRecord(d, 1900, false, "10.77.1.2"),
              "raw port=1900 kind=1 host=nas ip=10.77.1.10 type=NS100 vendor=qev firmware=1.0 "
              "id=A1 os_version=2.1 lifetime=60 from=10.77.1.2");
    EXPECT_EQ(FormatRawRecord(d, 1900, false, ""),
              "raw port=1900 kind=1 host=nas ip=10.77.1.10 type=NS100 vendor=qev firmware=1.0 "
              "id=A1 os_version=2.1 lifetime=60 from=");
    const nlohmann::json raw = nlohmann::json::parse(FormatRawRecord(d, 67, true, "10.77.1.2"));
    EXPECT_EQ(raw["event"], "raw");
    EXPECT_EQ(raw["port"], 67);
    EXPECT_EQ(raw["device"]["vendor"], "qev");
    EXPECT_EQ(raw["device"]["from"], "10.77.1.2");
    EXPECT_TRUE(
        nlohmann::json::parse(FormatRawRecord(d, 67, true, ""))["device"]["from"].is_null());
}

TEST(DeviceFormatTest, FromComesAfterTheOldKeysWhichKeepTheirOrder) {
    // A device at one address that claims another: both are shown, each under its own key.
    const deviceinfo d = Device("nas", "127.0.0.1", "NS100", "QEV", "1.0", "A1");
    struct Case {
        std::string strFrom;
        nlohmann::json from;
    };
    const Case cases[] = {{"10.77.1.2", "10.77.1.2"}, {"", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strFrom);
        const nlohmann::ordered_json object =
            nlohmann::ordered_json::parse(JsonLine(DeviceToJson(d, c.strFrom)));
        std::vector<std::string> vKeys;
        for (const auto& item : object.items())
            vKeys.push_back(item.key());
        EXPECT_EQ(vKeys,
                  (std::vector<std::string>{"id", "ip", "host", "product", "firmware", "os_version",
                                            "vendor", "type", "lifetime", "from"}));
        EXPECT_EQ(object["ip"], "127.0.0.1");
        EXPECT_EQ(nlohmann::json(object["from"]), c.from);
    }
}

} // namespace
