// WindowFeatures.h - the window's added parts and their wiring: the status line, the details
// pane, the menus with the device actions and the context menu, the kept-up list, the
// remembered sort, keyboard order and names for screen readers, and the check before a device's
// address is opened. The controller keeps its specified behaviour; this object only listens to
// it and calls its added operations.
//
// Threads: GUI thread only.
#pragma once

#include "Captions.h"
#include "DeviceRows.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>
#include <set>
#include <string>

class AddedAddresses;
class Controller;
class ColumnChooser;
class DesktopNotifier;
class DetailsPane;
class DeviceActions;
class ListExport;
class LiveList;
class MacResolver;
class QAction;
class QLineEdit;
class QMainWindow;
class QMenu;
class QModelIndex;
class QSplitter;
class QStatusBar;
class RememberedList;
class RemoteList;
class OtherStorageList;
class ReportDialog;
class SearchReport;
class StatusLine;

class WindowFeatures : public QObject {
    Q_OBJECT
public:
    // Builds the added parts into the loaded window and restores the remembered choices;
    // call before the controller's sort-change handler is connected, so that restoring the sort
    // is not taken for the user's sort change.
    WindowFeatures(QMainWindow& window, Controller& controller, QStatusBar* statusBar,
                   QSplitter* tableSplitter);

    StatusLine* statusLine() const { return m_status; }
    DetailsPane* detailsPane() const { return m_details; }
    DeviceActions* actions() const { return m_actions; }
    LiveList* liveList() const { return m_live; }
    RemoteList* remoteList() const { return m_remote; }
    RememberedList* rememberedList() const { return m_remembered; }
    OtherStorageList* otherStorageList() const { return m_otherStorage; }
    ListExport* listExport() const { return m_export; }
    SearchReport* searchReportData() const { return m_report; }
    AddedAddresses* addedAddresses() const { return m_added; }
    ReportDialog* reportDialog() const { return m_reportDialog; }
    MacResolver* macResolver() const { return m_macs; }
    QLineEdit* filterField() const { return m_filter; }
    ColumnChooser* columnChooser() const { return m_columns; }

    QAction* showDetails = nullptr;
    QAction* keepUpToDate = nullptr;
    QAction* notifyNew = nullptr; // a desktop notification for a new device (kept-up list)
    QAction* showRemembered = nullptr;
    QAction* showOtherStorage = nullptr;
    QAction* exportList = nullptr;
    QAction* addAddress = nullptr;
    QAction* showAddedAddresses = nullptr;
    QAction* searchReport = nullptr;
    QAction* quit = nullptr;
    QAction* find = nullptr;          // Ctrl+F: to the filter field
    QAction* brokerSetting = nullptr; // "Also show devices from broker..."

    // The MAC address of a device: from the kernel's neighbour table for one found now, else
    // the remembered one; "" when not known.
    QString macFor(const ShownDevice& device) const;
    // Sends the Wake-on-LAN packet for device, or says why it cannot.
    void wake(const ShownDevice& device);

    // Widens the columns so that each header and a typical value fit, and gives the table the
    // minimum size that shows them all (the window's minimum follows from its layout).
    void fitColumns();

protected:
    // The window's resizes place the details pane.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Writes a view choice to the settings file, except while it is being restored from it.
    void rememberChoice(const char* key, bool on);
    // Shows the details pane when it is asked for and the window is wide enough for it beside
    // the table's minimum width; hides it otherwise.
    void placeDetails();
    bool detailsFit() const;
    void buildMenus();
    void buildFilter();
    void retranslate();
    void restoreSort();
    void afterTick(bool idle);
    void showSelection();
    void selectFirstRowIfNone();
    void nameClearButton();
    void nameCountdown();
    void notifyNewDevices();
    void showReport();
    void collectReport();
    bool mayOpen(const QUrl& url, const QModelIndex& row);

    QMainWindow& m_window;
    Controller& m_controller;
    QSplitter* m_splitter;
    Captions m_captions;
    StatusLine* m_status;
    DetailsPane* m_details;
    DeviceActions* m_actions;
    LiveList* m_live;
    RemoteList* m_remote = nullptr;
    OtherStorageList* m_otherStorage = nullptr;
    RememberedList* m_remembered;
    ListExport* m_export;
    SearchReport* m_report;
    AddedAddresses* m_added;
    MacResolver* m_macs;
    QLineEdit* m_filter = nullptr;
    DesktopNotifier* m_notifier;
    ColumnChooser* m_columns = nullptr;
    std::set<std::string> m_knownIds; // the devices listed when the countdown ended, and since
    bool m_rememberedThisSearch = false;
    bool m_reportedThisSearch = false;
    // True while the view choices are set from the settings file: nothing is written back then.
    bool m_restoring = false;
    ReportDialog* m_reportDialog = nullptr;
    QMenu* m_fileMenu = nullptr;
    QMenu* m_viewMenu = nullptr;
    QMenu* m_deviceMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
};
