// WindowSettings.cpp - the window's settings file.
#include "WindowSettings.h"

#include <QSettings>

namespace {

// The same file for the program and its tests, whatever the application's own names are.
QSettings settings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("nasscout"),
                     QStringLiteral("nasscout"));
}

} // namespace

namespace WindowSettings {

QVariant value(const char* key, const QVariant& fallback) {
    return settings().value(QString::fromLatin1(key), fallback);
}

void setValue(const char* key, const QVariant& value) {
    QSettings file = settings();
    file.setValue(QString::fromLatin1(key), value);
    file.sync();
}

} // namespace WindowSettings
