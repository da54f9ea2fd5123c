// Controller.h - the window controller: starts the device search, runs the eleven-second search
// countdown that polls the device registry once a second, fills the device table, and opens the
// selected device's web page ("Log In") or file share ("My storage").
//
// Threads: every member is called on the GUI thread only. The registry is filled by the discovery
// library's receive threads; the controller only takes copies of its list.
#pragma once

#include "Captions.h"
#include "DeviceListModel.h"
#include "DeviceSearchInterface.h"
#include "SearchDeviceOpt.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class AppDelegate;
class ParseOperation;
class QEvent;
class QLabel;
class QMainWindow;
class QModelIndex;
class QPushButton;
class QStandardItemModel;
class QSortFilterProxyModel;
class QTableView;
class QThreadPool;
class QTimer;
class QWidget;
struct Notification;

class Controller : public QObject {
    Q_OBJECT
public:
    // init: no timer yet; the fields from `device` to `deviceListField` are connected by
    // loadWindowDefinition (WindowDefinition.h).
    explicit Controller(QObject* parent = nullptr);
    ~Controller() override;

    // A row of the table: "HomeHost", "IP" and "DeviceType" texts of one device record.
    using Row = DeviceListModel::Row;

    // Connected by the window definition.
    QList<Row> device;                                 // the rows currently shown
    QSortFilterProxyModel* array_controller = nullptr; // the table's content, sorted for display
    QTableView* tableview = nullptr;
    QPushButton* loginbutton = nullptr;
    QPushButton* refreshbutton = nullptr;
    QPushButton* storagebutton = nullptr;
    QLabel* countdownField = nullptr;
    QLabel* deviceListField = nullptr;
    // Owned for the whole run.
    QThreadPool* parseQueue = nullptr;
    ParseOperation* parseOperation = nullptr;
    QTimer* mytimer = nullptr;
    int32_t counter = 0; // countdown ticks since the search was last started, 0 to 11
    int32_t count = 0;   // number of devices in the rows last built

    // Start-up, once the window definition is loaded: captions, search, countdown.
    void awakeFromNib();
    // One countdown tick, run by mytimer every second.
    void getDeviceList();
    void onRefreash();
    void onLogin();
    void onGotoStorage();
    void onTableviewDoubleClicked(const QModelIndex& index);
    // Applies the caption entries once the language file has been read.
    void ReflashLanguage(const Notification& note);
    // The user changed the sort order by clicking a column header.
    void tableViewSortDescriptorsDidChange();
    // The window is about to close: the process ends with status 1.
    [[noreturn]] void windowWillClose();

    // scheme://ip when ip is a canonical dotted IPv4 address (parses and prints back
    // identically); none for anything else, so that network text never shapes the URL.
    static std::optional<QUrl> deviceUrl(const QString& scheme, const QString& ip);

    // Used by the added parts of the window (WindowFeatures), beside the specified operations.
    //
    // The device list the countdown fills: the registry's copy, the rows and the ageing. Its
    // rebuilds, whoever asks for them, set device and count.
    DeviceListModel& deviceList() const { return *m_list; }
    // The captions of the language file, with the added captions' English texts beside them;
    // valid while the controller lives.
    Captions captions() const;
    // Asked before a device's URL goes to the desktop, with the row's cell in column 0 of the
    // table's own model; false keeps the URL from being opened.
    using OpenGuard = std::function<bool(const QUrl& url, const QModelIndex& row)>;
    void setOpenGuard(OpenGuard guard) { m_openGuard = std::move(guard); }

signals:
    // Start-up or Refresh has started a search (the countdown begins with the next tick).
    void searchStarted();
    // A tick has run; idle when the countdown was already over.
    void tickFinished(bool idle);
    // The captions of the language file have been applied.
    void captionsApplied();

protected:
    // The four registry operations the controller uses, always on the process-wide instance.
    // Virtual so that a test can watch them; overrides must call these.
    virtual void registryInit(SearchDeviceCallBack pCallBack, bool bLog, const char* strLogPath,
                              bool bMultiIP);
    virtual void registryProbe();
    // The registry's list with each record's origin (GetDeviceEntries: the same list, in the
    // same order, as GetDeviceList).
    virtual void registryList(std::vector<DeviceEntry>& list);
    virtual void registryClear();
    // The registry's ageing pass.
    virtual void registryAge();
    // The user's preferred languages, most preferred first (QLocale::system().uiLanguages()).
    virtual QStringList preferredLanguages() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend void loadWindowDefinition(QMainWindow& window, Controller& controller,
                                     AppDelegate& delegate);

    void setButtonsEnabled(bool enabled);
    void removeAllRows();
    void openSelectedDevice(const QString& scheme);
    QString captionText(const QString& key) const;
    void applyCaption(const QString& key, QWidget* control);

    QMainWindow* m_window = nullptr;
    DeviceListModel* m_list = nullptr;
    OpenGuard m_openGuard;
};
