// OtherStorageList.h - View > "Also show other storage": storage boxes of any maker (standard
// UPnP, WS-Discovery, DNS-SD; IPv4 and IPv6), found by the all-storage search beside each of
// the finder's searches, in the table after the vendors' devices. Each row says what found
// it; Log In and My storage open the URLs the search built for the box (its web page, its
// file share; a link-local IPv6 address with its interface). A box that is one of the
// vendors' listed devices gets no row of its own.
//
// Threads: GUI thread only. The search runs on a thread of its own and hands its rows to the
// GUI thread through a queued call.
#pragma once

#include "AllStorageSearch.h"
#include "Captions.h"

#include <QObject>
#include <QString>

#include <vector>

class DeviceListModel;

class OtherStorageList : public QObject {
    Q_OBJECT
public:
    OtherStorageList(DeviceListModel& list, Captions captions, QObject* parent = nullptr);

    void setShown(bool shown);
    bool isShown() const { return m_shown; }
    // A search began: the all-storage search runs beside it (while shown).
    void searchStarted();
    // Removes the other storage's rows and, while shown, adds one per box not listed.
    void syncRows();

signals:
    // The search ended; its problems in words (e.g. no Avahi daemon), empty when none.
    void searched(const QString& problems);

private:
    void takeReport(AllStorage::SearchReport report);

    DeviceListModel& m_list;
    Captions m_captions;
    bool m_shown = false;
    bool m_searching = false;
    std::vector<AllStorage::StorageBox> m_boxes;
};
