// CaptionTestSupport.h - runs a ParseOperation the way the window does (a worker thread for the
// parse, the main thread's event loop for the notifications) and records what comes back.
#pragma once

#include "FontNode.h"
#include "FrontLog.h"
#include "FrontLogLines.h"
#include "NotificationCenter.h"
#include "ParseOperation.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>
#include <thread>

inline void PrintTo(const std::optional<QString>& s, std::ostream* os) {
    if (s) {
        *os << '"' << s->toStdString() << '"';
    } else {
        *os << "(absent)";
    }
}

inline void PrintTo(const FontNode& n, std::ostream* os) {
    *os << "{KeyString=";
    PrintTo(n.KeyString, os);
    *os << " String=";
    PrintTo(n.String, os);
    *os << " Font=";
    PrintTo(n.Font, os);
    *os << " Color=";
    PrintTo(n.FontColor, os);
    *os << " Size=";
    PrintTo(n.FontSize, os);
    *os << " Offset=";
    PrintTo(n.FontOffset, os);
    *os << '}';
}

// One QCoreApplication for the whole test program, on the thread that runs the tests.
inline QCoreApplication* EnsureCoreApplication() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        return app;
    }
    static int argc = 1;
    static char name[] = "nasscout-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

// Every FrontLog line, collected from any thread, while the object lives; silent afterwards.
class LogCapture {
public:
    LogCapture() { m_lines.install(); }
    ~LogCapture() {
        SetFrontLogSink([](const QString&) {});
    }
    QStringList lines() const { return m_lines.lines(); }

private:
    FrontLogLines m_lines;
};

struct ParseRun {
    QHash<QString, FontNode> entries;
    int refreshCount = 0;
    int entriesAtRefresh = -1;      // dictionary size when the refresh notification arrived
    bool finishedAtRefresh = false; // whether the parse had returned by then
    std::vector<XmlParseError> errors;
    QStringList log;
    bool finished = false;     // the parse returned within its deadline
    bool allDelivered = false; // every notification posted by the parse has been delivered
};

// Waits on the main thread's event loop until everything queued on the notification centre up
// to now has been delivered, or the deadline passes. Returns whether it was delivered.
inline bool DrainNotifications(int deadlineMs = 10000) {
    static const QString kSentinel = QStringLiteral("nasscout.test.sentinel");
    NotificationCenter* center = NotificationCenter::defaultCenter();
    QObject observer;
    QEventLoop loop;
    bool arrived = false;
    center->addObserver(&observer, kSentinel, [&](const Notification&) {
        arrived = true;
        loop.quit();
    });
    // Delivery is in posting order, so the sentinel comes after everything posted before it.
    center->postNotificationName(kSentinel, nullptr);
    QTimer::singleShot(deadlineMs, &loop, &QEventLoop::quit);
    if (!arrived) {
        loop.exec();
    }
    center->removeObserver(&observer);
    return arrived;
}

// Parses doc on a worker thread while the main thread runs its event loop, as the window does:
// notifications are delivered while the parse is still running, so what an observer sees of
// the dictionary is what the parse had stored when it posted. Waits, with deadlines, for the
// parse and for every notification it posted.
inline ParseRun RunParse(ParseOperation& op, int deadlineMs = 10000) {
    EnsureCoreApplication();
    ParseRun run;
    LogCapture capture;
    NotificationCenter* center = NotificationCenter::defaultCenter();
    QObject observer;
    QThread* mainThread = QCoreApplication::instance()->thread();
    center->addObserver(&observer, kReflashLanguage, [&](const Notification& n) {
        EXPECT_EQ(QThread::currentThread(), mainThread);
        EXPECT_EQ(n.object, &op);
        EXPECT_TRUE(n.userInfo.isEmpty());
        ++run.refreshCount;
        run.entriesAtRefresh = op.count();
        run.finishedAtRefresh = op.isFinished();
    });
    center->addObserver(&observer, kEarthquakesErrorNotif, [&](const Notification& n) {
        EXPECT_EQ(QThread::currentThread(), mainThread);
        EXPECT_EQ(n.object, &op);
        EXPECT_EQ(n.userInfo.size(), 1);
        const QVariant v = n.userInfo.value(kEarthquakesMsgErrorKey);
        EXPECT_TRUE(v.canConvert<XmlParseError>());
        run.errors.push_back(v.value<XmlParseError>());
    });

    // A thread of its own rather than a pool's: its end is a plain join.
    std::thread worker([&op] { op.run(); });
    // The main thread's event loop runs until the parse has returned (its flag is watched from
    // here, so nothing but the parse itself posts from the worker) or the deadline passes.
    QEventLoop loop;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&op, &loop] {
        if (op.isFinished()) {
            loop.quit();
        }
    });
    watch.start();
    QTimer::singleShot(deadlineMs, &loop, &QEventLoop::quit);
    loop.exec();
    run.finished = op.isFinished();
    // A parse stuck past its deadline keeps the test here until ctest's time limit ends it.
    worker.join();
    run.allDelivered = run.finished && DrainNotifications(deadlineMs);
    center->removeObserver(&observer);
    run.entries = op.entries();
    run.log = capture.lines();
    return run;
}

inline ParseRun RunParse(const QByteArray& doc, int deadlineMs = 10000) {
    ParseOperation op(doc);
    return RunParse(op, deadlineMs);
}
