// LanguageChooser.h - picks the caption file from the user's first preferred language.
#pragma once

#include <QString>
#include <QStringList>

namespace LanguageChooser {

// The first entry of the user's preferred languages (QLocale::system().uiLanguages()), named
// as macOS names it: a Chinese entry becomes "zh-Hans" or "zh-Hant" from its script; every other
// entry is returned unchanged. Empty when the list is empty.
QString firstPreferredLanguage();
// The same naming for one identifier (exposed for tests).
QString macStyleLanguageName(const QString& uiLanguage);
// "zh-Hans" -> "XML_ch", "zh-Hant" -> "XML_tl", anything else -> "XML_en" (whole-string match).
QString resourceNameForLanguage(const QString& language);
// Path of the caption file NAME.xml: from the directory in $NASSCOUT_CAPTIONS_DIR when it holds
// that file, else the compiled-in resource ":/captions/NAME.xml". Empty when there is none.
QString pathForResource(const QString& name, const QString& type = QStringLiteral("xml"));
// The whole file, or a null QByteArray when it cannot be read or is larger than the cap.
QByteArray dataWithContentsOfFile(const QString& path);

} // namespace LanguageChooser
