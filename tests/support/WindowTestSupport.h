// WindowTestSupport.h - what the window's tests share: the offscreen English environment they
// start in, and a recorder for the URLs the window hands to the desktop. A target that includes
// this header lists it among its sources, so that AUTOMOC sees UrlRecorder.
#pragma once

#include <QByteArray>
#include <QDesktopServices>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>

// Offscreen platform unless one is given; English captions unless a test provides its own file.
inline void useOffscreenEnglishEnvironment() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LANGUAGE", "en_US");
    qputenv("LC_ALL", "en_US.UTF-8");
    qunsetenv("NASSCOUT_CAPTIONS_DIR");
}

// Collects the URLs handed to the desktop for the schemes the window opens (http, smb).
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QStringList urls;

    // Takes over the http and smb handlers from the desktop until release().
    void intercept() {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("smb"), this, "open");
    }
    static void release() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("smb"));
    }

public slots:
    void open(const QUrl& url) { urls << url.toString(); }
};
