// AppDelegate.h - the application delegate: colours the main window and logs the launch.
//
// Threads: GUI thread only.
#pragma once

#include <QObject>

class QMainWindow;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);

    // The main window, connected by the window definition; not owned.
    QMainWindow* window = nullptr;

    // Once the window definition is loaded: the window's background colour.
    void awakeFromNib();
    // Once the event loop runs.
    void applicationDidFinishLaunching();
};
