// TextEscape.cpp - escaping of device texts for every output.
#include "TextEscape.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Must equal the array size in SlotText's parameter, where it bounds the search for the NUL.
constexpr std::size_t kSlotSize = 32;

// Writes two upper-case digits for any byte: 0xE9 gives \xE9, 0x07 gives \x07.
void AppendHexEscape(std::string& out, unsigned char byte) {
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// Characters that draw nothing themselves but change or hide what is around them: the
// bidirectional controls, zero-width characters and joiners, the byte order mark, the
// interlinear annotation marks, the tag characters, the other format characters (Unicode
// category Cf) and default-ignorable characters, and the line and paragraph separators.
// Variation selectors U+FE00 to U+FE0F stay: they only choose a glyph.
bool IsInvisibleFormat(char32_t cp) {
    struct Range {
        char32_t first, last;
    };
    // Both ends of a range are included. The last one also takes in the supplementary variation
    // selectors U+E0100 to U+E01EF, which are therefore hidden, unlike U+FE00 to U+FE0F.
    static const Range kRanges[] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
        {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
        {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},
        {0x2028, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFEFF, 0xFEFF},
        {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    return std::any_of(std::begin(kRanges), std::end(kRanges),
                       [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

} // namespace

std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t nLeft) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80)
        return 1;
    std::size_t nLen = 0;
    // Only the second byte ever has a narrower range. E0 80 80 would be an overlong U+0000, ED A0
    // 80 the surrogate U+D800, F0 80 80 80 overlong again, and F4 90 80 80 would be U+110000.
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        nLen = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        nLen = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        nLen = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        // Continuation bytes, C0 and C1 (overlong forms only) and F5 to FF cannot start a
        // sequence.
        return 0;
    }
    // Must come before the reads of p[1] and beyond, which a truncated sequence does not have.
    if (nLen > nLeft)
        return 0;
    if (p[1] < lo || p[1] > hi)
        return 0;
    for (std::size_t i = 2; i < nLen; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return nLen;
}

// Does no checking, so nLen must come from Utf8SequenceLength and not be 0. For E2 80 AE the lead
// byte gives 2, the next byte 0x80, and the last 0x202E.
char32_t DecodeUtf8(const unsigned char* p, std::size_t nLen) {
    if (nLen == 1)
        return p[0];
    static const unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t cp = p[0] & kLeadMask[nLen];
    for (std::size_t i = 1; i < nLen; ++i)
        cp = (cp << 6) | (p[i] & 0x3F);
    return cp;
}

bool IsHiddenCharacter(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || IsInvisibleFormat(cp);
}

std::string EscapeDeviceText(const char* pText, std::size_t nSize, TextTarget target) {
    const auto* p = reinterpret_cast<const unsigned char*>(pText);
    std::string out;
    out.reserve(nSize);
    std::size_t nPos = 0;
    while (nPos < nSize) {
        // An invalid byte is escaped alone and the scan resumes at the next one, so valid text
        // after it survives: E2 80 41 becomes \xE2\x80A.
        const std::size_t nLen = Utf8SequenceLength(p + nPos, nSize - nPos);
        // A backslash is escaped too, so that "\xE9" sent as text stays apart from the byte.
        if (nLen == 0 || p[nPos] == '\\') {
            AppendHexEscape(out, p[nPos]);
            ++nPos;
            continue;
        }
        // All bytes of a hidden character are escaped, so U+202E becomes \xE2\x80\xAE.
        if (target == TextTarget::Terminal && IsHiddenCharacter(DecodeUtf8(p + nPos, nLen))) {
            for (std::size_t i = 0; i < nLen; ++i)
                AppendHexEscape(out, p[nPos + i]);
        } else {
            out.append(pText + nPos, nLen);
        }
        nPos += nLen;
    }
    return out;
}

// strnlen, because a text that fills the slot has no NUL.
std::string SlotText(const char (&slot)[32], TextTarget target) {
    return EscapeDeviceText(slot, strnlen(slot, kSlotSize), target);
}

// Escapes the stretches between backslashes and copies each backslash as it is, so \xE9 does not
// become \x5CxE9. A backslash byte never occurs inside a multi-byte UTF-8 sequence, so the cuts
// split no character.
std::string TerminalFromJsonText(const std::string& strText) {
    std::string out;
    std::size_t nStart = 0;
    for (;;) {
        const std::size_t nSlash = strText.find('\\', nStart);
        const std::size_t nEnd = nSlash == std::string::npos ? strText.size() : nSlash;
        out += EscapeDeviceText(strText.data() + nStart, nEnd - nStart, TextTarget::Terminal);
        if (nSlash == std::string::npos)
            return out;
        out += '\\';
        nStart = nSlash + 1;
    }
}

std::string NameFromJsonText(const std::string& strText) {
    // Decided for the whole name before the loop: ".." becomes \x2E\x2E, while "nas.local" keeps
    // its dot. An empty name stays empty.
    const bool bDotsOnly = !strText.empty() && strText.find_first_not_of('.') == std::string::npos;
    std::string out;
    // Runs over the escaped text, which is harmless to the escapes: they consist of a backslash, x
    // and hex digits, none of which is replaced here.
    for (const char c : TerminalFromJsonText(strText)) {
        if (c == '/' || c == '#' || c == '+' || (bDotsOnly && c == '.'))
            AppendHexEscape(out, static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

// Backslashes pass through unchanged, so escapes already in the text stay readable as \xHH.
std::string MarkHiddenCharacters(const std::string& strText) {
    const auto* p = reinterpret_cast<const unsigned char*>(strText.data());
    std::string out;
    out.reserve(strText.size());
    for (std::size_t nPos = 0; nPos < strText.size();) {
        const std::size_t nLen = Utf8SequenceLength(p + nPos, strText.size() - nPos);
        if (nLen == 0) {
            out += "\uFFFD"; // the replacement character
            ++nPos;
            continue;
        }
        const char32_t cp = DecodeUtf8(p + nPos, nLen);
        if (IsHiddenCharacter(cp)) {
            static const char kHex[] = "0123456789ABCDEF";
            std::string strHex;
            // Digits are put in front, lowest first, until the value is used up and there are at
            // least four: U+0007 gives "0007", U+E0001 gives "E0001".
            for (char32_t v = cp; v != 0 || strHex.size() < 4; v >>= 4)
                strHex.insert(strHex.begin(), kHex[v & 0x0F]);
            out += "\u27E8U+" + strHex + "\u27E9";
        } else {
            out.append(strText, nPos, nLen);
        }
        nPos += nLen;
    }
    return out;
}
