// WindowRig.h - the window as the program builds it, for the window's tests on the offscreen
// platform: the controller with its registry calls recorded, the device registry fed directly,
// the poll timer stopped so that a test drives every tick itself.
#pragma once

#include "AppDelegate.h"
#include "Controller.h"
#include "DeviceSearchInterface.h"
#include "NotificationCenter.h"
#include "ParseOperation.h"
#include "WindowDefinition.h"

#include <QByteArray>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <optional>
#include <vector>

inline constexpr int kWaitMs = 10000; // deadline for anything handed over through the event loop

inline deviceinfo makeRecord(const char* ip, const char* host, const char* product = "NS-4",
                             const char* vendor = "qev") {
    deviceinfo record;
    std::strncpy(record.id, host, sizeof record.id - 1);
    std::strncpy(record.ip, ip, sizeof record.ip - 1);
    std::strncpy(record.host, host, sizeof record.host - 1);
    std::strncpy(record.product, product, sizeof record.product - 1);
    std::strncpy(record.factory, vendor, sizeof record.factory - 1);
    record.type = 1;
    return record;
}

inline void feed(deviceinfo record) {
    CDeviceSearchInterface::GetInstance()->AddDeviceInfo(record);
}

// The same, with where the record came from.
inline void feed(deviceinfo record, const DeviceOrigin& origin) {
    CDeviceSearchInterface::GetInstance()->AddDeviceInfo(record, origin);
}

// A caption file with one NODE per entry: key, text, font family, size.
struct Caption {
    const char* key;
    const char* text;
    const char* font;
    const char* size;
};

inline QByteArray captionFile(const std::vector<Caption>& captions) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LanguageCFG>\n";
    for (const Caption& c : captions) {
        xml += QStringLiteral("  <NODE><KEY KeyString=\"%1\" String=\"%2\" Font=\"%3\" "
                              "Color=\"#000000\" Size=\"%4\" Offset=\"0\"/></NODE>\n")
                   .arg(c.key, c.text, c.font, c.size)
                   .toUtf8();
    }
    return xml + "</LanguageCFG>\n";
}

// The arguments the controller starts the registry with.
struct InitArguments {
    SearchDeviceCallBack callback;
    bool log;
    const char* logPath;
    bool multiIP;
};

// The controller with its registry calls recorded in the order they come; each one still goes
// to the real registry. The preferred languages can be given instead of the user's.
class WatchedController : public Controller {
public:
    QStringList calls; // "init", "probe", "clear", "age"
    std::vector<InitArguments> inits;
    int rowsAtClear = -1; // rows in the table when the registry was last cleared
    std::optional<QStringList> languages;

protected:
    void registryInit(SearchDeviceCallBack pCallBack, bool bLog, const char* strLogPath,
                      bool bMultiIP) override {
        calls << QStringLiteral("init");
        inits.push_back({pCallBack, bLog, strLogPath, bMultiIP});
        Controller::registryInit(pCallBack, bLog, strLogPath, bMultiIP);
    }
    void registryProbe() override {
        calls << QStringLiteral("probe");
        Controller::registryProbe();
    }
    void registryClear() override {
        calls << QStringLiteral("clear");
        rowsAtClear = array_controller->rowCount();
        Controller::registryClear();
    }
    void registryAge() override {
        calls << QStringLiteral("age");
        Controller::registryAge();
    }
    QStringList preferredLanguages() const override {
        return languages ? *languages : Controller::preferredLanguages();
    }
};

// Records the order in which widgets change their enabled state.
class EnabledChangeRecorder : public QObject {
public:
    QStringList changes; // "objectName=0|1"

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) {
            const auto* widget = static_cast<QWidget*>(watched);
            changes << QStringLiteral("%1=%2").arg(widget->objectName()).arg(widget->isEnabled());
        }
        return false;
    }
};

// The loaded window definition with its controller, as the program builds it.
struct Rig {
    QMainWindow window;
    AppDelegate delegate;
    WatchedController controller;
    bool timerWasActive = false;
    int timerInterval = 0;
    bool timerSingleShot = true;
    QObject observer;            // watches the caption refresh after the controller does
    QList<QObject*> refreshedBy; // senders of the refresh notifications seen

    Rig() { loadWindowDefinition(window, controller, delegate); }
    ~Rig() { NotificationCenter::defaultCenter()->removeObserver(&observer); }

    // Start-up; the poll timer is then stopped so that the test drives every tick itself, and
    // the captions are awaited, so that no refresh of this rig reaches a later one.
    bool awake() {
        delegate.awakeFromNib();
        controller.awakeFromNib();
        NotificationCenter::defaultCenter()->addObserver(
            &observer, kReflashLanguage,
            [this](const Notification& note) { refreshedBy << note.object; });
        QTimer* timer = controller.mytimer;
        if (timer == nullptr)
            return false;
        timerWasActive = timer->isActive();
        timerInterval = timer->interval();
        timerSingleShot = timer->isSingleShot();
        timer->stop();
        QObject* parse = controller.parseOperation;
        return parse != nullptr &&
               QTest::qWaitFor([this, parse] { return refreshedBy.contains(parse); }, kWaitMs);
    }

    void tick(int times = 1) {
        for (int i = 0; i < times; ++i)
            controller.getDeviceList();
    }

    // Through the whole countdown: buttons enabled afterwards.
    void finishCountdown() { tick(12); }

    QSortFilterProxyModel* table() const { return controller.array_controller; }
    // Selects the shown row alone, whatever modifier keys an earlier key event left pressed
    // (QTableView::selectRow would toggle it while Ctrl is down), its first cell current.
    void select(int row) const {
        controller.tableview->selectionModel()->setCurrentIndex(
            table()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QString cell(int row, int column) const {
        return table()->index(row, column).data().toString();
    }
    QString header(int column) const {
        return table()->headerData(column, Qt::Horizontal).toString();
    }
};
