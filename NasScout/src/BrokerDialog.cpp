// BrokerDialog.cpp - the broker setting and its dialog.
#include "BrokerDialog.h"

#include "MqttUrl.h"
#include "WindowSettings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

// Holds the choice of a broker as four saved values and lets the user edit them. load() fills a
// BrokerSetting, the dialog copies it into its fields, and setting() builds a new one from them.
// On OK, accept() runs problem() on that, which parses the result of fullUrl(), and the dialog
// closes only if no complaint comes back. The dialog itself saves nothing: its user reads
// setting() and calls save().
BrokerSetting BrokerSetting::load() {
    BrokerSetting setting;
    setting.enabled = WindowSettings::value(WindowSettings::kBrokerEnabled, false).toBool();
    setting.url = WindowSettings::value(WindowSettings::kBrokerUrl).toString();
    setting.prefix = WindowSettings::value(WindowSettings::kBrokerPrefix).toString();
    setting.passwordFile = WindowSettings::value(WindowSettings::kBrokerPasswordFile).toString();
    return setting;
}

// Writes all four values even when enabled is false, so switching the broker off keeps its URL for
// later.
void BrokerSetting::save() const {
    WindowSettings::setValue(WindowSettings::kBrokerEnabled, enabled);
    WindowSettings::setValue(WindowSettings::kBrokerUrl, url);
    WindowSettings::setValue(WindowSettings::kBrokerPrefix, prefix);
    WindowSettings::setValue(WindowSettings::kBrokerPasswordFile, passwordFile);
}

QString BrokerSetting::fullUrl() const {
    QString full = url.trimmed();
    const QString givenPrefix = prefix.trimmed();
    if (givenPrefix.isEmpty())
        return full;
    while (full.endsWith(QLatin1Char('/')))
        full.chop(1);
    return full + QLatin1Char('/') + givenPrefix;
}

QString BrokerSetting::problem() const {
    const qsizetype nScheme = url.indexOf(QStringLiteral("://"));
    if (!prefix.trimmed().isEmpty() && nScheme >= 0 &&
        url.trimmed().indexOf(QLatin1Char('/'), nScheme + 3) >= 0 &&
        !url.trimmed().endsWith(QLatin1Char('/')))
        return QStringLiteral("give the topic prefix either in the URL or in its own field");
    MqttUrl parsed;
    std::string strError;
    // Only success or the error text matters here; the parsed parts are dropped.
    if (!ParseMqttUrl(fullUrl().toStdString(), parsed, strError))
        return QString::fromStdString(strError);
    return QString();
}

BrokerDialog::BrokerDialog(const BrokerSetting& setting, const Captions& captions, QWidget* parent)
    : QDialog(parent), m_captions(captions),
      m_enabled(new QCheckBox(captions.text(QStringLiteral("Broker Enable")), this)),
      m_url(new QLineEdit(setting.url, this)), m_prefix(new QLineEdit(setting.prefix, this)),
      m_passwordFile(new QLineEdit(setting.passwordFile, this)), m_problem(new QLabel(this)) {
    setObjectName(QStringLiteral("brokerDialog"));
    setWindowTitle(captions.text(QStringLiteral("Broker Title")));
    m_enabled->setObjectName(QStringLiteral("brokerEnabled"));
    m_enabled->setChecked(setting.enabled);
    m_url->setObjectName(QStringLiteral("brokerUrl"));
    m_url->setPlaceholderText(QStringLiteral("mqtt://broker.lan"));
    m_prefix->setObjectName(QStringLiteral("brokerPrefix"));
    // A placeholder is only a hint: a field left blank comes back from setting() as an empty
    // prefix, not as this default.
    m_prefix->setPlaceholderText(QString::fromUtf8(kDefaultMqttPrefix));
    m_passwordFile->setObjectName(QStringLiteral("brokerPasswordFile"));
    m_problem->setObjectName(QStringLiteral("brokerProblem"));
    m_problem->setWordWrap(true);
    // Stays hidden until accept() has a problem to show.
    m_problem->setVisible(false);

    // Wide enough for a whole URL with its port and topic prefix at a glance.
    m_url->setMinimumWidth(
        m_url->fontMetrics().horizontalAdvance(QStringLiteral("mqtts://broker.example.lan:8883/")) +
        4 * m_url->fontMetrics().averageCharWidth());
    m_passwordFile->setMinimumWidth(m_url->minimumWidth());
    // Giving a URL is asking for the broker's devices; taking it away, the opposite.
    connect(m_url, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_enabled->setChecked(!text.trimmed().isEmpty()); });

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->addRow(captions.text(QStringLiteral("Broker URL")), m_url);
    form->addRow(captions.text(QStringLiteral("Broker Prefix")), m_prefix);
    form->addRow(captions.text(QStringLiteral("Broker Password File")), m_passwordFile);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &BrokerDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &BrokerDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_enabled);
    layout->addLayout(form);
    layout->addWidget(m_problem);
    layout->addWidget(buttons);
}

BrokerSetting BrokerDialog::setting() const {
    BrokerSetting setting;
    setting.enabled = m_enabled->isChecked();
    setting.url = m_url->text().trimmed();
    setting.prefix = m_prefix->text().trimmed();
    setting.passwordFile = m_passwordFile->text().trimmed();
    return setting;
}

void BrokerDialog::accept() {
    const BrokerSetting chosen = setting();
    // A setting that is switched off is not checked, so the dialog can be closed with an
    // unfinished URL as long as the box is clear.
    const QString problem = chosen.enabled ? chosen.problem() : QString();
    if (!problem.isEmpty()) {
        m_problem->setText(m_captions.text(QStringLiteral("Broker Bad Setting"), {problem}));
        m_problem->setVisible(true);
        // Returning without QDialog::accept() keeps the dialog open with the user's input intact.
        return;
    }
    QDialog::accept();
}
