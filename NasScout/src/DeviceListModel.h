// DeviceListModel.h - the window's device list: the copy of the registry's list that the last
// poll took, the table rows built from it, and the ageing and probing of the registry. The
// controller drives it for the countdown; the added parts (the live list, the remembered, remote
// and other-storage rows, the status line) read and rebuild through it, never through the
// controller.
//
// Threads: GUI thread only.
#pragma once

#include "Captions.h"
#include "DeviceSearchInterface.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <vector>

class QStandardItemModel;

class DeviceListModel : public QObject {
    Q_OBJECT
public:
    // A row of the table: "HomeHost", "IP" and "DeviceType" texts of one device record.
    using Row = QVariantMap;

    // The registry operations the list uses; whoever owns the list decides where they go.
    struct Registry {
        std::function<void(std::vector<DeviceEntry>&)> list; // the list with each record's origin
        std::function<void()> age;                            // the ageing pass
        std::function<void()> probe;                          // the default probe
    };

    DeviceListModel(Registry registry, Captions captions, QObject* parent = nullptr);

    // The table's own rows and the row key each column shows, from the window definition.
    void attach(QStandardItemModel* rows, QStringList columnKeys);
    QStandardItemModel* rows() const { return m_rows; }
    const QStringList& columnKeys() const { return m_columnKeys; }
    const Captions& captions() const { return m_captions; }

    // Takes a new copy of the registry's list.
    const std::vector<DeviceEntry>& takeCopy();
    // The copy the last poll took.
    const std::vector<DeviceEntry>& registryCopy() const { return m_copy; }

    // Replaces every row of the table with the rows of list, in its order.
    void rebuild(const std::vector<DeviceEntry>& list);
    // Takes every row out of the table.
    void removeAllRows();

    // One round of the registry's refresh loop, on this thread: the ageing pass, then the
    // default probe.
    void ageAndProbe();
    // The default probe, at once.
    void probeNow();

    // The row shown for one record: each slot as text up to its first NUL (at most 32 bytes).
    static Row rowFromRecord(const deviceinfo& record);

signals:
    // The table's rows were replaced: first the rows themselves (for whoever keeps its own list
    // of them), then that the rebuild is over.
    void rowsReplaced(const QList<DeviceListModel::Row>& rows);
    void rowsRebuilt();

private:
    Registry m_registry;
    Captions m_captions;
    QStandardItemModel* m_rows = nullptr;
    QStringList m_columnKeys;
    std::vector<DeviceEntry> m_copy;
};
