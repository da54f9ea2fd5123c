// The rows as written: a box's text can neither steer the terminal nor break the JSON.
#include "StorageOutput.h"

#include <gtest/gtest.h>

namespace {

using AllStorage::StorageBox;

// The name holds an escape sequence that clears the screen, the three UTF-8 bytes of the
// right-to-left override U+202E, and 0xFF, which can't occur in valid UTF-8. The quote in the
// model would end a JSON string early if left unescaped.
StorageBox Hostile() {
    StorageBox box;
    box.strName = "evil\x1b[2J\xe2\x80\xae\xff";
    box.strModel = "M\"1";
    box.vAddresses = {{"fe80::2", "lan1", true, true}};
    box.vFoundBy = {"upnp", "dns-sd"};
    return box;
}

TEST(StorageOutput, TableEscapesAndKeepsTheInterface) {
    const std::string strTable = AllStorage::FormatStorageTable({Hostile()}, 0, true);
    EXPECT_EQ(strTable.find('\x1b'), std::string::npos);
    // U+202E is well-formed UTF-8, so a check for validity alone would let it through to the
    // terminal.
    EXPECT_EQ(strTable.find("\xe2\x80\xae"), std::string::npos);
    EXPECT_NE(strTable.find("evil\\x1B[2J\\xE2\\x80\\xAE\\xFF"), std::string::npos) << strTable;
    EXPECT_NE(strTable.find("fe80::2%lan1"), std::string::npos);
    EXPECT_NE(strTable.find("upnp,dns-sd"), std::string::npos);
    EXPECT_EQ(strTable.substr(0, strTable.find('\n')).find("NAME"), 0U);
}

TEST(StorageOutput, JsonIsValidUtf8WithUrls) {
    const nlohmann::ordered_json json = AllStorage::StorageToJson(Hostile());
    const std::string strText = json.dump(); // throws on invalid UTF-8
    // Here the byte 0xFF alone becomes visible text. The escape character and U+202E stay in the
    // value, as dump can write both as valid JSON.
    EXPECT_EQ(json["name"], "evil\x1b[2J\xe2\x80\xae\\xFF");
    EXPECT_EQ(json["address"], "fe80::2%lan1");
    // The address field above has a bare % before the zone, the URL needs %25.
    EXPECT_EQ(json["log_in"], "http://[fe80::2%25lan1]/");
    EXPECT_TRUE(json["my_storage"].is_null());
    EXPECT_TRUE(json["host"].is_null());
}

} // namespace
