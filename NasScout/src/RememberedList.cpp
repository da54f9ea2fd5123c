// RememberedList.cpp - the remembered devices in the window.
#include "RememberedList.h"

#include "DeviceListModel.h"
#include "DisplayText.h"
#include "SeenTime.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QPalette>
#include <QSet>
#include <QStandardItemModel>

RememberedList::RememberedList(DeviceListModel& list, Captions captions, MacLookup macFor,
                               QObject* parent)
    : QObject(parent), m_list(list), m_captions(std::move(captions)),
      m_macFor(std::move(macFor)) {}

void RememberedList::load(const std::string& path) {
    m_path = path.empty() ? RememberedDevices::DefaultPath() : path;
    std::string error;
    // When the default path is empty too, nothing is read, and rememberFound() then keeps its
    // devices in memory only.
    if (!m_path.empty() && !m_devices.Load(m_path, &error))
        m_problem = QString::fromStdString(error);
    m_savedText = m_devices.ToText();
}

void RememberedList::rememberFound() {
    for (const DeviceEntry& entry : m_list.registryCopy())
        m_devices.Remember(entry, m_macFor(entry).toStdString());
    const std::string text = m_devices.ToText();
    if (m_path.empty() || text == m_savedText)
        return;
    std::string error;
    if (m_devices.Save(m_path, &error)) {
        m_savedText = text;
        m_problem.clear();
    } else {
        m_problem = QString::fromStdString(error);
    }
}

void RememberedList::setShown(bool shown) {
    m_shown = shown;
    syncRows();
}

ShownDevice RememberedList::shownDevice(const RememberedDevice& device) {
    ShownDevice shown;
    shown.entry = DeviceRows::entryFromTexts(device.id, device.ip, device.host, device.product,
                                             device.vendor, device.firmware, device.osVersion);
    // entryFromTexts() is given only the seven device texts, so the origin fields are filled in
    // here.
    shown.entry.origin.strSender = device.sender;
    shown.entry.origin.strInterface = device.interfaceName;
    shown.entry.origin.nLastSeen = device.lastSeen;
    shown.remembered = true;
    shown.mac = QString::fromStdString(device.mac);
    return shown;
}

void RememberedList::syncRows() {
    auto* model = m_list.rows();
    QSet<QString> listed;
    for (int row = model->rowCount() - 1; row >= 0; --row) {
        const std::optional<ShownDevice> device = DeviceRows::deviceAt(model->index(row, 0));
        if (device && device->remembered)
            model->removeRow(row);
        else if (device)
            listed << DisplayText::fromSlot(device->entry.record.id,
                                            sizeof device->entry.record.id);
    }
    if (!m_shown)
        return;

    const QColor grey = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    const QStringList keys = m_list.columnKeys();
    for (const RememberedDevice& remembered : m_devices.All()) {
        if (listed.contains(QString::fromStdString(remembered.id)))
            continue;
        const ShownDevice device = shownDevice(remembered);
        const deviceinfo& record = device.entry.record;
        const QString lastSeen = remembered.lastSeen > 0
                                     ? SeenTime::fromSecs(remembered.lastSeen)
                                     : m_captions.text(QStringLiteral("Value Unknown"));
        // The row's texts as the device list builds them; when it was seen is in the tooltip
        // and the details pane.
        DeviceListModel::Row row = DeviceListModel::rowFromRecord(record);
        QList<QStandardItem*> items =
            DeviceRows::makeItems(row, device, keys, model->columnCount(), m_captions);
        const QString tip = items.first()->toolTip() + QLatin1Char('\n') +
                            m_captions.text(QStringLiteral("Not Found Now"), {lastSeen});
        for (QStandardItem* item : items) {
            item->setForeground(grey);
            item->setToolTip(tip);
        }
        model->appendRow(items);
    }
}
