// Controller.cpp - the window controller.
#include "Controller.h"

#include "DeviceRows.h"
#include "DeviceSearchInterface.h"
#include "FontNode.h"
#include "FrontLog.h"
#include "LanguageChooser.h"
#include "NotificationCenter.h"
#include "ParseOperation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The countdown runs for this many ticks of the one-second poll.
constexpr int32_t kCountdownTicks = 11;
// The caption file is expected to hold eight entries; this many or fewer raise the alert.
constexpr int kShortCaptionFile = 4;

// The row key of the address, as the window definition's columns name it.
const QString kIP = QStringLiteral("IP");

// base with the entry's font applied: the family when the entry names one, the size that its
// size text gives as a decimal number, where 0 or no number means the default size.
QFont entryFont(const FontNode& entry, QFont base) {
    if (entry.Font && !entry.Font->isEmpty())
        base.setFamilies({*entry.Font});
    bool ok = false;
    const double size = entry.FontSize ? entry.FontSize->trimmed().toDouble(&ok) : 0.0;
    base.setPointSizeF(ok && size > 0.0 ? size : QApplication::font().pointSizeF());
    return base;
}

} // namespace

Controller::Controller(QObject* parent) : QObject(parent) {
    // The list reaches the registry through the controller's own operations.
    m_list = new DeviceListModel(
        DeviceListModel::Registry{[this](std::vector<DeviceEntry>& list) { registryList(list); },
                                  [this] { registryAge(); }, [this] { registryProbe(); }},
        captions(), this);
    // A rebuild, whoever asked for it, puts the same rows into device and their number in count.
    connect(m_list, &DeviceListModel::rowsReplaced, this, [this](const QList<Row>& rows) {
        device = rows;
        tableview->viewport()->update();
        count = static_cast<int32_t>(rows.size());
    });
}

Controller::~Controller() {
    // The parse may still be running on the queue; it writes into parseOperation.
    if (parseQueue != nullptr)
        parseQueue->waitForDone();
    NotificationCenter::defaultCenter()->removeObserver(this);
}

void Controller::awakeFromNib() {
    device.clear();

    const QString language = LanguageChooser::firstPreferredLanguage(preferredLanguages());
    // An empty list has no first language: logged as "(null)", like a missing path below.
    FrontLog(
        QStringLiteral("current=%1").arg(language.isEmpty() ? QStringLiteral("(null)") : language));
    const QString path =
        LanguageChooser::pathForResource(LanguageChooser::resourceNameForLanguage(language));

    // Observe before the parse starts, so that its notification cannot be missed.
    NotificationCenter::defaultCenter()->addObserver(
        this, kReflashLanguage, [this](const Notification& note) { ReflashLanguage(note); });

    parseQueue = new QThreadPool(this);
    parseQueue->setMaxThreadCount(1);
    const std::optional<QByteArray> data = LanguageChooser::dataWithContentsOfFile(path);
    if (data) {
        parseOperation = new ParseOperation(*data, this);
        parseOperation->setAutoDelete(false); // kept for its dictionary for the whole run
        parseQueue->start(parseOperation);
    }
    FrontLog(
        QStringLiteral("fileToOpen = %1").arg(path.isEmpty() ? QStringLiteral("(null)") : path));

    // No callback (the timer polls), logging off, no log path, per-interface search on.
    registryInit(nullptr, false, nullptr, true);
    registryProbe();
    counter = 0;
    setButtonsEnabled(false);

    mytimer = new QTimer(this);
    mytimer->setInterval(1000);
    mytimer->setSingleShot(false);
    connect(mytimer, &QTimer::timeout, this, &Controller::getDeviceList);
    mytimer->start();
    count = 0;
    emit searchStarted();
}

void Controller::getDeviceList() {
    const std::vector<DeviceEntry>& list = m_list->takeCopy();
    const auto n = static_cast<int32_t>(list.size());

    if (counter >= kCountdownTicks) {
        setButtonsEnabled(true);
        countdownField->setText(QString());
        emit tickFinished(true);
        return;
    }

    ++counter;
    const QString seconds = QString::number(kCountdownTicks - counter);
    const QString prefix = captionText(QStringLiteral("Search Time"));
    // Without a "Search Time" text the number stands alone.
    countdownField->setText(prefix.isNull() ? seconds : prefix + QLatin1Char(' ') + seconds);
    FrontLog(QStringLiteral("vListDevice.size() = %1").arg(n));

    // The count alone decides: the same number of devices keeps the rows as they are.
    if (n != count)
        m_list->rebuild(list);
    emit tickFinished(false);
}

void Controller::onRefreash() {
    removeAllRows();
    tableview->viewport()->update();
    registryClear();
    registryProbe();
    count = 0;
    counter = 0;
    setButtonsEnabled(false);
    emit searchStarted();
}

void Controller::onLogin() {
    openSelectedDevice(QStringLiteral("http"));
}

void Controller::onGotoStorage() {
    openSelectedDevice(QStringLiteral("smb"));
}

void Controller::onTableviewDoubleClicked(const QModelIndex& /*index*/) {}

void Controller::ReflashLanguage(const Notification& /*note*/) {
    const int entries = parseOperation != nullptr ? parseOperation->count() : 0;
    if (entries <= kShortCaptionFile) {
        // Shown without waiting for the answer: the captions below are applied at once.
        auto* alert =
            new QMessageBox(QMessageBox::NoIcon, QString(), QStringLiteral("aaa"), QMessageBox::Ok);
        alert->setInformativeText(QStringLiteral("bbb"));
        alert->button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->open();
    }

    QStandardItemModel* model = m_list->rows();
    const QHeaderView* header = tableview->horizontalHeader();
    const QStringList headerKeys = {QStringLiteral("List1"), QStringLiteral("List2"),
                                    QStringLiteral("List3")};
    for (int visual = 0; visual < model->columnCount(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (column < 0)
            continue;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (QStandardItem* item = model->item(row, column))
                item->setEditable(false);
        }
        if (visual >= headerKeys.size())
            continue;
        const std::optional<FontNode> entry =
            parseOperation != nullptr ? parseOperation->lookup(headerKeys[visual]) : std::nullopt;
        if (!entry)
            continue;
        if (entry->String)
            model->setHeaderData(column, Qt::Horizontal, *entry->String, Qt::DisplayRole);
        const QVariant current = model->headerData(column, Qt::Horizontal, Qt::FontRole);
        const QFont base = current.isValid() ? current.value<QFont>() : header->font();
        model->setHeaderData(column, Qt::Horizontal, entryFont(*entry, base), Qt::FontRole);
    }

    applyCaption(QStringLiteral("Log In"), loginbutton);
    applyCaption(QStringLiteral("Refresh"), refreshbutton);
    applyCaption(QStringLiteral("My storage"), storagebutton);
    applyCaption(QStringLiteral("Device List"), deviceListField);
    emit captionsApplied();
}

void Controller::tableViewSortDescriptorsDidChange() {
    tableview->viewport()->update();
    FrontLog(QStringLiteral("count=11111"));
}

void Controller::windowWillClose() {
    // The discovery library's receive threads are still running and are not stopped: end at
    // once, without running the static destructors under them.
    std::fflush(nullptr);
    std::_Exit(1);
}

std::optional<QUrl> Controller::deviceUrl(const QString& scheme, const QString& ip) {
    const QByteArray text = ip.toUtf8();
    if (text.size() >= INET_ADDRSTRLEN || text.contains('\0'))
        return std::nullopt;
    in_addr address{};
    if (inet_pton(AF_INET, text.constData(), &address) != 1)
        return std::nullopt;
    char canonical[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, canonical, sizeof canonical) == nullptr)
        return std::nullopt;
    if (text != QByteArray(canonical))
        return std::nullopt;
    QUrl url;
    url.setScheme(scheme);
    url.setHost(QString::fromLatin1(canonical));
    return url;
}

void Controller::registryInit(SearchDeviceCallBack pCallBack, bool bLog, const char* strLogPath,
                              bool bMultiIP) {
    // A record that leaves a field blank keeps what an earlier one of the same device said.
    CDeviceSearchInterface::GetInstance()->SetKeepKnownFields(true);
    CDeviceSearchInterface::GetInstance()->DeviceSearchDllInit(pCallBack, bLog, strLogPath,
                                                               bMultiIP);
}

void Controller::registryProbe() {
    CDeviceSearchInterface::GetInstance()->SendSearchDeviceCommand(nullptr);
}

void Controller::registryList(std::vector<DeviceEntry>& list) {
    CDeviceSearchInterface::GetInstance()->GetDeviceEntries(list);
}

void Controller::registryClear() {
    CDeviceSearchInterface::GetInstance()->ClearDeviceList();
}

void Controller::registryAge() {
    CDeviceSearchInterface::GetInstance()->RefreshDeviceList();
}

Captions Controller::captions() const {
    // Reads the reader when asked: it is made at start-up, after the window is loaded.
    return Captions([this](const QString& key) {
        return parseOperation != nullptr ? parseOperation->lookup(key) : std::optional<FontNode>();
    });
}

QStringList Controller::preferredLanguages() const {
    return QLocale::system().uiLanguages();
}

bool Controller::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Close)
        windowWillClose();
    return QObject::eventFilter(watched, event);
}

void Controller::setButtonsEnabled(bool enabled) {
    loginbutton->setEnabled(enabled);
    refreshbutton->setEnabled(enabled);
    storagebutton->setEnabled(enabled);
}

void Controller::removeAllRows() {
    m_list->removeAllRows();
    device.clear();
}

void Controller::openSelectedDevice(const QString& scheme) {
    const QItemSelectionModel* selection = tableview->selectionModel();
    const QModelIndexList selected =
        selection != nullptr ? selection->selectedRows() : QModelIndexList();
    const int32_t r = selected.isEmpty() ? -1 : static_cast<int32_t>(selected.last().row());
    const auto n = static_cast<int32_t>(array_controller->rowCount());
    if (r < 0 || r >= n)
        return;
    if (selected.size() != 1)
        return;

    const QModelIndex source = array_controller->mapToSource(selected.first().siblingAtColumn(0));
    const Row row = source.data(Qt::UserRole).toMap();
    // The address comes from the network: only a canonical dotted IPv4 text becomes a URL.
    std::optional<QUrl> url = deviceUrl(scheme, row.value(kIP).toString());
    // A box of other storage opens at the URLs its search built (IPv6, ports, host names).
    if (const QVariant other = source.data(DeviceRows::kOtherStorageRole); other.isValid()) {
        const QString text = other.toMap().value(scheme).toString();
        url = text.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl(text, QUrl::StrictMode));
        if (url && !url->isValid())
            return;
    }
    if (!url)
        return;
    if (m_openGuard && !m_openGuard(*url, source))
        return;
    QDesktopServices::openUrl(*url);
}

QString Controller::captionText(const QString& key) const {
    if (parseOperation == nullptr)
        return QString();
    const std::optional<FontNode> entry = parseOperation->lookup(key);
    return entry && entry->String ? *entry->String : QString();
}

void Controller::applyCaption(const QString& key, QWidget* control) {
    if (parseOperation == nullptr || control == nullptr)
        return;
    const std::optional<FontNode> entry = parseOperation->lookup(key);
    if (!entry)
        return;
    if (entry->String) {
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            button->setText(*entry->String);
        else if (auto* label = qobject_cast<QLabel*>(control))
            label->setText(*entry->String);
    }
    control->setFont(entryFont(*entry, control->font()));
}
