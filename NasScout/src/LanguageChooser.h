// LanguageChooser.h - picks the caption file from the user's first preferred language.
//
// Threads: any; pathForResource reads the environment, so do not change it concurrently.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace LanguageChooser {

// Environment variable naming a directory whose NAME.xml files replace the built-in ones, so a
// translator can try a caption file without rebuilding.
inline constexpr char kCaptionsDirVariable[] = "NASSCOUT_CAPTIONS_DIR";

// The first entry of the user's preferred languages (QLocale::system().uiLanguages()), named
// as macOS names it (macStyleLanguageName). Empty when the list is empty. This is the name that
// the caller logs as "current=NAME" and hands to resourceNameForLanguage.
QString firstPreferredLanguage();
// The same for a given list.
QString firstPreferredLanguage(const QStringList& uiLanguages);
// A Chinese identifier becomes "zh-Hans" or "zh-Hant" from its script (zh-CN, zh-SG, zh ->
// zh-Hans; zh-TW, zh-HK, zh-Hant-TW -> zh-Hant); every other identifier is returned unchanged.
QString macStyleLanguageName(const QString& uiLanguage);
// "zh-Hans" -> "XML_ch", "zh-Hant" -> "XML_tl", anything else -> "XML_en" (whole-string match).
QString resourceNameForLanguage(const QString& language);
// Path of the caption file NAME.TYPE: from the directory in $NASSCOUT_CAPTIONS_DIR when it
// holds that file, else the compiled-in resource ":/captions/NAME.TYPE". Empty when there is
// none.
QString pathForResource(const QString& name, const QString& type = QStringLiteral("xml"));
// The whole file; none when the path is empty, the file cannot be read, or it is larger than
// ParseOperation::kMaxDocumentSize. An empty file gives empty bytes.
std::optional<QByteArray> dataWithContentsOfFile(const QString& path);

} // namespace LanguageChooser
