// FontNode.h - one caption entry of the language file: six attribute texts, each absent or set.
//
// Threads: a plain value; copies may go to any thread.
#pragma once

#include <QString>

#include <optional>

struct FontNode {
    std::optional<QString> KeyString;  // "KeyString": the caption key
    std::optional<QString> String;     // "String": the caption text
    std::optional<QString> Font;       // "Font": font family name
    std::optional<QString> FontColor;  // "Color": stored, not used
    std::optional<QString> FontSize;   // "Size": points, as decimal text
    std::optional<QString> FontOffset; // "Offset": stored, not used

    // Field by field; an absent field equals only an absent field (not an empty text).
    friend bool operator==(const FontNode& a, const FontNode& b) {
        return a.KeyString == b.KeyString && a.String == b.String && a.Font == b.Font &&
               a.FontColor == b.FontColor && a.FontSize == b.FontSize &&
               a.FontOffset == b.FontOffset;
    }
    friend bool operator!=(const FontNode& a, const FontNode& b) { return !(a == b); }
};
