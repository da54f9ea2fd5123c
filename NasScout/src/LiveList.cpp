// LiveList.cpp - the table kept up to date after the countdown.
#include "LiveList.h"

#include "DeviceListModel.h"
#include "DeviceRows.h"

#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <cstring>

// Keeps the table in step with the device registry between searches. idleTick() starts the
// 10-second rounds and compares the registry with m_shown, the list the rows were last built from;
// a difference leads to a rebuild and changed(). A round only ages and probes the registry, so its
// effect reaches the table at a later tick. searchStarted() stops the rounds until idleTick() is
// called again.
LiveList::LiveList(DeviceListModel& list, QTableView* table, QObject* parent)
    : QObject(parent), m_list(list), m_table(table) {
    m_rounds.setInterval(kRoundSeconds * 1000);
    connect(&m_rounds, &QTimer::timeout, this, &LiveList::runRound);
}

void LiveList::runRound() {
    m_list.ageAndProbe();
}

// Enabling starts nothing by itself: the next idleTick() starts the rounds. Disabling leaves the
// rows as they are.
void LiveList::setEnabled(bool enabled) {
    m_enabled = enabled;
    if (!enabled)
        m_rounds.stop();
}

void LiveList::searchStarted() {
    m_rounds.stop();
    m_lastChange.reset();
}

void LiveList::rowsRebuilt() {
    m_shown = m_list.registryCopy();
}

void LiveList::idleTick() {
    if (!m_enabled)
        return;
    if (!m_rounds.isActive())
        m_rounds.start();
    const std::vector<DeviceEntry>& now = m_list.registryCopy();
    // m_shown is set only in rowsRebuilt(), which therefore has to run after each rebuild;
    // otherwise the next tick would find the same difference and rebuild again.
    if (sameList(now, m_shown))
        return;

    // The selected device stays selected when it is still there.
    QTableView* table = m_table;
    QString selectedIp;
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    // With no row or several rows selected the address stays empty, and no selection is restored
    // below.
    if (selected.size() == 1)
        selectedIp = selected.first()
                         .siblingAtColumn(0)
                         .data(Qt::UserRole)
                         .toMap()
                         .value(QStringLiteral("IP"))
                         .toString();
    m_list.rebuild(now);
    if (!selectedIp.isEmpty()) {
        const QAbstractItemModel* rows = table->model();
        for (int row = 0; row < rows->rowCount(); ++row) {
            const QModelIndex cell = rows->index(row, 0);
            const std::optional<ShownDevice> device = DeviceRows::deviceAt(cell);
            // A remembered row can carry the same address, so it is passed over in favour of the
            // found device.
            if (device && !device->remembered &&
                cell.data(Qt::UserRole).toMap().value(QStringLiteral("IP")).toString() ==
                    selectedIp) {
                table->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
                break;
            }
        }
    }
    m_lastChange = QDateTime::currentDateTime();
    emit changed();
}

bool LiveList::sameList(const std::vector<DeviceEntry>& a, const std::vector<DeviceEntry>& b) {
    if (a.size() != b.size())
        return false;
    // Entries are compared position by position, so the same devices in another order count as a
    // change.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a[i].record.compare(b[i].record) || a[i].origin.strSender != b[i].origin.strSender)
            return false;
    }
    return true;
}
