// AppDelegate.cpp - the application delegate.
#include "AppDelegate.h"

#include "FrontLog.h"

#include <QColor>
#include <QMainWindow>
#include <QPalette>

// Paints the main window's background and logs two moments of the start-up. The window pointer has
// to be set before awakeFromNib runs; while it is null, only the log line is written.
AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}

void AppDelegate::awakeFromNib() {
    if (window != nullptr) {
        // A slate blue, given as single-precision device RGB components.
        const QColor background = QColor::fromRgbF(0.33f, 0.41f, 0.54f, 1.0f);
        // Starting from the window's present palette keeps its other colour roles.
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, background);
        window->setPalette(palette);
        window->setAutoFillBackground(true);
    }
    FrontLog(QStringLiteral("application awakeFromNib........"));
}

void AppDelegate::applicationDidFinishLaunching() {
    FrontLog(QStringLiteral("applicationDidFinishLaunching........"));
}
