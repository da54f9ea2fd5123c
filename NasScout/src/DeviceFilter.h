// DeviceFilter.h - the table's proxy: sorts as the header asks and, with a filter text, keeps
// only the rows whose host name, address, vendor, product, MAC address or site contain it
// (case-insensitive). Without a filter text every row stays.
//
// Threads: GUI thread only.
#pragma once

#include "NeighbourTable.h"

#include <QSortFilterProxyModel>
#include <QString>

#include <functional>

struct ShownDevice;

class DeviceFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    // The MAC addresses the neighbour table knows now, read once per filter change.
    using ReadTable = std::function<NeighbourTable::Snapshot()>;

    explicit DeviceFilter(QObject* parent = nullptr);

    void setReadTable(ReadTable read) { m_read = std::move(read); }
    QString text() const { return m_text; }
    // Filters by text ("" shows every row).
    void setText(const QString& text);
    // Whether device matches text (not empty), its MAC taken from the device or table.
    static bool matches(const ShownDevice& device, const QString& text,
                        const NeighbourTable::Snapshot& table);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString m_text;
    ReadTable m_read;
    NeighbourTable::Snapshot m_table{std::string()};
};
