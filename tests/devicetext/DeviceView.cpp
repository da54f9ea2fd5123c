// The one mapping of a record's fields: to a view and back, to JSON and back, the comparison
// of what is shown, and the outputs made from it.
#include "DeviceView.h"
#include "DeviceListFile.h"
#include "TextEscape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Takes device records through views, JSON and the printed formats, and checks that texts keep
// their slots and that hostile bytes come out escaped. SetSlot and Distinct build the records; the
// tests then compare the results field by field or with SameShownFields. SetSlot clears the slot
// first and copies at most 32 bytes, so a text of 32 bytes or more leaves no terminating zero.
void SetSlot(char (&slot)[32], const std::string& strText) {
    std::memset(slot, 0, sizeof slot);
    std::memcpy(slot, strText.data(), std::min(strText.size(), sizeof slot));
}

// Each text slot with a text of its own, so that a field mapped to another key shows.
deviceinfo Distinct(const std::string& strTail = "") {
    deviceinfo d;
    for (const DeviceFields::TextField& field : DeviceFields::kTextFields)
        SetSlot(d.*field.slot, std::string(field.strKey) + strTail);
    d.type = 2;
    d.lifetime = 55;
    return d;
}

TEST(DeviceView, EveryKeyCarriesItsOwnSlotThroughJsonAndBack) {
    // The tail adds a byte that is not valid UTF-8 and a backslash. The backslash becomes \x5C, so
    // a device that sends the characters \xFF cannot be mistaken for one that sends the byte.
    const deviceinfo d = Distinct("-\xFF\\");
    const DeviceView view = ViewOf(d, "10.77.1.9");
    const nlohmann::ordered_json object = ViewToJson(view, FromKey::Text);
    for (const DeviceFields::TextField& field : DeviceFields::kTextFields)
        EXPECT_EQ(object[field.strKey], std::string(field.strKey) + "-\\xFF\\x5C");
    // The vendor's slot is called factory in the record.
    EXPECT_EQ(object["vendor"], "vendor-\\xFF\\x5C");
    EXPECT_EQ(object["os_version"], "os_version-\\xFF\\x5C");
    EXPECT_EQ(object["from"], "10.77.1.9");

    DeviceView back;
    ASSERT_TRUE(ViewFromJson(nlohmann::json::parse(JsonLine(object)), back, 256));
    EXPECT_TRUE(SameShownFields(back, view));
    // SameShownFields ignores the sender and the lifetime and takes types 1 and 2 as equal, so
    // these three need checks of their own.
    EXPECT_EQ(back.strFrom, view.strFrom);
    EXPECT_EQ(back.nType, 2);
    EXPECT_EQ(back.nLifetime, 55);
    EXPECT_TRUE(SameShownFields(RecordOf(ViewOf(Distinct())), Distinct()));
}

TEST(DeviceView, FromIsAbsentNullOrTextAsAsked) {
    const DeviceView unknown = ViewOf(Distinct());
    EXPECT_FALSE(ViewToJson(unknown, FromKey::None).contains("from"));
    EXPECT_TRUE(ViewToJson(unknown, FromKey::NullWhenUnknown)["from"].is_null());
    EXPECT_EQ(ViewToJson(unknown, FromKey::Text)["from"], "");
    EXPECT_EQ(DeviceToJson(Distinct(), "10.77.1.2")["from"], "10.77.1.2");
}

TEST(DeviceView, PublishedObjectsOfTheWrongShapeAreRefused) {
    struct Case {
        const char* strJson;
        bool bTaken;
    };
    // Null counts as an absent text, while numbers must be whole and fit a signed 64-bit integer:
    // 18446744073709551615 is too large, -9223372036854775808 just fits.
    const Case cases[] = {
        {R"({"id":"a","ip":"10.77.1.1"})", true},
        {R"({"id":"a","host":null})", true},
        {R"({"id":5})", false},
        {R"({"host":["x"]})", false},
        {R"({"type":"1"})", false},
        {R"({"type":1.5})", false},
        {R"({"lifetime":18446744073709551615})", false},
        {R"({"lifetime":-9223372036854775808})", true},
        {R"({"from":{}})", false},
    };
    for (const Case& c : cases) {
        DeviceView view;
        EXPECT_EQ(ViewFromJson(nlohmann::json::parse(c.strJson), view, 256), c.bTaken) << c.strJson;
    }
    DeviceView view;
    // One byte over the limit of 256 refuses the object; the text is not cut.
    const nlohmann::json tooLong = {{"host", std::string(257, 'h')}};
    EXPECT_FALSE(ViewFromJson(tooLong, view, 256));
}

TEST(DeviceView, RecordOfCutsEveryTextToItsSlot) {
    DeviceView view;
    view.strHost = std::string(40, 'h');
    view.strVendor = "QEV";
    const deviceinfo d = RecordOf(view);
    // Of 40 characters 31 stay, since the 32nd byte of the slot holds the terminating zero.
    EXPECT_EQ(std::string(d.host), std::string(31, 'h'));
    EXPECT_STREQ(d.factory, "QEV");
    // The view's type was never set, and the record then gets 1.
    EXPECT_EQ(d.type, 1);
}

TEST(DeviceView, ShownFieldsDifferWhenAnyTextOrTheKindDoes) {
    const deviceinfo base = Distinct();
    for (const DeviceFields::TextField& field : DeviceFields::kTextFields) {
        SCOPED_TRACE(field.strKey);
        // A fresh copy each time, so that exactly one slot differs from the base.
        deviceinfo other = base;
        (other.*field.slot)[0] = 'X';
        EXPECT_FALSE(SameShownFields(base, other));
        EXPECT_FALSE(SameShownFields(ViewOf(base), ViewOf(other)));
    }
    // Types 1 and 2 are shown alike, in either order; 0 and 4 each differ from 1. Records and
    // views must give the same answer.
    struct Kinds {
        int nA, nB;
        bool bSame;
    };
    for (const Kinds k : {Kinds{1, 2, true}, Kinds{2, 1, true}, Kinds{1, 4, false},
                          Kinds{0, 1, false}, Kinds{4, 4, true}}) {
        deviceinfo a = base, b = base;
        a.type = k.nA;
        b.type = k.nB;
        EXPECT_EQ(SameShownFields(a, b), k.bSame) << k.nA << " " << k.nB;
        EXPECT_EQ(SameShownFields(ViewOf(a), ViewOf(b)), k.bSame) << k.nA << " " << k.nB;
    }
    deviceinfo aged = base;
    aged.lifetime = 1;
    EXPECT_TRUE(SameShownFields(ViewOf(base, "10.77.1.1"), ViewOf(aged, "10.77.1.2")));
}

TEST(DeviceView, HostileHostReachesNoOutputButJsonRaw) {
    deviceinfo d = Distinct();
    // The literal is split because c is a hex digit and would join the \x07 escape. The bytes E2
    // 80 AE are U+202E, which makes a terminal draw the rest from right to left.
    SetSlot(d.host, "a\x1B[31mb\x07"
                    "c\xE2\x80\xAEgnp.exe");
    const DeviceView view = ViewOf(d, "10.77.1.10");
    const std::string outputs[] = {
        FormatDeviceTable({d}),
        FormatDeviceFields(d),
        FormatDeviceFields(view),
        DeviceListCsv({view}),
        DeviceFields::ColumnText(view, DeviceFields::kColumns[0]),
    };
    for (const std::string& strOut : outputs) {
        SCOPED_TRACE(strOut);
        // The escaped text must be there in full, so dropping the bytes would fail too.
        EXPECT_NE(strOut.find("a\\x1B[31mb\\x07c\\xE2\\x80\\xAEgnp.exe"), std::string::npos);
        for (std::size_t i = 0; i < strOut.size(); ++i) {
            const auto byte = static_cast<unsigned char>(strOut[i]);
            // A carriage return passes only as part of a CRLF line end.
            if (byte == '\n' || (byte == '\r' && strOut.compare(i, 2, "\r\n") == 0))
                continue;
            // Bytes from 0x80 up pass here, so it is the search above that shows U+202E was
            // escaped.
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "byte " << i;
        }
    }
    // The JSON value keeps control characters and U+202E as they came, unlike the invalid byte and
    // the backslash in the first test.
    EXPECT_EQ(ViewToJson(view, FromKey::Text)["host"], "a\x1B[31mb\x07"
                                                       "c\xE2\x80\xAEgnp.exe");
}

} // namespace
