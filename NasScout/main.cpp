// main.cpp - NAS Scout's program entry: loads the window definition, starts the application
// delegate and the window controller, and runs the event loop.
//
// NASSCOUT_SCREENSHOT=FILE: once the search countdown is over, the window (first row selected)
// is written to FILE as PNG and the program ends with status 0 (used by the demo).
#include "AppDelegate.h"
#include "Controller.h"
#include "FrontLog.h"

#include <QApplication>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

void writeScreenshotWhenIdle(QMainWindow& window, Controller& controller, const QString& file) {
    // Runs after the controller's own tick handler, so it sees the tick's result.
    QObject::connect(controller.mytimer, &QTimer::timeout, &window, [&window, &controller, file] {
        if (controller.counter < 11 || !controller.loginbutton->isEnabled())
            return;
        if (controller.tableview->model()->rowCount() > 0)
            controller.tableview->selectRow(0);
        const bool saved = window.grab().save(file, "PNG");
        FrontLog(QStringLiteral("screenshot %1: %2").arg(file, saved ? "written" : "failed"));
        // The discovery library is still running; end at once, as a window close does.
        std::fflush(nullptr);
        std::_Exit(saved ? 0 : 1);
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

    return QApplication::exec();
}
