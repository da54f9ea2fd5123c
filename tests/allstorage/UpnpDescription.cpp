// The description reader: the root device's own texts, never an embedded device's; documents
// that are broken or bring their own DTD are refused.
#include "UpnpDescription.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using AllStorage::ParseUpnpDescription;
using AllStorage::UpnpDescription;

// The embedded device repeats friendlyName and modelName after the root's own, so a reader that
// searched at every depth could pick up "embedded" or "E". The relative presentationURL together
// with URLBase gives the resolver something to join.
const std::string kDescription =
    "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
    "<URLBase>http://10.0.0.2:5000/base/</URLBase><device>"
    "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
    "<friendlyName>Shelf &amp; Co</friendlyName><manufacturer>Maker</manufacturer>"
    "<modelName>DS</modelName><modelNumber>920+</modelNumber>"
    "<presentationURL>admin/</presentationURL><UDN>uuid:1</UDN>"
    "<deviceList><device><friendlyName>embedded</friendlyName><modelName>E</modelName>"
    "</device></deviceList></device></root>";

TEST(UpnpDescription, RootDeviceFieldsOnly) {
    UpnpDescription d;
    ASSERT_TRUE(ParseUpnpDescription(kDescription.data(), kDescription.size(), d));
    // The predefined entity &amp; is decoded even though documents that declare entities of their
    // own are refused.
    EXPECT_EQ(d.strFriendlyName, "Shelf & Co");
    EXPECT_EQ(d.strManufacturer, "Maker");
    EXPECT_EQ(d.strModelName, "DS");
    EXPECT_EQ(d.strModelNumber, "920+");
    EXPECT_EQ(d.strUdn, "uuid:1");
    EXPECT_EQ(AllStorage::AbsolutePresentationUrl(d, "http://10.0.0.2/d.xml"),
              "http://10.0.0.2:5000/base/admin/");
}

TEST(UpnpDescription, RefusedDocuments) {
    for (const std::string& strDoc : {
             std::string("<root><device><friendlyName>x</friendlyName>"), // cut short
             std::string("<!DOCTYPE root [<!ENTITY a \"aaaa\">]><root><device>"
                         "<friendlyName>&a;</friendlyName></device></root>"),
             std::string("<root><other/></root>"), // no device
             std::string("<notroot><device/></notroot>"),
             std::string(30, '<'),
         }) {
        UpnpDescription d;
        // A refused document must leave the caller's object as it was, so the marker has to
        // survive even when a friendlyName was read before the text broke off, as in the first
        // case.
        d.strFriendlyName = "untouched";
        EXPECT_FALSE(ParseUpnpDescription(strDoc.data(), strDoc.size(), d)) << strDoc;
        EXPECT_EQ(d.strFriendlyName, "untouched");
    }
    // This document is well formed and has a device, so its depth is the reason left to refuse it:
    // 40 nested elements below root and device.
    std::string strDeep = "<root><device>";
    for (int i = 0; i < 40; ++i)
        strDeep += "<a>";
    for (int i = 0; i < 40; ++i)
        strDeep += "</a>";
    strDeep += "</device></root>";
    UpnpDescription d;
    EXPECT_FALSE(ParseUpnpDescription(strDeep.data(), strDeep.size(), d));
}

TEST(UpnpDescription, PresentationUrlResolved) {
    struct Case {
        const char* strUrl;
        const char* strBase;
        const char* strLocation;
        const char* strExpected;
    };
    // A path starting with "/" replaces the whole path and keeps host and port 8200; "web/"
    // replaces what follows the last slash, giving /desc/web/. A location without a path gets the
    // slash added. In the fifth case the base decides and the location is ignored. A foreign
    // scheme or a blank in the URL gives an empty result instead of a link.
    for (const Case& c : {
             Case{"http://10.0.0.2:81/", "", "http://10.0.0.2/d.xml", "http://10.0.0.2:81/"},
             Case{"/web/", "", "http://10.0.0.2:8200/desc/d.xml", "http://10.0.0.2:8200/web/"},
             Case{"web/", "", "http://10.0.0.2:8200/desc/d.xml", "http://10.0.0.2:8200/desc/web/"},
             Case{"web/", "", "http://10.0.0.2", "http://10.0.0.2/web/"},
             Case{"/x", "http://[fe80::2]:80/b/", "http://10.0.0.2/", "http://[fe80::2]:80/x"},
             Case{"", "", "http://10.0.0.2/", ""},
             Case{"javascript:alert(1)", "", "ftp://10.0.0.2/", ""},
             Case{"/a b", "", "http://10.0.0.2/", ""},
         }) {
        UpnpDescription d;
        d.strPresentationUrl = c.strUrl;
        d.strUrlBase = c.strBase;
        EXPECT_EQ(AllStorage::AbsolutePresentationUrl(d, c.strLocation), c.strExpected) << c.strUrl;
    }
}

} // namespace
