// DeviceDetails.cpp - the labelled fields of one device.
#include "DeviceDetails.h"

#include "DeviceAddress.h"
#include "DisplayText.h"
#include "SeenTime.h"

#include <QDateTime>
#include <QLocale>

namespace {

QString slot(const char (&text)[32]) {
    return DisplayText::fromSlot(text, sizeof text);
}

} // namespace

namespace DeviceDetails {

QList<Field> fields(const ShownDevice& device, const QString& mac, const Captions& captions) {
    const deviceinfo& record = device.entry.record;
    const DeviceOrigin& origin = device.entry.origin;
    QString lastSeen;
    if (origin.nLastSeen > 0)
        lastSeen = SeenTime::fromSecs(origin.nLastSeen);
    const QList<std::pair<const char*, QString>> values = {
        {"Field Host", slot(record.host)},
        {"Field IP", slot(record.ip)},
        {"Field Sender", QString::fromStdString(origin.strSender)},
        {"Field Vendor", slot(record.factory)},
        {"Field Product", slot(record.product)},
        {"Field Firmware", slot(record.firmware)},
        {"Field OS", slot(record.os_version)},
        {"Field ID", slot(record.id)},
        {"Field Interface", QString::fromStdString(origin.strInterface)},
        {"Field MAC", mac},
        {"Field Last Seen", lastSeen},
    };
    const QString unknown = captions.text(QStringLiteral("Value Unknown"));
    QList<Field> list;
    for (const auto& [key, value] : values) {
        const QString name = QString::fromLatin1(key);
        list.append(
            {name, captions.text(name), value.isEmpty() ? unknown : DisplayText::visible(value)});
    }
    return list;
}

QString asText(const QList<Field>& fields) {
    QStringList lines;
    for (const Field& field : fields)
        lines << field.label + QStringLiteral(": ") + field.value;
    return lines.join(QLatin1Char('\n'));
}

QString claimWarning(const ShownDevice& device, const Captions& captions) {
    const QString ip = slot(device.entry.record.ip);
    const QString sender = QString::fromStdString(device.entry.origin.strSender);
    if (!DeviceAddress::claimIsDoubtful(ip, sender, DeviceAddress::localNetworks()))
        return QString();
    return captions.text(QStringLiteral("Claim Warning"),
                         {DisplayText::visible(ip), DisplayText::visible(sender)});
}

} // namespace DeviceDetails
