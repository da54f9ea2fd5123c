// DeviceListModel.cpp - the window's device list.
#include "DeviceListModel.h"

#include "DeviceRows.h"
#include "DisplayText.h"

#include <QStandardItemModel>

namespace {

// One 32-byte text slot as text: the bytes up to the first NUL, never past the slot.
QString slotText(const char (&slot)[32]) {
    return DisplayText::fromSlot(slot, sizeof slot);
}

} // namespace

DeviceListModel::DeviceListModel(Registry registry, Captions captions, QObject* parent)
    : QObject(parent), m_registry(std::move(registry)), m_captions(std::move(captions)) {}

// Must run before rebuild or removeAllRows, which use m_rows without a null check.
void DeviceListModel::attach(QStandardItemModel* rows, QStringList columnKeys) {
    m_rows = rows;
    m_columnKeys = std::move(columnKeys);
}

// The result refers to m_copy itself, so the next call changes what an earlier caller still holds
// by reference.
const std::vector<DeviceEntry>& DeviceListModel::takeCopy() {
    m_registry.list(m_copy);
    return m_copy;
}

void DeviceListModel::rebuild(const std::vector<DeviceEntry>& list) {
    removeAllRows();
    QList<Row> built;
    built.reserve(static_cast<qsizetype>(list.size()));
    for (const DeviceEntry& entry : list) {
        const Row row = rowFromRecord(entry.record);
        built.append(row);
        // A registry entry is shown as found here: not remembered, with no stored MAC, no site and
        // not offline. The cell count comes from the table, not from the number of column keys.
        m_rows->appendRow(
            DeviceRows::makeItems(row, ShownDevice{entry, false, QString(), QString(), false},
                                  m_columnKeys, m_rows->columnCount(), m_captions));
    }
    // Both signals follow the loop, so a directly connected slot finds the new rows already in the
    // table.
    emit rowsReplaced(built);
    emit rowsRebuilt();
}

// Removing rows rather than clearing the model keeps its headers and its column count, which
// rebuild passes to makeItems.
void DeviceListModel::removeAllRows() {
    m_rows->removeRows(0, m_rows->rowCount());
}

void DeviceListModel::ageAndProbe() {
    m_registry.age();
    m_registry.probe();
}

void DeviceListModel::probeNow() {
    m_registry.probe();
}

// These keys are the ones makeItems looks up for each column; a column with another key gets an
// empty cell.
DeviceListModel::Row DeviceListModel::rowFromRecord(const deviceinfo& record) {
    return Row{{QStringLiteral("HomeHost"), slotText(record.host)},
               {QStringLiteral("IP"), slotText(record.ip)},
               {QStringLiteral("DeviceType"), slotText(record.product)}};
}
