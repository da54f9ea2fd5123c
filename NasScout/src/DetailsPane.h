// DetailsPane.h - the pane beside the table: every field of the selected device, with a button
// that copies them.
//
// Threads: GUI thread only.
#pragma once

#include "Captions.h"
#include "DeviceRows.h"

#include <QFrame>
#include <QList>

#include <optional>

class QFormLayout;
class QLabel;
class QPushButton;

class DetailsPane : public QFrame {
    Q_OBJECT
public:
    DetailsPane(Captions captions, QWidget* parent = nullptr);

    // Shows device with its MAC address ("" when not known), or the hint that none is selected.
    void showDevice(const std::optional<ShownDevice>& device, const QString& mac);

    // The fields as shown, "Label: value" per line; empty when no device is shown.
    QString text() const;
    // The value shown for a field's caption key ("Field Firmware", ...); empty when none.
    QString value(const QString& key) const;
    QPushButton* copyButton() const { return m_copy; }

    void retranslate();

signals:
    // The copy button put the fields on the clipboard.
    void copied(const QString& text);

private:
    void render();

    Captions m_captions;
    std::optional<ShownDevice> m_device;
    QString m_mac;
    QLabel* m_title;
    QLabel* m_hint;
    QLabel* m_warning;
    QFormLayout* m_form;
    QPushButton* m_copy;
    QList<QLabel*> m_labels;
    QList<QLabel*> m_values;
    QStringList m_keys;
};
