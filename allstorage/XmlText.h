// XmlText.h - reads an XML document with Expat and hands on each element's own text as the
// element ends, with the path of local names (namespaces and prefixes left off) from the root.
//
// Bounded: documents with a DOCTYPE are refused (no entities of their own, so no entity
// expansion), elements deeper than kMaxDepth are refused, and each element's text is cut to
// kMaxText bytes. Text is raw bytes as the document has them, after Expat's decoding.
//
// Threads: a plain function over its arguments; safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace AllStorage {

inline constexpr std::size_t kMaxXmlDepth = 24;

using XmlPath = std::vector<std::string>;
using XmlElementEnd = std::function<void(const XmlPath& path, const std::string& strText)>;

// False when the document is not well-formed, has a DOCTYPE or is too deep; onEnd may have
// been called for some elements before that.
bool ReadXmlTexts(const char* pData, std::size_t nSize, const XmlElementEnd& onEnd);

// True when path is exactly the names given.
bool PathIs(const XmlPath& path, std::initializer_list<const char*> names);

} // namespace AllStorage
