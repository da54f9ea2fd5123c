// TextEscape.h - device texts made safe for each place they leave the process.
//
// Device texts are raw bytes as the device (or a finder at another site) sent them. Every
// output escapes them here, and nowhere else:
//  - JSON and MQTT payloads: bytes that are not valid UTF-8 become the four characters \xHH
//    (the convention of Python's "backslashreplace"), so JSON is always valid and nothing is
//    dropped; a backslash itself becomes \x5C, so the escape cannot be confused with text that
//    looks like one. Control and format characters stay: JSON's own escaping handles them.
//  - Terminal, log lines and CSV: as for JSON, and also the C0 and C1 control characters, DEL
//    and the invisible format characters (bidirectional controls such as U+202E, zero-width
//    characters, the byte order mark, ...) are escaped the same way, byte by byte of their
//    UTF-8 form, so that a text can neither move the cursor nor reorder or hide what is shown.
//  - The window: the same characters become a visible marker naming them, "⟨U+202E⟩".
//
// A text of the JSON form (what a published payload carries) is escaped for the terminal with
// TerminalFromJsonText: a backslash there only ever starts an escape and is left alone.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include <cstddef>
#include <string>

enum class TextTarget {
    Json,     // valid UTF-8; JSON's own escaping handles control characters (also MQTT payloads)
    Terminal, // also escapes C0 and C1 control characters, DEL and invisible format characters
    Log = Terminal, // lines of standard output and standard error
    Csv = Terminal, // the cells of a CSV file, before its quoting
};

// The bytes [pText, pText + nSize), made valid UTF-8 for the target.
std::string EscapeDeviceText(const char* pText, std::size_t nSize, TextTarget target);
inline std::string EscapeDeviceText(const std::string& strText, TextTarget target) {
    return EscapeDeviceText(strText.data(), strText.size(), target);
}

// One 32-byte slot of a record, read up to its NUL (or its end), escaped for the target.
std::string SlotText(const char (&slot)[32], TextTarget target);

// A text of the JSON form (valid UTF-8, backslashes only in escapes) made safe for a terminal,
// a log line or a CSV cell. Bytes that are not UTF-8 are escaped too, should any be there.
std::string TerminalFromJsonText(const std::string& strText);

// A name that another finder chose (a site's name, a device's id) made safe for a terminal, a
// log line or the window, from its JSON form: as TerminalFromJsonText, and also "/", "#" and
// "+" as \xHH, and a name of dots alone ("." or "..") with every dot so, so that it can pass
// neither for a path nor for a topic filter.
std::string NameFromJsonText(const std::string& strText);

// Whether the code point is a control or invisible format character that no output other than
// JSON may carry as it is.
bool IsHiddenCharacter(char32_t cp);

// Valid UTF-8 text with each hidden character replaced by "⟨U+XXXX⟩" (upper-case hex, at least
// four digits), for the window. Bytes that are not UTF-8 become U+FFFD.
std::string MarkHiddenCharacters(const std::string& strText);

// Length of the valid UTF-8 sequence at p (at most nLeft bytes, nLeft > 0), or 0 if there is
// none: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t nLeft);
// The code point of the valid UTF-8 sequence [p, p + nLen).
char32_t DecodeUtf8(const unsigned char* p, std::size_t nLen);
