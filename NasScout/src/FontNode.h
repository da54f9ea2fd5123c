// FontNode.h - one caption entry of the language file: six attribute texts, each absent or set.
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
};
