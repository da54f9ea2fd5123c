/*
 * Reads an XML document held in memory with Expat and reports each element's path and text when
 * the element ends. The handlers share a Reader that ReadXmlTexts passes as Expat's user data; it
 * holds two stacks, of names and of texts. Documents with a DOCTYPE or too deep a nesting are
 * refused. Elements may already have been reported when an error appears, so callers must not use
 * what they collected until ReadXmlTexts returns true.
 */
#include "XmlText.h"

#include "StorageBox.h"

#include <expat.h>

#include <climits>
#include <cstring>

namespace AllStorage {
namespace {

// vPath and vTexts grow and shrink together: the last text belongs to the last name.
struct Reader {
    XML_Parser parser = nullptr;
    const XmlElementEnd* pOnEnd = nullptr;
    XmlPath vPath;
    std::vector<std::string> vTexts;
    bool bRefused = false;
};

// Expat gives namespaced names as "URI NAME" (separator ' ') and others as "prefix:NAME".
std::string LocalName(const char* strName) {
    // The URI is cut off first because it contains colons itself: "urn:x device" gives "device",
    // where searching for the colon first would give "x device".
    const char* pStart = std::strrchr(strName, ' ');
    pStart = pStart != nullptr ? pStart + 1 : strName;
    const char* pColon = std::strrchr(pStart, ':');
    return pColon != nullptr ? pColon + 1 : pStart;
}

void Refuse(Reader& reader) {
    reader.bRefused = true;
    // XML_FALSE makes the stop final, so XML_Parse returns an error instead of a parser that can
    // be resumed.
    XML_StopParser(reader.parser, XML_FALSE);
}

void XMLCALL OnStart(void* pData, const XML_Char* strName, const XML_Char** /*attributes*/) {
    Reader& reader = *static_cast<Reader*>(pData);
    // Checked before the push, so the stacks never hold more than kMaxXmlDepth entries.
    if (reader.vPath.size() >= kMaxXmlDepth) {
        Refuse(reader);
        return;
    }
    reader.vPath.push_back(LocalName(strName));
    reader.vTexts.emplace_back();
}

void XMLCALL OnEnd(void* pData, const XML_Char* /*strName*/) {
    Reader& reader = *static_cast<Reader*>(pData);
    if (reader.vPath.empty())
        return;
    (*reader.pOnEnd)(reader.vPath, reader.vTexts.back());
    // Popped only after the report, so the callback sees the ending element as the last name of
    // the path.
    reader.vPath.pop_back();
    reader.vTexts.pop_back();
}

void XMLCALL OnText(void* pData, const XML_Char* pText, int nLength) {
    Reader& reader = *static_cast<Reader*>(pData);
    if (reader.vTexts.empty() || nLength <= 0)
        return;
    std::string& strText = reader.vTexts.back();
    // Expat may deliver one text in several pieces, so they are appended up to kMaxText in total.
    // With room for 6 bytes a piece of 10 adds 6, and later ones nothing. The inner min keeps the
    // subtraction from wrapping.
    const std::size_t nRoom = kMaxText - std::min(kMaxText, strText.size());
    strText.append(pText, std::min<std::size_t>(nRoom, static_cast<std::size_t>(nLength)));
}

void XMLCALL OnDoctype(void* pData, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    // Entities are declared inside a DOCTYPE, so refusing it stops a small document from expanding
    // into a huge one.
    Refuse(*static_cast<Reader*>(pData));
}

} // namespace

bool ReadXmlTexts(const char* pData, std::size_t nSize, const XmlElementEnd& onEnd) {
    // XML_Parse takes its length as an int, so a larger size would not survive the cast below.
    if (pData == nullptr || nSize > static_cast<std::size_t>(INT_MAX))
        return false;
    Reader reader;
    reader.pOnEnd = &onEnd;
    // LocalName relies on this blank as the separator between URI and name.
    reader.parser = XML_ParserCreateNS(nullptr, ' ');
    if (reader.parser == nullptr)
        return false;
    XML_SetUserData(reader.parser, &reader);
    XML_SetElementHandler(reader.parser, &OnStart, &OnEnd);
    XML_SetCharacterDataHandler(reader.parser, &OnText);
    XML_SetStartDoctypeDeclHandler(reader.parser, &OnDoctype);
    XML_SetParamEntityParsing(reader.parser, XML_PARAM_ENTITY_PARSING_NEVER);
    // XML_TRUE marks this as the whole input, so a document cut off in the middle is an error.
    const XML_Status status = XML_Parse(reader.parser, pData, static_cast<int>(nSize), XML_TRUE);
    XML_ParserFree(reader.parser);
    return status == XML_STATUS_OK && !reader.bRefused;
}

bool PathIs(const XmlPath& path, std::initializer_list<const char*> names) {
    // The path must match in full; equal sizes also keep the index below in range.
    if (path.size() != names.size())
        return false;
    std::size_t i = 0;
    for (const char* strName : names) {
        if (path[i++] != strName)
            return false;
    }
    return true;
}

} // namespace AllStorage
