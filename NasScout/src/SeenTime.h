// SeenTime.h - when a device was seen, as the window shows it: the user's short date and time
// format with the year in four digits ("1/2/2027 8:31 PM", "02.01.2027 20:31").
//
// Threads: any.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace SeenTime {

// The locale's short date-time format with a two-digit year widened to four.
QString format(const QLocale& locale = QLocale());
QString text(const QDateTime& when, const QLocale& locale = QLocale());
// Seconds since the epoch, in local time.
QString fromSecs(qint64 secs, const QLocale& locale = QLocale());

} // namespace SeenTime
