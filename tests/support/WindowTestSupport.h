// WindowTestSupport.h - what the window's tests share: the offscreen English environment they
// start in, and a recorder for the URLs the window hands to the desktop. A target that includes
// this header lists it among its sources, so that AUTOMOC sees UrlRecorder.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDesktopServices>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <memory>

// Offscreen platform unless one is given; English captions unless a test provides its own file.
inline void useOffscreenEnglishEnvironment() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LANGUAGE", "en_US");
    qputenv("LC_ALL", "en_US.UTF-8");
    qunsetenv("NASSCOUT_CAPTIONS_DIR");
}

// A configuration home of the test run's own, so that the window's settings and remembered
// devices never come from, or go to, the user's: $NASSCOUT_TEST_HOME when set (kept, so that a
// second run sees what the first left), else a temporary directory removed by remove(). Make
// it before the application; call remove() before the process ends without destructors. It
// sets $NASSCOUT_TEST_HOME, so child processes of the test use the same home.
class TestConfigHome {
public:
    TestConfigHome() {
        QString home = qEnvironmentVariable("NASSCOUT_TEST_HOME");
        if (home.isEmpty()) {
            m_dir = std::make_unique<QTemporaryDir>();
            home = m_dir->path();
        }
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/cache")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toLocal8Bit());
        qunsetenv("NASSCOUT_REMEMBERED_FILE");
        // A child process of the test that makes its own TestConfigHome shares this one.
        qputenv("NASSCOUT_TEST_HOME", home.toLocal8Bit());
        m_path = home;
    }
    QString path() const { return m_path; }
    QString configDir() const { return m_path + QStringLiteral("/config/nasscout"); }
    void remove() { m_dir.reset(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

// Collects the URLs handed to the desktop for the schemes the window opens (http, smb).
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QStringList urls;

    // Takes over the http, https and smb handlers from the desktop until release().
    void intercept() {
        for (const char* scheme : {"http", "https", "smb"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    static void release() {
        for (const char* scheme : {"http", "https", "smb"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

public slots:
    void open(const QUrl& url) { urls << url.toString(); }
};

// The main of a window test: a configuration home of its own, the application, the test. The
// discovery library's receive threads (and a broker connection's thread) still run at the end:
// the process ends without the static destructors, as the program does.
template <class Test> int runWindowTest(int argc, char* argv[]) {
    TestConfigHome home;
    Test::initMain();
    QApplication app(argc, argv);
    Test test;
    const int status = QTest::qExec(&test, argc, argv);
    home.remove();
    std::fflush(nullptr);
    std::_Exit(status);
}
