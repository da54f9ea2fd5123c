// DeviceRows.cpp - table cells for one device.
#include "DeviceRows.h"

#include "DeviceAddress.h"
#include "DeviceView.h"
#include "DisplayText.h"

#include <QModelIndex>
#include <QStandardItem>

namespace {

// The parameter is a reference to the array, so sizeof gives 32 and not a pointer's size; a slot
// without a NUL is still read only to its end.
QString slot(const char (&text)[32]) {
    return DisplayText::fromSlot(text, sizeof text);
}

} // namespace

namespace DeviceRows {

// Keys are compared as text, so the first character sets the group: "0" for addresses, "1" for
// other texts in the IP column.
QString sortKey(const QString& columnKey, const QString& text) {
    if (columnKey == QLatin1String("IP")) {
        if (const std::optional<std::uint32_t> address = DeviceAddress::parse(text))
            return QStringLiteral("0%1").arg(*address, 10, 10, QLatin1Char('0'));
        return QStringLiteral("1") + text.toCaseFolded();
    }
    return text.toCaseFolded();
}

// The items are created without an owner; the caller must hand them to a model, as
// DeviceListModel::rebuild does with appendRow.
QList<QStandardItem*> makeItems(const QVariantMap& row, const ShownDevice& device,
                                const QStringList& columnKeys, int columnCount,
                                const Captions& captions) {
    const QString tip = tooltip(device, captions);
    QList<QStandardItem*> items;
    for (int column = 0; column < columnCount; ++column) {
        // value() gives an empty key past the end of the list, so surplus columns become blank
        // cells instead of an out-of-range access.
        const QString key = columnKeys.value(column);
        const QString text = row.value(key).toString();
        auto* item = new QStandardItem(DisplayText::visible(text));
        item->setEditable(false);
        // The key is made from the raw text, not from the marked text the cell shows, so markers
        // do not affect the order.
        item->setData(sortKey(key, text), kSortRole);
        item->setToolTip(tip);
        // deviceAt and DeviceFilter look for the device in column 0 only, so it must be stored
        // there.
        if (column == 0) {
            item->setData(row, Qt::UserRole);
            item->setData(QVariant::fromValue(device), kDeviceRole);
        }
        items.append(item);
    }
    return items;
}

std::optional<ShownDevice> deviceAt(const QModelIndex& index) {
    if (!index.isValid())
        return std::nullopt;
    // Moving to column 0 first lets a click on any cell of the row find the device.
    const QVariant value = index.siblingAtColumn(0).data(kDeviceRole);
    if (!value.canConvert<ShownDevice>())
        return std::nullopt;
    return value.value<ShownDevice>();
}

// Device texts pass through visible() or siteText() before they are joined, so a line break inside
// a host name becomes a marker and cannot add a line of its own.
QString tooltip(const ShownDevice& device, const Captions& captions) {
    const deviceinfo& record = device.entry.record;
    const QString ip = slot(record.ip);
    const QString sender = QString::fromStdString(device.entry.origin.strSender);
    QStringList lines;
    lines << DisplayText::visible(slot(record.host));
    QString address =
        captions.text(QStringLiteral("Field IP")) + QStringLiteral(": ") + DisplayText::visible(ip);
    // The address the answer really came from, beside the one the device claims.
    if (!sender.isEmpty() && sender != ip)
        address += QStringLiteral(" (") + captions.text(QStringLiteral("Field Sender")) +
                   QStringLiteral(": ") + DisplayText::visible(sender) + QLatin1Char(')');
    lines << address;
    // Trimming drops the joining space when the vendor or the product is empty; with both empty
    // the line stays blank.
    const QStringList product = {slot(record.factory), slot(record.product)};
    lines << DisplayText::visible(product.join(QLatin1Char(' ')).trimmed());
    if (!device.site.isEmpty()) {
        lines << captions.text(QStringLiteral("Site Column")) + QStringLiteral(": ") +
                     siteText(device, captions);
    }
    return lines.join(QLatin1Char('\n'));
}

// siteName has already made the name fit to draw, so tooltip adds this result without marking it
// again.
QString siteText(const ShownDevice& device, const Captions& captions) {
    const QString site = DisplayText::siteName(device.site);
    if (device.siteOffline)
        return captions.text(QStringLiteral("Site Offline"), {site});
    if (device.siteStale)
        return captions.text(QStringLiteral("Site Stale"), {site});
    if (device.siteIncomplete)
        return captions.text(QStringLiteral("Site Incomplete"), {site});
    return site;
}

// Only the sender is copied into the origin; its other fields, such as the interface, keep their
// defaults.
DeviceEntry entryFromView(const DeviceView& view) {
    DeviceEntry entry;
    entry.record = RecordOf(view);
    entry.origin.strSender = view.strFrom;
    return entry;
}

// All seven parameters have the same type, so arguments in the wrong order still compile. The
// view's sender is left at its default.
DeviceEntry entryFromTexts(const std::string& id, const std::string& ip, const std::string& host,
                           const std::string& product, const std::string& vendor,
                           const std::string& firmware, const std::string& osVersion) {
    DeviceView view;
    view.strId = id;
    view.strIp = ip;
    view.strHost = host;
    view.strProduct = product;
    view.strFirmware = firmware;
    view.strOsVersion = osVersion;
    view.strVendor = vendor;
    return entryFromView(view);
}

} // namespace DeviceRows
