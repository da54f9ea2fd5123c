// DeviceDetails.h - every field of one device, labelled, made safe to draw: for the details
// pane and for "Copy details".
//
// Threads: plain functions over values; localNetworks() is read when a claim is checked.
#pragma once

#include "Captions.h"
#include "DeviceAddress.h"
#include "DeviceRows.h"

#include <QList>
#include <QString>

#include <vector>

namespace DeviceDetails {

struct Field {
    QString key;   // the caption key of its label ("Field Host", ...)
    QString label; // the label in the user's language
    QString value; // the value, made safe to draw; the "Value Unknown" text when empty
};

// Host, IP, sender, vendor, product, firmware, OS version, id, interface, MAC, last seen.
QList<Field> fields(const ShownDevice& device, const QString& mac, const Captions& captions);

// "Label: value", one field per line.
QString asText(const QList<Field>& fields);

// The doubt about the address claimed for the device (DeviceAddress::claimDoubt; a device with
// a site was published by another site's finder).
DeviceAddress::Doubt claimDoubt(const ShownDevice& device, const QString& claimed,
                                const std::vector<DeviceAddress::LocalNetwork>& networks);

// The warning to show beside the device when its claimed address is doubtful; empty when there
// is none.
QString claimWarning(const ShownDevice& device, const Captions& captions);

// The question to ask before url (with the device's claimed address) is opened, when the
// claim is doubtful; empty when there is none.
QString openQuestion(const ShownDevice& device, const QString& claimed, const QString& url,
                     const std::vector<DeviceAddress::LocalNetwork>& networks,
                     const Captions& captions);

} // namespace DeviceDetails
