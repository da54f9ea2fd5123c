// LiveList.h - "Keep the list up to date": after the countdown the table follows the registry
// (answers, alive and bye announcements, entries that aged out), and every 10 s the registry is
// aged and probed again, as the command-line finder's --watch does. Off, the table stays as the
// countdown left it.
//
// Threads: GUI thread only.
#pragma once

#include "DeviceSearchInterface.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <optional>
#include <vector>

class DeviceListModel;
class QTableView;

class LiveList : public QObject {
    Q_OBJECT
public:
    // Seconds between two rounds of ageing and probing, as the registry's refresh loop has it.
    static constexpr int kRoundSeconds = 10;

    // table shows list's rows; its selection is kept across a rebuild.
    LiveList(DeviceListModel& list, QTableView* table, QObject* parent = nullptr);

    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    // When the table last changed after the countdown; none before the first change.
    std::optional<QDateTime> lastChange() const { return m_lastChange; }
    bool roundsRunning() const { return m_rounds.isActive(); }
    // One round: the ageing pass and a probe (every kRoundSeconds while the rounds run).
    void runRound();

    // A tick after the countdown: rebuilds the rows when the registry's list differs from the
    // rows shown (anything but lifetimes and last-seen times), keeping the selected device.
    void idleTick();
    // A search (re)started: no rounds until it is over.
    void searchStarted();
    // The rows were rebuilt from the registry (by the countdown or by this object).
    void rowsRebuilt();

    // True when the two lists show the same: same length, same order, same record texts and
    // kind, same sender.
    static bool sameList(const std::vector<DeviceEntry>& a, const std::vector<DeviceEntry>& b);

signals:
    // The table changed after the countdown.
    void changed();

private:
    DeviceListModel& m_list;
    QTableView* m_table;
    QTimer m_rounds;
    bool m_enabled = false;
    std::vector<DeviceEntry> m_shown;
    std::optional<QDateTime> m_lastChange;
};
