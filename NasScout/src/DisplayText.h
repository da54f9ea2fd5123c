// DisplayText.h - device texts made safe to draw: characters that would reorder, hide or break
// what is drawn become visible markers.
//
// Threads: plain functions over values; safe from any thread.
#pragma once

#include <QString>

#include <cstddef>

namespace DisplayText {

// text with every bidirectional control (U+202A-202E, U+2066-2069, U+200E, U+200F, U+061C),
// every other invisible format character (Unicode category Cf: zero-width spaces and joiners,
// the byte order mark, soft hyphens, tags, ...), every control character (C0, DEL, C1) and the
// line and paragraph separators replaced by a marker naming it, as in "abc⟨U+202E⟩gnp.exe".
// Everything else is kept as it is; bytes that were not UTF-8 are already U+FFFD here.
QString visible(const QString& text);

// A name another site's finder chose (its site name, as the broker layer holds it) made safe to
// draw: as the terminal shows it ("../../etc" as "..\x2F..\x2Fetc", "#+" as "\x23\x2B"), so
// that it can pass neither for a path nor for a topic filter.
QString siteName(const QString& site);

// True when visible(text) would change text.
bool hasHiddenCharacters(const QString& text);

// A record's text slot as text: the bytes up to the first NUL, at most size, as UTF-8 (bytes
// that are not UTF-8 become U+FFFD; a leading byte order mark is kept).
QString fromSlot(const char* slot, std::size_t size);

} // namespace DisplayText
