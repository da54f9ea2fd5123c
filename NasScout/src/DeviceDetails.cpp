// DeviceDetails.cpp - the labelled fields of one device.
#include "DeviceDetails.h"

#include "DeviceAddress.h"
#include "DisplayText.h"
#include "SeenTime.h"

#include <QDateTime>
#include <QLocale>

namespace {

// Taking the array by reference keeps its size, so sizeof is 32; a pointer parameter would yield
// the size of a pointer. A field of another length does not compile.
QString slot(const char (&text)[32]) {
    return DisplayText::fromSlot(text, sizeof text);
}

} // namespace

namespace DeviceDetails {

// Each call returns the same keys in the same order, for an empty device too. DetailsPane makes
// its rows from one call and fills them by position from later ones, so an entry must not come or
// go with the device's data.
QList<Field> fields(const ShownDevice& device, const QString& mac, const Captions& captions) {
    const deviceinfo& record = device.entry.record;
    const DeviceOrigin& origin = device.entry.origin;
    QString lastSeen;
    // A time of 0 or less leaves the text empty, and the loop below then shows the caption for
    // unknown.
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
        // The key is also the name of the caption: "Field MAC" is both what DetailsPane::value()
        // looks up and what the label is fetched by.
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
    // The break stands between lines, not after each, so the text does not end in one.
    return lines.join(QLatin1Char('\n'));
}

// The warning in the pane and the question before opening both decide here, so they agree as long
// as they get the same address and networks. A site name that is not empty marks the device as
// published by another site.
DeviceAddress::Doubt claimDoubt(const ShownDevice& device, const QString& claimed,
                                const std::vector<DeviceAddress::LocalNetwork>& networks) {
    return DeviceAddress::claimDoubt(claimed, QString::fromStdString(device.entry.origin.strSender),
                                     !device.site.isEmpty(), networks);
}

QString claimWarning(const ShownDevice& device, const Captions& captions) {
    const QString ip = slot(device.entry.record.ip);
    const QString sender = QString::fromStdString(device.entry.origin.strSender);
    // The interfaces are read anew on each call, so the warning follows the machine's present
    // networks. If they cannot be read the list is empty, and a claim that differs from its known
    // sender then counts as off the subnets.
    switch (claimDoubt(device, ip, DeviceAddress::localNetworks())) {
    case DeviceAddress::Doubt::None:
        break;
    case DeviceAddress::Doubt::OffSubnet:
        return captions.text(QStringLiteral("Claim Warning"),
                             {DisplayText::visible(ip), DisplayText::visible(sender)});
    case DeviceAddress::Doubt::OwnAddress:
        return captions.text(QStringLiteral("Claim Warning Own"),
                             {DisplayText::visible(ip), DisplayText::visible(sender)});
    // For a published device the site is named in place of the sender, whose address belongs to
    // another network.
    case DeviceAddress::Doubt::PublishedRemote:
        return captions.text(QStringLiteral("Claim Warning Published"),
                             {DisplayText::visible(ip), DisplayText::siteName(device.site)});
    case DeviceAddress::Doubt::PublishedOwn:
        return captions.text(QStringLiteral("Claim Warning Published Own"),
                             {DisplayText::visible(ip), DisplayText::siteName(device.site)});
    }
    return QString();
}

// Unlike claimWarning(), this takes the claimed address and the networks from the caller. An empty
// result means there is no doubt, so nothing to ask.
QString openQuestion(const ShownDevice& device, const QString& claimed, const QString& url,
                     const std::vector<DeviceAddress::LocalNetwork>& networks,
                     const Captions& captions) {
    const QString host = DisplayText::visible(slot(device.entry.record.host));
    const QString address = DisplayText::visible(claimed);
    const QString sender =
        DisplayText::visible(QString::fromStdString(device.entry.origin.strSender));
    const QString site = DisplayText::siteName(device.site);
    switch (claimDoubt(device, claimed, networks)) {
    case DeviceAddress::Doubt::None:
        break;
    case DeviceAddress::Doubt::OffSubnet:
        return captions.text(QStringLiteral("Confirm Open"), {host, address, sender, url});
    case DeviceAddress::Doubt::OwnAddress:
        return captions.text(QStringLiteral("Confirm Open Own"), {host, address, sender, url});
    // The order of the arguments differs from the two cases above: the site comes second and the
    // address third, where those pass address and then sender. The captions have to match their
    // own case.
    case DeviceAddress::Doubt::PublishedRemote:
        return captions.text(QStringLiteral("Confirm Open Published"), {host, site, address, url});
    case DeviceAddress::Doubt::PublishedOwn:
        return captions.text(QStringLiteral("Confirm Open Published Own"),
                             {host, site, address, url});
    }
    return QString();
}

} // namespace DeviceDetails
