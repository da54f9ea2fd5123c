// DeviceFilter.cpp - the rows that contain the filter text.
#include "DeviceFilter.h"

#include "DeviceRows.h"
#include "DisplayText.h"

// The filter works in two steps: setText stores the trimmed text and a table snapshot, then
// filterAcceptsRow tests the rows against both. The reader set here is the default that
// setReadTable can replace.
DeviceFilter::DeviceFilter(QObject* parent) : QSortFilterProxyModel(parent) {
    m_read = [] { return NeighbourTable::ReadSnapshot(); };
}

void DeviceFilter::setText(const QString& text) {
    const QString trimmed = text.trimmed();
    // Typing a space after "nas" gives the same trimmed text, so neither the table nor the rows
    // are read again.
    if (trimmed == m_text)
        return;
    m_text = trimmed;
    // The snapshot must be renewed before the rows are invalidated, because filtering them again
    // reads m_table. An empty text needs no snapshot: filterAcceptsRow accepts the row before
    // looking at it.
    if (!m_text.isEmpty() && m_read)
        m_table = m_read();
    invalidateRowsFilter();
}

bool DeviceFilter::matches(const ShownDevice& device, const QString& text,
                           const NeighbourTable::Snapshot& table) {
    const deviceinfo& record = device.entry.record;
    const QString ip = DisplayText::fromSlot(record.ip, sizeof record.ip);
    QString mac = device.mac;
    // A remembered device keeps its stored MAC, since its old address may belong to another device
    // by now.
    if (!device.remembered) {
        const std::string known = table.MacFor(ip.toStdString(), device.entry.origin.strInterface);
        // Without a table entry the device's own MAC text stays in use.
        if (!known.empty())
            mac = QString::fromStdString(known);
    }
    const QString fields[] = {DisplayText::fromSlot(record.host, sizeof record.host),
                              ip,
                              DisplayText::fromSlot(record.factory, sizeof record.factory),
                              DisplayText::fromSlot(record.product, sizeof record.product),
                              mac,
                              device.site};
    // Fields are tested one at a time, so a text cannot match across the end of one and the start
    // of the next.
    for (const QString& field : fields) {
        if (field.contains(text, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool DeviceFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (m_text.isEmpty())
        return true;
    const QModelIndex cell = sourceModel()->index(sourceRow, 0, sourceParent);
    const QVariant device = cell.data(DeviceRows::kDeviceRole);
    // A row that carries no ShownDevice stays visible under any filter text.
    if (!device.canConvert<ShownDevice>())
        return true;
    return matches(device.value<ShownDevice>(), m_text, m_table);
}
