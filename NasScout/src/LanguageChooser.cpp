// LanguageChooser.cpp - language naming, resource lookup and the capped file read.
#include "LanguageChooser.h"

#include "ParseOperation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace LanguageChooser {

QString firstPreferredLanguage() {
    return firstPreferredLanguage(QLocale::system().uiLanguages());
}

QString firstPreferredLanguage(const QStringList& uiLanguages) {
    if (uiLanguages.isEmpty()) {
        return QString();
    }
    return macStyleLanguageName(uiLanguages.first());
}

QString macStyleLanguageName(const QString& uiLanguage) {
    if (uiLanguage.isEmpty()) {
        return uiLanguage;
    }
    // Linux names a Chinese user's language by region (zh-CN, zh-TW); macOS by script
    // (zh-Hans, zh-Hant). QLocale fills in the likely script when the identifier has none.
    const QLocale locale(uiLanguage);
    if (locale.language() != QLocale::Chinese) {
        return uiLanguage;
    }
    switch (locale.script()) {
    case QLocale::SimplifiedHanScript:
        return QStringLiteral("zh-Hans");
    case QLocale::TraditionalHanScript:
        return QStringLiteral("zh-Hant");
    default:
        return uiLanguage;
    }
}

QString resourceNameForLanguage(const QString& language) {
    if (language == QLatin1String("zh-Hans")) {
        return QStringLiteral("XML_ch");
    }
    if (language == QLatin1String("zh-Hant")) {
        return QStringLiteral("XML_tl");
    }
    return QStringLiteral("XML_en");
}

QString pathForResource(const QString& name, const QString& type) {
    const QString fileName = name + QLatin1Char('.') + type;
    const QString overrideDir = qEnvironmentVariable(kCaptionsDirVariable);
    if (!overrideDir.isEmpty()) {
        QString candidate = QDir(overrideDir).filePath(fileName);
        if (QFileInfo(candidate).isFile()) {
            return candidate;
        }
    }
    QString resource = QStringLiteral(":/captions/") + fileName;
    if (QFileInfo(resource).isFile()) {
        return resource;
    }
    return QString();
}

std::optional<QByteArray> dataWithContentsOfFile(const QString& path) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Read to the end and give up as soon as the cap is passed, rather than trusting the
    // reported size: special files report none, and a file may grow while it is read.
    const qint64 limit = ParseOperation::kMaxDocumentSize;
    QByteArray data;
    data.reserve(static_cast<qsizetype>(std::min<qint64>(file.size(), limit) + 1));
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = file.read(buffer, sizeof buffer);
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        if (data.size() + n > limit) {
            return std::nullopt;
        }
        data.append(buffer, static_cast<qsizetype>(n));
    }
    if (data.isNull()) {
        data = QByteArray(""); // an empty file still gives (empty) bytes
    }
    return data;
}

} // namespace LanguageChooser
