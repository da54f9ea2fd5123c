// RememberedList.h - the devices found before: every device the window lists is remembered by
// id (its last address, MAC address, interface and when it was last seen) in the file that the
// command-line finder uses too; "Show remembered devices" adds the ones not found in this
// search to the table, greyed, with when they were last seen.
//
// Threads: GUI thread only.
#pragma once

#include "Captions.h"
#include "DeviceRows.h"
#include "RememberedDevices.h"

#include <QObject>
#include <QString>

#include <functional>
#include <string>

class DeviceListModel;

class RememberedList : public QObject {
    Q_OBJECT
public:
    // The MAC address of a device found now ("" when not known).
    using MacLookup = std::function<QString(const DeviceEntry& entry)>;

    RememberedList(DeviceListModel& list, Captions captions, MacLookup macFor,
                   QObject* parent = nullptr);

    // Reads the file (RememberedDevices::DefaultPath, or path when given).
    void load(const std::string& path = std::string());
    // Takes in what the registry holds now and writes the file when something changed.
    void rememberFound();
    // Whether the devices not found now are shown.
    void setShown(bool shown);
    bool isShown() const { return m_shown; }
    // Removes the greyed rows and, when shown, adds one for each remembered device that is not
    // in the table, most recently seen first.
    void syncRows();

    // The remembered device with this id, or null.
    const RememberedDevice* find(const std::string& id) const { return m_devices.Find(id); }
    // The last problem with the file, in words; empty when there is none.
    QString problem() const { return m_problem; }

    // The row shown for a remembered device.
    static ShownDevice shownDevice(const RememberedDevice& device);

private:
    DeviceListModel& m_list;
    Captions m_captions;
    MacLookup m_macFor;
    RememberedDevices m_devices;
    std::string m_path;
    std::string m_savedText; // the file's content as last read or written
    bool m_shown = false;
    QString m_problem;
};
