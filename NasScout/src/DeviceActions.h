// DeviceActions.h - what can be done with the selected device, from the Device menu, the
// table's context menu and the keyboard: open its web page or file share, copy its address or
// details, wake it; Enter on a row does what Log In does, F5 and Ctrl+R what Refresh does; the
// Menu key and Shift+F10 open the context menu of the current row.
// Opening and refreshing go through the buttons, so they work only when the buttons do.
//
// Threads: GUI thread only.
#pragma once

#include "Captions.h"
#include "DeviceRows.h"

#include <QObject>

#include <functional>
#include <optional>

class Controller;
class QAction;
class QEvent;
class QMainWindow;
class QMenu;
class QModelIndex;
class QPoint;
class QUrl;

class DeviceActions : public QObject {
    Q_OBJECT
public:
    DeviceActions(Controller& controller, QMainWindow& window, Captions captions,
                  QObject* parent = nullptr);

    QAction* openWebPage;
    QAction* openFileShare;
    QAction* openSecureWebPage; // https:// and the address
    QAction* openWebPort;       // http://, the address and the port of its LOCATION URL
    QAction* copyAddress;
    QAction* copyDetails;
    QAction* wakeUp;
    QAction* refresh;
    QAction* openOnEnter; // the table's Enter and Return
    QAction* menuOnKey;   // the table's Shift+F10: the context menu of the current row

    // The port of a device's own web page, from its LOCATION URL; 0 when none or 80.
    static int webPort(const ShownDevice& device);
    // The one selected device, or none (no row, or more than one).
    std::optional<ShownDevice> selectedDevice() const;
    // The context menu as it was last opened; null before.
    QMenu* contextMenu() const { return m_contextMenu; }
    // Opens the context menu of the current row (selecting it), as the Menu key and Shift+F10
    // do; nothing when the table has no current row and no selection.
    void showContextMenuForCurrentRow();

    // Enables what the selection and the buttons allow.
    void updateEnabled();
    void retranslate();

signals:
    // Copy IP address put this address on the clipboard.
    void addressCopied(const QString& address);
    // Copy details and Wake up, for the selected device.
    void detailsRequested(const ShownDevice& device);
    void wakeRequested(const ShownDevice& device);
    // Open with: a URL of the selected device beside the buttons' ones; row is the source
    // model's row, for the check before opening.
    void openRequested(const QUrl& url, const QModelIndex& row);

protected:
    // The table copies its current cell on Ctrl+C before any shortcut sees the key: the filter
    // makes the key copy the device's address instead.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showContextMenu(const QPoint& position);
    void popupAt(const QPoint& viewportPoint);
    void nameContextMenu();

    Controller& m_controller;
    Captions m_captions;
    QMenu* m_contextMenu = nullptr;
};
