// GuiStall.cpp - bench_gui_stall [SECONDS]
//
// The GUI thread's longest stall while the window searches and takes its report: the window
// as the program builds it, a 2 ms timer on the GUI thread, and the longest gap between two
// of its ticks over SECONDS (default 15: the countdown, the report after it, a few idle
// ticks). Then, with the window's sockets still open, what the report's gathering costs on
// the calling thread (Diagnostics::Collect, 5 calls): the work that used to run on the GUI
// thread. One line:
//   longest_gap_ms=3.1 collect_ms=7.2/7.9/9.0
// Opens the discovery sockets: run it only in a network namespace of its own.
#include "AppDelegate.h"
#include "Controller.h"
#include "Diagnostics.h"
#include "WindowDefinition.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 15;
    QApplication app(argc, argv);

    QMainWindow window;
    AppDelegate delegate;
    Controller controller;
    launchWindow(window, controller, delegate);

    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    // exit, not quit: quit closes the window, and closing it ends the process.
    QTimer::singleShot(seconds * 1000, &app, [] { QCoreApplication::exit(0); });
    app.exec();

    // With the window's sockets open, as when it takes its report.
    std::vector<double> collect;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        const Diagnostics::Report report = Diagnostics::Collect();
        collect.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        (void)report;
    }
    std::sort(collect.begin(), collect.end());
    std::printf("longest_gap_ms=%.1f collect_ms=%.1f/%.1f/%.1f\n",
                static_cast<double>(longest) / 1e6, collect.front(), collect[collect.size() / 2],
                collect.back());
    std::fflush(stdout);
    std::_Exit(0); // the library's receive threads still run, as when the window closes
}
