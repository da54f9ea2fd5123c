// SeenTime.cpp - dates with a four-digit year in the user's format.
#include "SeenTime.h"

#include <QRegularExpression>

namespace SeenTime {

QString format(const QLocale& locale) {
    QString pattern = locale.dateTimeFormat(QLocale::ShortFormat);
    // "yy" alone (not part of "yyyy") becomes "yyyy".
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)yy(?!y)"));
    pattern.replace(twoDigitYear, QStringLiteral("yyyy"));
    return pattern;
}

QString text(const QDateTime& when, const QLocale& locale) {
    return locale.toString(when, format(locale));
}

QString fromSecs(qint64 secs, const QLocale& locale) {
    return text(QDateTime::fromSecsSinceEpoch(secs), locale);
}

} // namespace SeenTime
