// DetailsPane.cpp - the details pane.
#include "DetailsPane.h"

#include "DeviceDetails.h"
#include "SeenTime.h"

#include <QClipboard>
#include <QDateTime>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

// Shows the fields of one device as rows of label and value, or a hint when there is no device.
// The constructor builds the rows once from the fields of an empty device. After that showDevice()
// stores the device and its MAC address, and render() writes them into the existing rows.
// retranslate() sets the fixed captions and ends in render(), so new captions and a new device
// take the same path. text() builds the fields anew from the stored device, while value() reads a
// row's label through m_keys, so m_labels, m_values and m_keys must keep one common order.
DetailsPane::DetailsPane(Captions captions, QWidget* parent)
    : QFrame(parent), m_captions(std::move(captions)), m_title(new QLabel(this)),
      m_hint(new QLabel(this)), m_warning(new QLabel(this)), m_form(new QFormLayout()),
      m_copy(new QPushButton(this)) {
    setObjectName(QStringLiteral("detailsPane"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_hint->setWordWrap(true);
    m_warning->setWordWrap(true);
    m_warning->setObjectName(QStringLiteral("detailsWarning"));
    m_warning->setStyleSheet(QStringLiteral("color: #9a4d00;"));
    m_warning->setVisible(false);
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_form->setLabelAlignment(Qt::AlignRight);

    // Only the keys and their number matter here: fields() returns the same eleven keys in the
    // same order for any device, so rows made from an empty one fit them all. The label texts
    // follow in render().
    const QList<DeviceDetails::Field> empty = DeviceDetails::fields({}, QString(), m_captions);
    for (const DeviceDetails::Field& field : empty) {
        auto* label = new QLabel(this);
        auto* value = new QLabel(this);
        // The values hold text that devices sent. With the default format a QLabel guesses, and
        // would render markup found in a value.
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        value->setObjectName(QStringLiteral("details ") + field.key);
        // Wide enough for a MAC address and a date in the user's format on one line.
        const QFontMetrics metrics = value->fontMetrics();
        // Day, month, hour and minute of the sample each have two digits, so a format without
        // leading zeros still yields its longer form, also on a 12-hour clock (10:22).
        const QString date = SeenTime::text(QDateTime(QDate(2026, 12, 22), QTime(22, 22)));
        value->setMinimumWidth(
            std::max(metrics.horizontalAdvance(date),
                     metrics.horizontalAdvance(QStringLiteral("aa:bb:cc:dd:ee:ff"))) +
            8);
        label->setBuddy(value);
        m_form->addRow(label, value);
        m_labels << label;
        m_values << value;
        m_keys << field.key;
    }

    m_copy->setObjectName(QStringLiteral("detailsCopy"));
    connect(m_copy, &QPushButton::clicked, this, [this] {
        const QString fields = text();
        // text() is empty without a device: the clipboard then keeps its content and copied() is
        // not emitted.
        if (fields.isEmpty())
            return;
        QGuiApplication::clipboard()->setText(fields);
        emit copied(fields);
    });

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(m_copy);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_hint);
    layout->addLayout(m_form);
    layout->addWidget(m_warning);
    layout->addStretch(1);
    layout->addLayout(buttons);
    // Must come after the rows and labels exist, because retranslate() and the render() it calls
    // write to them.
    retranslate();
}

void DetailsPane::showDevice(const std::optional<ShownDevice>& device, const QString& mac) {
    m_device = device;
    m_mac = mac;
    render();
}

QString DetailsPane::text() const {
    if (!m_device)
        return QString();
    return DeviceDetails::asText(DeviceDetails::fields(*m_device, m_mac, m_captions));
}

QString DetailsPane::value(const QString& key) const {
    // The position in m_keys is also the position in m_values. An unknown key gives an empty
    // string, and so does a known one while no device is shown.
    const qsizetype i = m_keys.indexOf(key);
    return i >= 0 && m_device ? m_values.at(i)->text() : QString();
}

void DetailsPane::retranslate() {
    m_title->setText(m_captions.text(QStringLiteral("Details Title")));
    m_hint->setText(m_captions.text(QStringLiteral("Details None")));
    m_copy->setText(m_captions.text(QStringLiteral("Copy")));
    // In a button caption & marks the mnemonic; an accessible name is plain text, where it would
    // stay as a character.
    m_copy->setAccessibleName(m_captions.text(QStringLiteral("Copy Details")).remove('&'));
    m_copy->setAccessibleDescription(m_captions.text(QStringLiteral("Copy Details Description")));
    setAccessibleName(m_captions.text(QStringLiteral("Details Title")));
    m_warning->setAccessibleName(m_captions.text(QStringLiteral("Details Warning Name")));
    render();
}

void DetailsPane::render() {
    const bool shown = m_device.has_value();
    m_hint->setVisible(!shown);
    m_copy->setEnabled(shown);
    // Without a device an empty one still supplies the labels, so the rows keep their names and
    // only the values go blank.
    const QList<DeviceDetails::Field> fields =
        DeviceDetails::fields(m_device.value_or(ShownDevice{}), m_mac, m_captions);
    for (int i = 0; i < fields.size() && i < m_values.size(); ++i) {
        m_labels[i]->setText(fields[i].label + QLatin1Char(':'));
        m_values[i]->setText(shown ? fields[i].value : QString());
        // The label is the value's buddy: a screen reader says "Firmware: 4.2.1".
        m_values[i]->setAccessibleDescription(fields[i].label);
    }
    QStringList notes;
    if (shown && m_device->remembered) {
        const qint64 seen = m_device->entry.origin.nLastSeen;
        notes << m_captions.text(QStringLiteral("Not Found Now"),
                                 {seen > 0 ? SeenTime::fromSecs(seen)
                                           : m_captions.text(QStringLiteral("Value Unknown"))});
    }
    if (shown)
        notes << DeviceDetails::claimWarning(*m_device, m_captions);
    // claimWarning() returns an empty string when there is no doubt. Left in the list, it would
    // end a remembered device's note with an empty line.
    notes.removeAll(QString());
    const QString warning = notes.join(QLatin1Char('\n'));
    m_warning->setText(warning);
    m_warning->setVisible(!warning.isEmpty());
}
