// RemoteList.cpp - published devices of other sites in the window's table.
#include "RemoteList.h"

#include "DeviceListModel.h"
#include "DeviceRows.h"
#include "DisplayText.h"
#include "MqttSettings.h"
#include "MqttSubscriber.h"

#include <QApplication>
#include <QHeaderView>
#include <QPalette>
#include <QPointer>
#include <QSet>
#include <QStandardItemModel>

#include <algorithm>
#include <functional>

namespace {
// Ties the extra column to its text: syncRows() puts this key last in the column keys and stores
// each device's site text in its row under the same key.
const QString kSiteKey = QStringLiteral("Site");
}

RemoteList::RemoteList(DeviceListModel& list, Captions captions, Note note, QObject* parent)
    : QObject(parent), m_list(list), m_captions(std::move(captions)),
      m_note(std::move(note)), m_syncPending(std::make_shared<std::atomic<bool>>(false)) {
    setObjectName(QStringLiteral("remoteList"));
    // Read once, before anything else may look at the environment: LoadMqttPassword wipes it.
    MqttPasswordResult fromEnvironment = LoadMqttPassword(std::string());
    m_bEnvironmentPassword = fromEnvironment.bGiven;
    m_environmentPassword = std::move(fromEnvironment.strPassword);
}

RemoteList::~RemoteList() {
    // Callbacks still queued after this find their QPointer null and do nothing.
    if (m_subscriber)
        m_subscriber->Stop(std::chrono::steady_clock::now());
}

void RemoteList::retranslate() {
    if (m_siteColumn < 0)
        return;
    auto* model = m_list.rows();
    model->setHeaderData(m_siteColumn, Qt::Horizontal,
                         m_captions.text(QStringLiteral("Site Column")));
}

void RemoteList::showSiteColumn(bool shown) {
    auto* model = m_list.rows();
    if (shown && m_siteColumn < 0) {
        m_siteColumn = model->columnCount();
        model->setColumnCount(m_siteColumn + 1);
        retranslate();
    } else if (!shown && m_siteColumn >= 0) {
        model->removeColumn(m_siteColumn);
        m_siteColumn = -1;
    }
}

// Returns an empty string when the setting is applied or switched off, otherwise the reason it
// failed. The old subscription is dropped first, so a setting that fails leaves none running and
// no site rows or column behind.
QString RemoteList::apply(const BrokerSetting& setting) {
    if (m_subscriber) {
        m_subscriber->Stop(std::chrono::steady_clock::now());
        m_subscriber.reset();
    }
    // Needs m_subscriber to be null already: syncRows() then removes the site rows and adds none,
    // after which the column can go.
    const auto stopped = [this] {
        syncRows();
        showSiteColumn(false);
    };
    if (!setting.enabled) {
        stopped();
        return QString();
    }
    MqttClientConfig config;
    std::string strError;
    if (!ParseMqttUrl(setting.fullUrl().toStdString(), config.url, strError)) {
        stopped();
        return QString::fromStdString(strError);
    }
    // A password file takes precedence over the environment's password, which is used only when no
    // file is set.
    if (!setting.passwordFile.isEmpty()) {
        MqttPasswordResult password = LoadMqttPassword(setting.passwordFile.toStdString());
        if (!password.bOk) {
            stopped();
            return QString::fromStdString(password.strError);
        }
        config.bPassword = password.bGiven;
        config.strPassword = std::move(password.strPassword);
    } else if (m_bEnvironmentPassword) {
        config.bPassword = true;
        config.strPassword = m_environmentPassword;
    }
    // Checked after both sources, so it also catches an environment password combined with a URL
    // that names no user.
    if (config.bPassword && config.url.strUser.empty()) {
        stopped();
        return QStringLiteral("a password needs a user name: mqtt://USER@HOST");
    }

    // The subscriber's thread asks for one queued sync at a time; the window lives until the
    // process ends, and a sync for a list that went away finds nothing to do.
    QPointer<RemoteList> self(this);
    // Shared with the callback, so the flag outlives this object if a change is reported late.
    std::shared_ptr<std::atomic<bool>> pending = m_syncPending;
    auto onChange = [self, pending] {
        // exchange() returns the old value: the first change sets the flag and queues a sync, and
        // further ones return here until that sync starts.
        if (pending->exchange(true))
            return;
        QMetaObject::invokeMethod(
            qApp,
            [self, pending] {
                // Cleared before the snapshot is taken, so a change arriving during the sync
                // queues another one. Clearing it afterwards could lose that change.
                pending->store(false);
                if (self)
                    self->syncRows();
            },
            Qt::QueuedConnection);
    };
    // Status texts are not merged as changes are: each one is queued and reaches m_note on the
    // application's thread.
    auto onStatus = [self](const std::string& strText, bool) {
        const QString text = QString::fromStdString(strText);
        QMetaObject::invokeMethod(
            qApp,
            [self, text] {
                if (self && self->m_note)
                    self->m_note(self->m_captions.text(QStringLiteral("Broker Note"), {text}));
            },
            Qt::QueuedConnection);
    };
    auto subscriber = std::make_unique<MqttSubscriber>(config, onStatus, onChange);
    // Held in a local until it has started, so a failed start leaves m_subscriber null, as
    // stopped() needs.
    if (!subscriber->Start(strError)) {
        stopped();
        return QString::fromStdString(strError);
    }
    m_subscriber = std::move(subscriber);
    // The column comes before the rows, because syncRows() uses its index to place the site key
    // and the column count to build the items.
    showSiteColumn(true);
    syncRows();
    return QString();
}

void RemoteList::syncRows() {
    auto* model = m_list.rows();
    // The ids found here (their first-hand rows win), and which of the published rows are
    // still in the table (a rebuild of the table drops them all).
    QSet<QString> found;
    QSet<int> remoteRows;
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!it->index.isValid()) {
            it = m_rows.erase(it);
            continue;
        }
        remoteRows.insert(it->index.row());
        ++it;
    }
    for (int row = 0; row < model->rowCount(); ++row) {
        if (remoteRows.contains(row))
            continue;
        const std::optional<ShownDevice> device = DeviceRows::deviceAt(model->index(row, 0));
        if (device && device->site.isEmpty() && !device->remembered)
            found << DisplayText::fromSlot(device->entry.record.id, sizeof device->entry.record.id);
    }

    QHash<QString, RemoteRow> next;
    QSet<QString> published;
    QList<QPair<QString, QList<QStandardItem*>>> added;
    if (m_subscriber) {
        const RemoteSnapshot snapshot = m_subscriber->Snapshot();
        if (snapshot.nBadAddresses > 0 && !m_badAddressesSaid && m_note) {
            m_badAddressesSaid = true;
            m_note(m_captions.text(
                QStringLiteral("Broker Bad Addresses"),
                {QString::number(snapshot.nBadAddresses),
                 DisplayText::visible(QString::fromStdString(snapshot.strFirstBadAddress))}));
        }
        QStringList keys = m_list.columnKeys();
        while (keys.size() < m_siteColumn)
            keys << QString();
        keys << kSiteKey;
        const QColor grey = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        for (const RemoteDevice& remote : snapshot.vDevices) {
            const QString id = QString::fromStdString(remote.strId);
            if (found.contains(id))
                continue; // found here: the first-hand record stands
            published << id;
            // One row per site and device; it is made anew only when what it shows changed.
            const QString key =
                QString::fromStdString(remote.strSiteLevel + '/' + remote.strDeviceLevel);
            const QString signature = QString::fromStdString(
                remote.strId + '\n' + remote.strIp + '\n' + remote.strHost + '\n' +
                remote.strProduct + '\n' + remote.strVendor + '\n' + remote.strFirmware + '\n' +
                remote.strOsVersion + '\n' + remote.strFrom + '\n' + remote.strSite + '\n' +
                std::to_string(static_cast<int>(remote.siteState)) +
                (remote.bSiteStale ? "s" : "") + (remote.bSiteIncomplete ? "i" : ""));
            const auto old = m_rows.find(key);
            if (old != m_rows.end() && old->signature == signature) {
                next.insert(key, *old);
                m_rows.erase(old);
                continue;
            }
            ShownDevice device;
            device.entry = DeviceRows::entryFromView(remote);
            device.entry.origin.nLastSeen = remote.nSeen;
            device.site = QString::fromStdString(remote.strSite);
            device.siteOffline = remote.siteState == SiteState::Offline;
            device.siteStale = remote.bSiteStale;
            device.siteIncomplete = remote.bSiteIncomplete;
            DeviceListModel::Row row = DeviceListModel::rowFromRecord(device.entry.record);
            row.insert(kSiteKey, DeviceRows::siteText(device, m_captions));
            QList<QStandardItem*> items =
                DeviceRows::makeItems(row, device, keys, model->columnCount(), m_captions);
            // What is known of an offline or stale site may be out of date: greyed.
            if (device.siteOffline || device.siteStale) {
                for (QStandardItem* item : items)
                    item->setForeground(grey);
            }
            if (old != m_rows.end()) {
                // Changed: the cells of its row are replaced where it stands.
                const int nRow = old->index.row();
                for (int column = 0; column < items.size(); ++column)
                    model->setItem(nRow, column, items[column]);
                next.insert(key,
                            RemoteRow{QPersistentModelIndex(model->index(nRow, 0)), signature});
                m_rows.erase(old);
                continue;
            }
            added.append({key, items});
            next.insert(key, RemoteRow{QPersistentModelIndex(), signature});
        }
    }
    // Rows of devices that went, from the bottom up.
    QList<int> gone;
    for (const RemoteRow& row : m_rows)
        gone << row.index.row();
    std::sort(gone.begin(), gone.end(), std::greater<int>());
    for (int row : gone)
        model->removeRow(row);
    m_rows.swap(next);
    for (const auto& entry : added) {
        model->appendRow(entry.second);
        m_rows[entry.first].index = QPersistentModelIndex(model->index(model->rowCount() - 1, 0));
    }
    // A published device is current: a greyed remembered row for it goes.
    for (int row = model->rowCount() - 1; row >= 0; --row) {
        const std::optional<ShownDevice> device = DeviceRows::deviceAt(model->index(row, 0));
        if (device && device->remembered &&
            published.contains(
                DisplayText::fromSlot(device->entry.record.id, sizeof device->entry.record.id)))
            model->removeRow(row);
    }
}
