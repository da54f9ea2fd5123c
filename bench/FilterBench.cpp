// FilterBench.cpp - bench_filter [ROUNDS]
//
// One keystroke in the window's filter field with 1,000 local and 50,000 remote rows: the
// rows made as the window makes them (DeviceRows::makeItems), the table's proxy
// (DeviceFilter) sorting by host name, and the time of setText for a growing host name
// ("m", "me", ... "media-0500"), from the text's change to the proxy's rows being ready.
// Prints min/median/max over ROUNDS (default 5) of the slowest keystroke of each round.
#include "DeviceFilter.h"
#include "DeviceRows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardItemModel>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char* argv[]) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    QApplication app(argc, argv);
    QStandardItemModel model(0, 3);
    const QStringList keys = {"HomeHost", "IP", "DeviceType"};
    const Captions captions;
    for (int i = 0; i < 51000; ++i) {
        ShownDevice device;
        deviceinfo& r = device.entry.record;
        const QByteArray host =
            (i < 1000 ? QStringLiteral("media-%1") : QStringLiteral("remote-%1"))
                .arg(i, 4, 10, QLatin1Char('0'))
                .toLatin1();
        const QByteArray ip = QStringLiteral("10.%1.%2.%3")
                                  .arg(i / 65536)
                                  .arg((i / 256) % 256)
                                  .arg(i % 256)
                                  .toLatin1();
        std::strncpy(r.host, host.constData(), sizeof r.host - 1);
        std::strncpy(r.ip, ip.constData(), sizeof r.ip - 1);
        std::strncpy(r.product, "NS-4", sizeof r.product - 1);
        std::strncpy(r.factory, "QEV", sizeof r.factory - 1);
        if (i >= 1000)
            device.site = QStringLiteral("site-%1").arg(i % 40);
        const QVariantMap row = {{"HomeHost", QString::fromLatin1(host)},
                                 {"IP", QString::fromLatin1(ip)},
                                 {"DeviceType", QStringLiteral("NS-4")}};
        model.appendRow(DeviceRows::makeItems(row, device, keys, 3, captions));
    }
    DeviceFilter filter;
    filter.setReadTable([] { return NeighbourTable::Snapshot(std::string()); });
    filter.setSourceModel(&model);
    filter.setSortRole(DeviceRows::kSortRole);
    filter.sort(0);

    const QString typed = QStringLiteral("media-0500");
    std::vector<double> slowest;
    for (int round = 0; round < rounds; ++round) {
        double worst = 0;
        for (int n = 1; n <= typed.size(); ++n) {
            QElapsedTimer t;
            t.start();
            filter.setText(typed.left(n));
            const int rows = filter.rowCount();
            worst = std::max(worst, static_cast<double>(t.nsecsElapsed()) / 1e6);
            if (n == typed.size() && rows != 1)
                std::fprintf(stderr, "bench_filter: %d rows left, not 1\n", rows);
        }
        filter.setText(QString());
        slowest.push_back(worst);
    }
    std::sort(slowest.begin(), slowest.end());
    std::printf("keystroke_ms=%.1f/%.1f/%.1f rows=51000\n", slowest.front(),
                slowest[slowest.size() / 2], slowest.back());
    return 0;
}
