// WS-Discovery messages: the ProbeMatches that answer our Probe, and the metadata.
#include "WsDiscovery.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using AllStorage::ParseMetadata;
using AllStorage::ParseProbeMatches;
using AllStorage::WsdMatch;

// The id of the probe that the answers claim to belong to. Passing it as RelatesTo and again to
// the parser makes the two agree.
const char* kId = "urn:uuid:11111111-2222-4333-8444-555555555555";

// Wraps the body in a SOAP envelope whose Action and RelatesTo the caller chooses, so that a case
// can spoil one of them and leave the rest good. The blanks around RelatesTo are deliberate: the
// id must be trimmed before it is compared.
std::string Matches(const std::string& strAction, const std::string& strRelatesTo,
                    const std::string& strBody) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><s:Header><a:Action>" +
           strAction + "</a:Action><a:RelatesTo> " + strRelatesTo +
           " </a:RelatesTo></s:Header><s:Body><d:ProbeMatches>" + strBody +
           "</d:ProbeMatches></s:Body></s:Envelope>";
}

// One match with a chosen endpoint and types. The transport addresses are fixed, two of them in
// one element separated by a blank, and the parser hands them back as that single string.
std::string Match(const std::string& strEndpoint, const std::string& strTypes) {
    return "<d:ProbeMatch><a:EndpointReference><a:Address>" + strEndpoint +
           "</a:Address></a:EndpointReference><d:Types>" + strTypes +
           "</d:Types><d:XAddrs>http://10.0.0.2:5357/x http://[fe80::2]:5357/x</d:XAddrs>"
           "</d:ProbeMatch>";
}

const std::string kAction = "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches";

TEST(WsDiscovery, ProbeMatchesOfOurProbe) {
    // The middle match has an empty endpoint. It is dropped by itself, and the match after it is
    // still read, so two of three remain in document order.
    const std::string strDoc =
        Matches(kAction, kId,
                Match("urn:uuid:a", "wsdp:Device pub:Computer") +
                    Match("", "no endpoint: left out") + Match("urn:uuid:b", "x"));
    std::vector<WsdMatch> vMatches;
    ASSERT_TRUE(ParseProbeMatches(strDoc.data(), strDoc.size(), kId, vMatches));
    ASSERT_EQ(vMatches.size(), 2U);
    EXPECT_EQ(vMatches[0].strEndpoint, "urn:uuid:a");
    EXPECT_EQ(vMatches[0].strTypes, "wsdp:Device pub:Computer");
    EXPECT_EQ(vMatches[0].strXAddrs, "http://10.0.0.2:5357/x http://[fe80::2]:5357/x");
    EXPECT_EQ(vMatches[1].strEndpoint, "urn:uuid:b");
    // Both type lists contain wsdp:Device, so that type cannot be what decides; pub:Computer makes
    // the first one count as storage.
    EXPECT_TRUE(AllStorage::WsdTypesAreStorage(vMatches[0].strTypes));
    EXPECT_FALSE(AllStorage::WsdTypesAreStorage("wprt:PrintDeviceType wsdp:Device"));
}

TEST(WsDiscovery, RefusedMessages) {
    const std::string strMatch = Match("urn:uuid:a", "pub:Computer");
    // Each message differs from a good one in a single respect: the id answered, the action, the
    // length or a DTD in front. The first 300 characters end before the body begins.
    for (const std::string& strDoc : {
             Matches(kAction, "urn:uuid:another-probe", strMatch),
             Matches("http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello", kId, strMatch),
             Matches(kAction, kId, strMatch).substr(0, 300), // cut short
             std::string("<!DOCTYPE x [<!ENTITY e \"e\">]>") + Matches(kAction, kId, strMatch),
         }) {
        // The list goes in with one entry and must come out with one, which shows that a refusal
        // neither clears it nor adds to it.
        std::vector<WsdMatch> vMatches = {WsdMatch{}};
        EXPECT_FALSE(ParseProbeMatches(strDoc.data(), strDoc.size(), kId, vMatches));
        EXPECT_EQ(vMatches.size(), 1U);
    }
}

// Too many matches do not make the message bad: it is accepted, and of its 40 entries
// kMaxProbeMatches are kept.
TEST(WsDiscovery, MatchesBounded) {
    std::string strBody;
    for (int i = 0; i < 40; ++i)
        strBody += Match("urn:uuid:" + std::to_string(i), "pub:Computer");
    const std::string strDoc = Matches(kAction, kId, strBody);
    std::vector<WsdMatch> vMatches;
    ASSERT_TRUE(ParseProbeMatches(strDoc.data(), strDoc.size(), kId, vMatches));
    EXPECT_EQ(vMatches.size(), AllStorage::kMaxProbeMatches);
}

TEST(WsDiscovery, Metadata) {
    // The friendly name, the model and the computer sit in three separate metadata sections, so
    // the reader has to go through all of them and not stop after the first.
    const std::string strDoc =
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
        "xmlns:x=\"http://schemas.xmlsoap.org/ws/2004/09/mex\" "
        "xmlns:p=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\" "
        "xmlns:pub=\"http://schemas.microsoft.com/windows/pub/2005/07\"><s:Header><a:RelatesTo>" +
        std::string(kId) +
        "</a:RelatesTo></s:Header><s:Body><x:Metadata><x:MetadataSection><p:ThisDevice>"
        "<p:FriendlyName>Friendly</p:FriendlyName></p:ThisDevice></x:MetadataSection>"
        "<x:MetadataSection><p:ThisModel><p:Manufacturer>Samba</p:Manufacturer><p:ModelName>"
        "Samba 4</p:ModelName></p:ThisModel></x:MetadataSection><x:MetadataSection>"
        "<p:Relationship><p:Host><pub:Computer>SHELF/Workgroup:HOME</pub:Computer></p:Host>"
        "</p:Relationship></x:MetadataSection></x:Metadata></s:Body></s:Envelope>";
    AllStorage::WsdMetadata metadata;
    ASSERT_TRUE(ParseMetadata(strDoc.data(), strDoc.size(), kId, metadata));
    EXPECT_EQ(metadata.strFriendlyName, "Friendly");
    EXPECT_EQ(metadata.strManufacturer, "Samba");
    EXPECT_EQ(metadata.strModelName, "Samba 4");
    // The Computer text is "SHELF/Workgroup:HOME"; the name is the part before the slash.
    EXPECT_EQ(AllStorage::ComputerName(metadata.strComputer), "SHELF");
    AllStorage::WsdMetadata other;
    // Metadata is tied to its request in the same way as probe answers: a good document with the
    // wrong RelatesTo is refused and fills in nothing.
    EXPECT_FALSE(ParseMetadata(strDoc.data(), strDoc.size(), "urn:uuid:other", other));
    EXPECT_TRUE(other.strComputer.empty());
}

TEST(WsDiscovery, ProbeCarriesItsId) {
    const std::string strId = AllStorage::NewMessageId();
    // The 9 characters of "urn:uuid:" and the 36 of a UUID with its hyphens make 45.
    EXPECT_EQ(strId.size(), 45U);
    EXPECT_NE(strId, AllStorage::NewMessageId());
    const std::string strProbe = AllStorage::ProbeMessage(strId);
    // The id has to appear in the message unchanged, because the answers are matched by it through
    // RelatesTo.
    EXPECT_NE(strProbe.find("<wsa:MessageID>" + strId + "</wsa:MessageID>"), std::string::npos);
    EXPECT_NE(strProbe.find("/discovery/Probe</wsa:Action>"), std::string::npos);
}

} // namespace
