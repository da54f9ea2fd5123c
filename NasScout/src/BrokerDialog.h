// BrokerDialog.h - the setting "Also show devices from broker": on or off, the broker's URL,
// the topic prefix and an optional password file, kept in the user's settings.
//
// Threads: GUI thread only.
#pragma once

#include "Captions.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;

struct BrokerSetting {
    bool enabled = false;
    QString url;          // mqtt://[USER@]HOST[:PORT] (a path in it is the prefix)
    QString prefix;       // the topic prefix; empty: the URL's path, else "nasscout"
    QString passwordFile; // empty: NASSCOUT_MQTT_PASSWORD, or none

    static BrokerSetting load();
    void save() const;
    // The URL with the prefix, as nasscout-cli --from takes it.
    QString fullUrl() const;
    // Why the URL cannot be used, in words; empty when it can.
    QString problem() const;
};

class BrokerDialog : public QDialog {
    Q_OBJECT
public:
    BrokerDialog(const BrokerSetting& setting, const Captions& captions, QWidget* parent);

    BrokerSetting setting() const;

    void accept() override; // only a setting that can be used closes the dialog

private:
    Captions m_captions;
    QCheckBox* m_enabled;
    QLineEdit* m_url;
    QLineEdit* m_prefix;
    QLineEdit* m_passwordFile;
    QLabel* m_problem;
};
