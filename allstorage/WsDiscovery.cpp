/*
 * Builds and reads the SOAP messages of WS-Discovery without doing any network work itself. A
 * caller makes an id with NewMessageId, puts it into a Probe or a metadata Get, and passes the
 * same id to the matching parser, which rejects replies whose RelatesTo differs. Both parsers
 * gather trimmed texts through ReadXmlTexts into local values and hand them over only once the
 * whole message has passed. The small helpers at the end interpret the type and computer texts
 * found that way.
 */
#include "WsDiscovery.h"

#include "StorageBox.h"
#include "XmlText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

namespace AllStorage {
namespace {

// Leaves the Envelope element open: each message built on it must close it, and may use only the
// prefixes declared here.
constexpr const char* kEnvelopeOpen =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
    "xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\">";

// Senders may indent their XML, and ids are compared exactly, so "\n urn:uuid:1 " has to become
// "urn:uuid:1". Text of nothing but blanks gives "".
std::string Trimmed(const std::string& strText) {
    const std::size_t nStart = strText.find_first_not_of(" \t\r\n");
    if (nStart == std::string::npos)
        return "";
    const std::size_t nEnd = strText.find_last_not_of(" \t\r\n");
    return strText.substr(nStart, nEnd - nStart + 1);
}

bool EndsWith(const std::string& strText, const char* strSuffix) {
    const std::string strEnd(strSuffix);
    // The length test must come first; for a shorter text the subtraction would wrap round to a
    // huge position.
    return strText.size() >= strEnd.size() &&
           strText.compare(strText.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}

// The last names of path are these.
bool PathEnds(const XmlPath& path, std::initializer_list<const char*> names) {
    if (path.size() < names.size())
        return false;
    // The index of the first name to compare: a path of six names checked against two starts at 4.
    std::size_t i = path.size() - names.size();
    for (const char* strName : names) {
        if (path[i++] != strName)
            return false;
    }
    return true;
}

} // namespace

std::string NewMessageId() {
    std::random_device random;
    unsigned char bytes[16];
    // Each draw supplies one byte; its higher bits are dropped by the cast.
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random());
    // Keeps the low four bits and sets the high ones to 4: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    // Sets the top two bits to binary 10, the standard UUID variant: 0xFF becomes 0xBF, so this
    // group's first hex digit is 8, 9, a or b.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // The id takes 9 characters of prefix, 36 of UUID and the final zero, 46 in all.
    char strId[64];
    std::snprintf(strId, sizeof strId,
                  "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7],
                  bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14],
                  bytes[15]);
    return strId;
}

// The id goes in as given, and must be kept: ParseProbeMatches needs it to recognise the answers.
std::string ProbeMessage(const std::string& strMessageId) {
    return std::string(kEnvelopeOpen) +
           "<soap:Header><wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
           "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action>"
           "<wsa:MessageID>" +
           strMessageId +
           "</wsa:MessageID></soap:Header>"
           "<soap:Body><wsd:Probe><wsd:Types>wsdp:Device</wsd:Types></wsd:Probe></soap:Body>"
           "</soap:Envelope>";
}

bool ParseProbeMatches(const char* pData, std::size_t nSize, const std::string& strMessageId,
                       std::vector<WsdMatch>& vMatches) {
    std::string strAction, strRelatesTo;
    std::vector<WsdMatch> vParsed;
    // The match being read. Child elements end before their parent, so it is complete when the end
    // of its ProbeMatch is reported.
    WsdMatch current;
    const bool bWellFormed =
        ReadXmlTexts(pData, nSize, [&](const XmlPath& path, const std::string& strText) {
            if (PathIs(path, {"Envelope", "Header", "Action"}))
                strAction = Trimmed(strText);
            else if (PathIs(path, {"Envelope", "Header", "RelatesTo"}))
                strRelatesTo = Trimmed(strText);
            // The size test guards the copy of the first four names, which would otherwise run
            // past the end of a short path.
            if (path.size() < 4 || !PathIs({path.begin(), path.begin() + 4},
                                           {"Envelope", "Body", "ProbeMatches", "ProbeMatch"}))
                return;
            if (path.size() == 4) {
                // A match without an endpoint is dropped, since the endpoint is what identifies a
                // device. Matches beyond the limit are ignored, but the message still counts as
                // valid.
                if (vParsed.size() < kMaxProbeMatches && !current.strEndpoint.empty())
                    vParsed.push_back(current);
                // Reset even when nothing was stored, so the next match cannot inherit a field it
                // lacks.
                current = WsdMatch{};
            } else if (path.size() == 6 && PathEnds(path, {"EndpointReference", "Address"})) {
                current.strEndpoint = Trimmed(strText);
            } else if (path.size() == 5 && path[4] == "Types") {
                current.strTypes = Trimmed(strText);
            } else if (path.size() == 5 && path[4] == "Scopes") {
                current.strScopes = Trimmed(strText);
            } else if (path.size() == 5 && path[4] == "XAddrs") {
                current.strXAddrs = Trimmed(strText);
            }
        });
    // Only the end of the action is compared, so the namespace in front of
    // "/discovery/ProbeMatches" may differ. The id check drops answers to probes sent by other
    // programs. True does not promise a match: vMatches may come out empty.
    if (!bWellFormed || !EndsWith(strAction, "/discovery/ProbeMatches") ||
        strRelatesTo != strMessageId)
        return false;
    vMatches = std::move(vParsed);
    return true;
}

// To carries the device's endpoint id, not the URL the message is posted to; the anonymous ReplyTo
// asks for the reply in the same HTTP exchange.
std::string MetadataGetMessage(const std::string& strEndpoint, const std::string& strMessageId) {
    return std::string(kEnvelopeOpen) + "<soap:Header><wsa:To>" + strEndpoint +
           "</wsa:To><wsa:Action>http://schemas.xmlsoap.org/ws/2004/09/transfer/Get"
           "</wsa:Action><wsa:MessageID>" +
           strMessageId +
           "</wsa:MessageID><wsa:ReplyTo><wsa:Address>"
           "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous"
           "</wsa:Address></wsa:ReplyTo></soap:Header><soap:Body/></soap:Envelope>";
}

bool ParseMetadata(const char* pData, std::size_t nSize, const std::string& strMessageId,
                   WsdMetadata& metadata) {
    std::string strRelatesTo;
    WsdMetadata parsed;
    const bool bWellFormed =
        ReadXmlTexts(pData, nSize, [&](const XmlPath& path, const std::string& strText) {
            if (PathIs(path, {"Envelope", "Header", "RelatesTo"}))
                strRelatesTo = Trimmed(strText);
            if (path.size() < 3 || path[0] != "Envelope" || path[1] != "Body")
                return;
            // Matching by the last names lets the sections sit at any depth below Body, whatever
            // elements wrap them. If a name occurs twice, the later text wins.
            if (PathEnds(path, {"ThisDevice", "FriendlyName"}))
                parsed.strFriendlyName = Trimmed(strText);
            else if (PathEnds(path, {"ThisModel", "Manufacturer"}))
                parsed.strManufacturer = Trimmed(strText);
            else if (PathEnds(path, {"ThisModel", "ModelName"}))
                parsed.strModelName = Trimmed(strText);
            else if (PathEnds(path, {"Relationship", "Host", "Computer"}))
                parsed.strComputer = Trimmed(strText);
        });
    // A manufacturer alone does not count as an answer, because it neither names the box nor tells
    // its model.
    if (!bWellFormed || strRelatesTo != strMessageId ||
        (parsed.strFriendlyName.empty() && parsed.strComputer.empty() &&
         parsed.strModelName.empty()))
        return false;
    metadata = std::move(parsed);
    return true;
}

std::string ComputerName(const std::string& strComputer) {
    // Without a "/" find gives npos and the whole text is returned.
    return strComputer.substr(0, strComputer.find('/'));
}

bool WsdTypesAreStorage(const std::string& strTypes) {
    // "wsdp:Device pub:Computer" matches by "computer" once lowered, whatever prefix the sender
    // chose; "wsdp:Device" alone does not match.
    const std::string strLower = LowerAscii(strTypes);
    for (const char* strWord : {"computer", "storage", "nas"}) {
        if (strLower.find(strWord) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace AllStorage
