// DisplayText.cpp - visible markers for characters that must not reach the screen as they are.
#include "DisplayText.h"

#include "TextEscape.h"

#include <QChar>
#include <QList>
#include <QStringDecoder>

#include <cstring>

namespace {

// Whether the code point c is drawn as a marker instead of itself: the characters that every
// other output escapes too (the device-text module's list), and any other of category Cf that
// this Qt knows.
bool needsMarker(char32_t c) {
    return IsHiddenCharacter(c) || QChar::category(c) == QChar::Other_Format;
}

QString marker(char32_t c) {
    // Hex digits in upper case, at least four: U+202E, U+E0041.
    const QString hex = QString::number(static_cast<uint>(c), 16).toUpper();
    return QStringLiteral("\u27E8U+") + hex.rightJustified(4, QLatin1Char('0')) +
           QStringLiteral("\u27E9");
}

} // namespace

namespace DisplayText {

QString visible(const QString& text) {
    if (!hasHiddenCharacters(text))
        return text;
    QString shown;
    shown.reserve(text.size() + 16);
    for (const uint code : text.toUcs4()) {
        const auto c = static_cast<char32_t>(code);
        if (needsMarker(c))
            shown += marker(c);
        else
            shown += QString::fromUcs4(&c, 1);
    }
    return shown;
}

QString siteName(const QString& site) {
    return visible(QString::fromStdString(NameFromJsonText(site.toStdString())));
}

bool hasHiddenCharacters(const QString& text) {
    for (const uint c : text.toUcs4()) {
        if (needsMarker(c))
            return true;
    }
    return false;
}

QString fromSlot(const char* slot, std::size_t size) {
    // A leading byte order mark is kept, so that it is marked like any other.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                    QStringDecoder::Flag::ConvertInitialBom);
    return decode(QByteArrayView(slot, static_cast<qsizetype>(strnlen(slot, size))));
}

} // namespace DisplayText
