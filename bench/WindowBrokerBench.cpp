// WindowBrokerBench.cpp - the window's broker view with a large fleet: how long until every
// published device has its row, how long a sync takes with nothing changed, and how long a
// click on a column header takes to re-sort, with the rows there.
//
// bench_window_broker URL COUNT ROUNDS: the window (offscreen) reads the broker URL (with its
// prefix) and waits (at most 120 s) until COUNT published rows are in the table; prints one
// line "rows=N fill=S sync=S,S,... sort=S,S,..." (seconds). Sends the window's discovery
// traffic: run it only in a network namespace of its own (scripts/bench does).
#include "AppDelegate.h"
#include "BrokerDialog.h"
#include "Controller.h"
#include "RemoteList.h"
#include "WindowDefinition.h"
#include "WindowFeatures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMainWindow>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <cstdio>
#include <string>

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fputs("usage: bench_window_broker URL COUNT ROUNDS\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QMainWindow window;
    AppDelegate delegate;
    Controller controller;
    launchWindow(window, controller, delegate);
    auto* features = controller.findChild<WindowFeatures*>(QStringLiteral("windowFeatures"));
    if (features == nullptr)
        return 1;
    BrokerSetting setting;
    setting.enabled = true;
    setting.url = QString::fromLocal8Bit(argv[1]);
    const int count = std::stoi(argv[2]);
    const int rounds = std::stoi(argv[3]);
    QElapsedTimer timer;
    timer.start();
    const QString problem = features->remoteList()->apply(setting);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "bench_window_broker: %s\n", qPrintable(problem));
        return 1;
    }
    QAbstractItemModel* table = controller.array_controller;
    while (table->rowCount() < count) {
        if (timer.elapsed() > 120000) {
            std::fprintf(stderr, "bench_window_broker: %d of %d rows after 120 s\n",
                         table->rowCount(), count);
            return 1;
        }
        app.processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    const double fill = timer.nsecsElapsed() / 1e9;
    std::string sync, sort;
    QHeaderView* header = controller.tableview->horizontalHeader();
    for (int round = 0; round < rounds; ++round) {
        timer.restart();
        features->remoteList()->syncRows();
        sync += (sync.empty() ? "" : ",") + std::to_string(timer.nsecsElapsed() / 1e9);
        // What a header click does: the sort indicator moves, and the view re-sorts.
        timer.restart();
        header->setSortIndicator(round % 3,
                                 round % 2 == 0 ? Qt::DescendingOrder : Qt::AscendingOrder);
        app.processEvents();
        sort += (sort.empty() ? "" : ",") + std::to_string(timer.nsecsElapsed() / 1e9);
    }
    std::printf("rows=%d fill=%.3f sync=%s sort=%s\n", table->rowCount(), fill, sync.c_str(),
                sort.c_str());
    return 0;
}
