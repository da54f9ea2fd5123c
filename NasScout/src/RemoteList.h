// RemoteList.h - "Also show devices from broker": the devices that other sites' finders publish
// to an MQTT broker, in the table beside the ones found here, with a Site column. A device
// found here wins over a published one with the same id; the devices of a site whose finder
// is offline are greyed and say so. Log In and My storage open them as any other row, through
// the same address checks.
//
// Threads: GUI thread only. The subscriber's thread only asks for a queued syncRows.
#pragma once

#include "BrokerDialog.h"
#include "Captions.h"

#include <QHash>
#include <QObject>
#include <QPersistentModelIndex>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class DeviceListModel;
class MqttSubscriber;

class RemoteList : public QObject {
    Q_OBJECT
public:
    using Note = std::function<void(const QString& text)>;

    RemoteList(DeviceListModel& list, Captions captions, Note note, QObject* parent = nullptr);
    ~RemoteList() override;

    // Follows the setting: starts reading from the broker, stops, or starts anew. Returns the
    // problem in words when the setting cannot be used (nothing is read then).
    QString apply(const BrokerSetting& setting);
    bool isActive() const { return m_subscriber != nullptr; }
    // The table column of the site, the last one; -1 while no broker is read (the table then
    // has only its own columns).
    int siteColumn() const { return m_siteColumn; }

    // Brings the published devices' rows up to date: while a broker is read, one row for each
    // published device whose id is not found here, made anew only when what it shows changed
    // (a device that stays as it was keeps its row, its selection and its place); the rest go.
    void syncRows();
    void retranslate();

private:
    void showSiteColumn(bool shown);

    DeviceListModel& m_list;
    Captions m_captions;
    Note m_note;
    int m_siteColumn = -1;
    std::string m_environmentPassword; // NASSCOUT_MQTT_PASSWORD as the program found it
    bool m_bEnvironmentPassword = false;
    std::unique_ptr<MqttSubscriber> m_subscriber;
    std::shared_ptr<std::atomic<bool>> m_syncPending;
    bool m_badAddressesSaid = false; // published devices refused for their ip: said once
    // The published rows by site and device level, with what they show.
    struct RemoteRow {
        QPersistentModelIndex index;
        QString signature;
    };
    QHash<QString, RemoteRow> m_rows;
};
