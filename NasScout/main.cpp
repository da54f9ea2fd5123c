// main.cpp - NAS Scout's program entry: loads the window definition, starts the application
// delegate and the window controller, and runs the event loop.
//
// NASSCOUT_SCREENSHOT=FILE: once the search countdown is over, the window (first row selected)
// is written to FILE as PNG and the program ends with status 0 (used by the demo). When no
// device is in the table by then, nothing is written and the program ends with status 1.
//
// The discovery library's receive threads run from start-up to the end of the process and are
// never stopped, so the process never returns from main: every way out ends it at once.
#include "AppDelegate.h"
#include "Controller.h"
#include "FrontLog.h"
#include "WindowDefinition.h"

#include <QApplication>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// Ends the process at once, as a window close does: the discovery library's receive threads are
// still running, so no static destructor may run under them.
[[noreturn]] void endProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

void writeScreenshotWhenIdle(QMainWindow& window, Controller& controller, const QString& file) {
    // Runs after the controller's own tick handler, so it sees the tick's result.
    QObject::connect(controller.mytimer, &QTimer::timeout, &window, [&window, &controller, file] {
        if (controller.counter < 11 || !controller.loginbutton->isEnabled())
            return;
        // A picture of an empty table shows nothing of the tool: fail instead.
        if (controller.tableview->model()->rowCount() == 0) {
            FrontLog(
                QStringLiteral("screenshot %1: not written, no device in the table").arg(file));
            endProcess(1);
        }
        controller.tableview->selectRow(0);
        const bool saved = window.grab().save(file, "PNG");
        FrontLog(QStringLiteral("screenshot %1: %2").arg(file, saved ? "written" : "failed"));
        endProcess(saved ? 0 : 1);
    });
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("nasscout"));
    QApplication::setApplicationDisplayName(QStringLiteral("NAS Scout"));
    QApplication::setDesktopFileName(QStringLiteral("nasscout"));

    QMainWindow window;
    AppDelegate delegate;
    Controller controller;
    loadWindowDefinition(window, controller, delegate);
    delegate.awakeFromNib();
    controller.awakeFromNib();
    window.show();
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);

    const QString screenshot = qEnvironmentVariable("NASSCOUT_SCREENSHOT");
    if (!screenshot.isEmpty())
        writeScreenshotWhenIdle(window, controller, screenshot);

    // The event loop ends only when something asks the application to quit (closing the
    // window ends the process before that); the library is running either way.
    endProcess(QApplication::exec());
}
