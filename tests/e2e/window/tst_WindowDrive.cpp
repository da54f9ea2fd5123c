// tst_WindowDrive.cpp - the real window (library, registry, one-second timer) on a real display
// (Xvfb) on the sandbox LAN, driven as a person would: read through the accessibility tree,
// pressed through it or at the measured place of a row, typed on with the keyboard. The URLs it
// hands to the desktop are recorded instead of opened.
//
// One window per process: the test functions named on the command line run in order on it
// (each ctest entry names the ones its sandbox LAN is made for). Screenshots go to
// $NASSCOUT_DRIVE_SHOTS (a folder in the build tree) when it is set.
#include "AppDelegate.h"
#include "Controller.h"
#include "DetailsPane.h"
#include "DeviceActions.h"
#include "DeviceSearchInterface.h"
#include "RememberedDevices.h"
#include "RememberedList.h"
#include "WindowDefinition.h"
#include "WindowFeatures.h"
#include "WindowTestSupport.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

constexpr int kCountdownMs = 12000;              // the countdown and the tick that ends it
constexpr int kDeadlineMs = 25000;               // for anything that comes over the sandbox LAN
constexpr int kUiDeadlineMs = 5000;              // for anything the window does by itself
constexpr char kGoneMac[] = "02:00:5e:10:20:30"; // a remembered device that is not on the LAN

// Depth-first: the first accessible below root with this role whose name passes test.
QAccessibleInterface* findAccessible(QAccessibleInterface* root, QAccessible::Role role,
                                     const std::function<bool(const QString&)>& test) {
    if (root == nullptr)
        return nullptr;
    if (root->role() == role && test(root->text(QAccessible::Name)))
        return root;
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface* found = findAccessible(root->child(i), role, test))
            return found;
    }
    return nullptr;
}

QAccessibleInterface* findNamed(QAccessibleInterface* root, QAccessible::Role role,
                                const QString& name) {
    return findAccessible(root, role, [&name](const QString& text) { return text == name; });
}

// Presses a button or menu item the way assistive technology does.
bool press(QAccessibleInterface* item) {
    if (item == nullptr || item->actionInterface() == nullptr)
        return false;
    item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

// The devsim process of each subnet that has devices, in subnet order.
QList<qint64> devsimPids() {
    QFile file(qEnvironmentVariable("NASSCOUT_SANDBOX_DIR") + QStringLiteral("/devsim.pids"));
    QList<qint64> pids;
    if (!file.open(QIODevice::ReadOnly))
        return pids;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            pids << line.trimmed().toLongLong();
    }
    return pids;
}

bool signalDevsim(int subnetIndex, int signalNumber) {
    const QList<qint64> pids = devsimPids();
    return subnetIndex < pids.size() &&
           ::kill(static_cast<pid_t>(pids[subnetIndex]), signalNumber) == 0;
}

// The sandbox's device namespace of a subnet: its name starts like the sandbox's folder.
QString deviceNamespace(int subnet) {
    const QString folder = QFileInfo(qEnvironmentVariable("NASSCOUT_SANDBOX_DIR")).fileName();
    return folder.section(QStringLiteral("-sandbox"), 0, 0) + QStringLiteral("d%1").arg(subnet);
}

// The MAC address of the devices' interface on a subnet, as the sandbox made it.
QString lanMac(int subnet) {
    QProcess ip;
    ip.start(QStringLiteral("ip"),
             {"netns", "exec", deviceNamespace(subnet), "cat", "/sys/class/net/lan/address"});
    if (!ip.waitForFinished(10000))
        return QString();
    return QString::fromLatin1(ip.readAllStandardOutput()).trimmed();
}

QString magicPacketHex(const QString& mac) {
    QString hex = QStringLiteral("ff").repeated(6);
    return hex + mac.toLower().remove(QLatin1Char(':')).repeated(16);
}

// What reaches UDP port 9 in a device namespace (the listener of the finder's own tests).
class WakeListener {
public:
    explicit WakeListener(int subnet) : m_subnet(subnet) {
        m_process.start(QStringLiteral("ip"), {"netns", "exec", deviceNamespace(subnet), "python3",
                                               QStringLiteral(NASSCOUT_WOL_LISTENER)});
    }
    ~WakeListener() {
        m_process.terminate();
        m_process.waitForFinished(10000);
    }
    bool ready() { return nextLine() == QJsonValue(QStringLiteral("ready")); }

    // The datagrams that came before an END marker sent now to the subnet's broadcast address
    // from the host: everything sent earlier has been received by then.
    QList<QJsonObject> received() {
        const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, qPrintable(QStringLiteral("10.77.%1.1").arg(m_subnet)),
                    &from.sin_addr);
        sockaddr_in to = from;
        to.sin_port = htons(9);
        ::inet_pton(AF_INET, qPrintable(QStringLiteral("10.77.%1.255").arg(m_subnet)),
                    &to.sin_addr);
        const bool sent =
            ::bind(sock, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
            ::sendto(sock, "END", 3, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 3;
        ::close(sock);
        if (!sent)
            return {{{QStringLiteral("error"), QStringLiteral("cannot send the END marker")}}};
        QList<QJsonObject> datagrams;
        for (QJsonValue line = nextLine(); line.isObject(); line = nextLine()) {
            if (line.toObject().value(QStringLiteral("end")).toBool())
                return datagrams;
            datagrams << line.toObject();
        }
        return {{{QStringLiteral("error"), QStringLiteral("no END marker")}}};
    }

private:
    QJsonValue nextLine() {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return QJsonValue();
        }
        const QByteArray line = m_process.readLine();
        return QJsonDocument::fromJson("[" + line + "]").array().first();
    }

    int m_subnet;
    QProcess m_process;
};

} // namespace

class tst_WindowDrive : public QObject {
    Q_OBJECT
public:
    static void initMain() { useOffscreenEnglishEnvironment(); }

private slots:
    void initTestCase();

    // window_drive: devices on two subnets.
    void statusLineReadsTheSearch();
    void tabReachesTheButtons();
    void enterOpensTheWebPage();
    void copyPutsTheAddressOnTheClipboard();
    void contextMenuOpensTheShare();
    void detailsPaneShowsTheSelectedDevice();
    void hostNameOverrideShowsAsMarker();
    void claimedLoopbackIsNotOpened();
    void rendersAtTheScreensPixelRatio();

    // window_drive_empty: no device at all.
    void statusLineSaysNothingAnswered();

    // window_drive_live and window_drive_frozen: subnet 2's devsim is stopped before the
    // search; after the countdown subnet 1's says bye and subnet 2's comes back.
    void keptUpListFollowsByeAndNewDevice();
    void frozenListStaysAsTheCountdownLeftIt();

    // window_drive_remembered: one device per subnet, and one remembered from before.
    void detailsShowTheNeighbourTablesMac();
    void rememberedDeviceShowsGreyed();
    void wakeUpSendsTheMagicPacket_data();
    void wakeUpSendsTheMagicPacket();
    void everyListedDeviceShowsItsMac();
    void exportWritesCsvAndJsonOfTheTable();

    // window_drive_added_address: a device behind the router (subnet 3), found only when asked
    // by address; run twice with one settings folder.
    void addAddressFindsTheRoutedDevice();
    void addedAddressFoundAfterRestart();

    // window_drive_unprivileged: run as a user who may not bind port 67.
    void warningWithoutPort67Permission();

    // window_drive_firmware: a device that answers the search with firmware 1.4 and then the
    // broadcast probe without firmware.
    void detailsKeepTheFirmwareOfTheSearchAnswer();

    void cleanupTestCase();

private:
    QAccessibleInterface* root() const {
        return QAccessible::queryAccessibleInterface(m_window.get());
    }
    QString statusText() const;
    QAccessibleTableInterface* table() const;
    QStringList column(int column) const;
    int rowOf(const QString& ip) const;
    void selectRow(int row) const;
    bool waitForCountdownEnd() const;
    QString detailValue(const QString& label) const;
    void startWindow();
    void saveScreenshot(const QString& name) const;
    QAction* viewAction(const QString& name) const;

    UrlRecorder m_urls;
    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<Controller> m_controller;
    QStringList m_searchingTexts;          // the status line's texts during the countdown
    QStringList m_countdownTexts;          // the countdown's texts, sampled with them
    std::unique_ptr<QProcess> m_responder; // a device stack of the test's own, if any
};

void tst_WindowDrive::initTestCase() {
    m_urls.intercept();
    // The kept-up list is chosen before the window starts, as a person's earlier choice.
    const QStringList functions = QCoreApplication::arguments();
    if (functions.contains(QStringLiteral("keptUpListFollowsByeAndNewDevice")))
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("nasscout"),
                  QStringLiteral("nasscout"))
            .setValue(QStringLiteral("view/keepListUpToDate"), true);
    // A device found before, and the choice to see such devices.
    if (functions.contains(QStringLiteral("rememberedDeviceShowsGreyed"))) {
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("nasscout"),
                  QStringLiteral("nasscout"))
            .setValue(QStringLiteral("view/showRememberedDevices"), true);
        RememberedDevice gone;
        gone.id = "gone-nas";
        gone.ip = "10.77.1.99";
        gone.host = "gone-nas";
        gone.product = "NS-4";
        gone.vendor = "QEV";
        gone.mac = kGoneMac;
        gone.interfaceName = "lan1";
        gone.lastSeen = QDateTime::currentSecsSinceEpoch() - 3600;
        RememberedDevices file;
        file.Remember(gone);
        std::string error;
        QVERIFY2(file.Save(RememberedDevices::DefaultPath(), &error), error.c_str());
    }
    // Subnet 2's devices are kept from answering the search until after the countdown.
    if (functions.contains(QStringLiteral("keptUpListFollowsByeAndNewDevice")) ||
        functions.contains(QStringLiteral("frozenListStaysAsTheCountdownLeftIt")))
        QVERIFY(signalDevsim(1, SIGSTOP));
    // The device answers from the start, so that the window's first search finds it.
    if (functions.contains(QStringLiteral("detailsKeepTheFirmwareOfTheSearchAnswer"))) {
        m_responder = std::make_unique<QProcess>();
        m_responder->start(QStringLiteral("ip"),
                           {"netns", "exec", deviceNamespace(1), "python3",
                            QStringLiteral(NASSCOUT_SSDP_RESPONDER), "firmware"});
        QVERIFY(m_responder->waitForReadyRead(10000));
        QCOMPARE(m_responder->readLine().trimmed(), QByteArray("responder: ready"));
    }
    startWindow();
}

void tst_WindowDrive::startWindow() {
    m_window = std::make_unique<QMainWindow>();
    m_delegate = std::make_unique<AppDelegate>();
    m_controller = std::make_unique<Controller>();
    loadWindowDefinition(*m_window, *m_controller, *m_delegate);
    m_delegate->awakeFromNib();
    m_controller->awakeFromNib();
    // Sampled on every tick, the way a person glances at it.
    connect(m_controller->mytimer, &QTimer::timeout, this, [this] {
        if (!m_controller->loginbutton->isEnabled()) {
            m_searchingTexts << statusText();
            m_countdownTexts << m_controller->countdownField->text();
        }
    });
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

QString tst_WindowDrive::statusText() const {
    // The line is named for what it is; its description is what it says.
    QAccessibleInterface* status = findNamed(root(), QAccessible::StaticText, "Search status");
    return status != nullptr ? status->text(QAccessible::Description) : QString();
}

QAccessibleTableInterface* tst_WindowDrive::table() const {
    QAccessibleInterface* table = findNamed(root(), QAccessible::Table, "Storage devices");
    if (table == nullptr)
        return nullptr;
    // With no assistive technology on this display's bus, Qt does not pass the table's row
    // changes to its accessibility cache (with one, it does): read from a fresh interface, as
    // a screen reader told of the change would.
    QObject* view = table->object();
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(table));
    table = QAccessible::queryAccessibleInterface(view);
    return table != nullptr ? table->tableInterface() : nullptr;
}

QStringList tst_WindowDrive::column(int column) const {
    QStringList texts;
    QAccessibleTableInterface* cells = table();
    for (int row = 0; cells != nullptr && row < cells->rowCount(); ++row)
        texts << cells->cellAt(row, column)->text(QAccessible::Name);
    return texts;
}

int tst_WindowDrive::rowOf(const QString& ip) const {
    return static_cast<int>(column(1).indexOf(ip));
}

void tst_WindowDrive::selectRow(int row) const {
    QAccessibleTableInterface* cells = table();
    for (const int selected : cells->selectedRows())
        cells->unselectRow(selected);
    cells->selectRow(row);
}

bool tst_WindowDrive::waitForCountdownEnd() const {
    QAccessibleInterface* logIn = findNamed(root(), QAccessible::PushButton, "Log In");
    return logIn != nullptr &&
           QTest::qWaitFor([logIn] { return !logIn->state().disabled; }, kCountdownMs + 5000);
}

// The details pane's value of a field: each value is the buddy of its label, as a screen
// reader pairs them.
QString tst_WindowDrive::detailValue(const QString& label) const {
    QAccessibleInterface* caption = findNamed(root(), QAccessible::StaticText, label + ':');
    if (caption == nullptr)
        return QStringLiteral("(no label %1)").arg(label);
    const auto labelled = caption->relations(QAccessible::Labelled);
    return labelled.isEmpty() ? QStringLiteral("(no value)")
                              : labelled.first().first->text(QAccessible::Name);
}

void tst_WindowDrive::saveScreenshot(const QString& name) const {
    const QString folder = qEnvironmentVariable("NASSCOUT_DRIVE_SHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    m_window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG");
}

QAction* tst_WindowDrive::viewAction(const QString& name) const {
    for (QAction* action : m_window->findChildren<QAction*>()) {
        if (action->text().remove('&') == name)
            return action;
    }
    return nullptr;
}

void tst_WindowDrive::statusLineReadsTheSearch() {
    QVERIFY(waitForCountdownEnd());
    // The seconds are shown in one place, the countdown beside the buttons; the status line
    // counts what was found.
    const QRegularExpression searching(QStringLiteral("^Searching… ([0-9]+) found$"));
    const QRegularExpression countdown(QStringLiteral("^Seconds left: ([0-9]+)$"));
    QVERIFY(!m_searchingTexts.isEmpty());
    QCOMPARE(m_countdownTexts.size(), m_searchingTexts.size());
    int lastSeconds = 12;
    int lastFound = 0;
    for (int i = 0; i < m_searchingTexts.size(); ++i) {
        const QRegularExpressionMatch match = searching.match(m_searchingTexts.at(i));
        QVERIFY2(match.hasMatch(), qPrintable(m_searchingTexts.at(i)));
        lastFound = match.captured(1).toInt();
        const QString seconds = m_countdownTexts.at(i);
        if (seconds.isEmpty())
            continue; // sampled before the first tick set it
        const QRegularExpressionMatch left = countdown.match(seconds);
        QVERIFY2(left.hasMatch(), qPrintable(seconds));
        QVERIFY2(left.captured(1).toInt() < lastSeconds, qPrintable(seconds));
        lastSeconds = left.captured(1).toInt();
    }
    QCOMPARE(lastFound, table()->rowCount());
    QCOMPARE(table()->rowCount(), 4);
    QCOMPARE(statusText(), QStringLiteral("4 devices found"));
    saveScreenshot(QStringLiteral("drive-found"));
}

void tst_WindowDrive::tabReachesTheButtons() {
    QTableView* view = m_controller->tableview;
    view->setFocus();
    selectRow(0);
    QVERIFY(QTest::qWaitFor([view] { return view->hasFocus(); }, kUiDeadlineMs));
    QStringList reached;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QAccessibleInterface* focused =
            QAccessible::queryAccessibleInterface(QApplication::focusWidget());
        QVERIFY(focused != nullptr && focused->state().focused);
        reached << focused->text(QAccessible::Name);
    }
    QCOMPARE(reached, QStringList({"Log In", "Refresh", "My Storage"}));
}

void tst_WindowDrive::enterOpensTheWebPage() {
    m_urls.urls.clear();
    const int office = rowOf(QStringLiteral("10.77.1.10"));
    QVERIFY(office >= 0);
    m_controller->tableview->setFocus();
    selectRow(office);
    QTest::keyClick(m_controller->tableview, Qt::Key_Return);
    QCOMPARE(m_urls.urls, QStringList{QStringLiteral("http://10.77.1.10")});
}

void tst_WindowDrive::copyPutsTheAddressOnTheClipboard() {
    const int media = rowOf(QStringLiteral("10.77.1.11"));
    QVERIFY(media >= 0);
    m_controller->tableview->setFocus();
    selectRow(media);
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(m_controller->tableview, QKeySequence::Copy);
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QStringLiteral("10.77.1.11"),
                              kUiDeadlineMs);
}

void tst_WindowDrive::contextMenuOpensTheShare() {
    m_urls.urls.clear();
    const int office = rowOf(QStringLiteral("10.77.1.10"));
    QVERIFY(office >= 0);
    selectRow(rowOf(QStringLiteral("10.77.1.11"))); // the click chooses the row under it
    // Where the row is drawn, measured in the view.
    QTableView* view = m_controller->tableview;
    const QModelIndex cell = view->model()->index(office, 0);
    const QPoint at = view->viewport()->mapTo(m_window.get(), view->visualRect(cell).center());
    // Through the window, as the display delivers a click: the press opens the context menu.
    QTest::mouseClick(m_window->windowHandle(), Qt::RightButton, {}, at);
    QMenu* menu = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&menu] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr && menu->isVisible();
        },
        kUiDeadlineMs));
    QAccessibleInterface* share =
        findNamed(QAccessible::queryAccessibleInterface(menu), QAccessible::MenuItem,
                  QStringLiteral("Open file share"));
    QVERIFY(share != nullptr);
    QVERIFY(!share->state().disabled);
    QVERIFY(press(share));
    QTRY_COMPARE_WITH_TIMEOUT(m_urls.urls, QStringList{QStringLiteral("smb://10.77.1.10")},
                              kUiDeadlineMs);
    menu->close();
}

void tst_WindowDrive::detailsPaneShowsTheSelectedDevice() {
    const int media = rowOf(QStringLiteral("10.77.1.11"));
    QVERIFY(media >= 0);
    selectRow(media);
    const auto valueOf = [this](const QString& label) { return detailValue(label); };
    QTRY_COMPARE_WITH_TIMEOUT(valueOf(QStringLiteral("Host name")), QStringLiteral("media-box"),
                              kUiDeadlineMs);
    QCOMPARE(valueOf(QStringLiteral("Firmware")), QStringLiteral("1.0"));
    QCOMPARE(valueOf(QStringLiteral("OS version")), QStringLiteral("2.2"));
    QCOMPARE(valueOf(QStringLiteral("Vendor")), QStringLiteral("KOLDA"));
    QCOMPARE(valueOf(QStringLiteral("Product")), QStringLiteral("K2 Media"));
    saveScreenshot(QStringLiteral("drive-details"));
}

void tst_WindowDrive::hostNameOverrideShowsAsMarker() {
    const int archive = rowOf(QStringLiteral("10.77.2.20"));
    QVERIFY(archive >= 0);
    const QString host = column(0).at(archive);
    QCOMPARE(host, QStringLiteral("abc⟨U+202E⟩gnp.exe"));
    QVERIFY(!host.contains(QChar(0x202E)));
}

void tst_WindowDrive::claimedLoopbackIsNotOpened() {
    m_urls.urls.clear();
    const int claimer = rowOf(QStringLiteral("127.0.0.1"));
    QVERIFY2(claimer >= 0, qPrintable(column(1).join(' ')));
    selectRow(claimer);
    QVERIFY(press(findNamed(root(), QAccessible::PushButton, "Log In")));
    QVERIFY(press(findNamed(root(), QAccessible::PushButton, "My Storage")));
    QTRY_VERIFY_WITH_TIMEOUT(findAccessible(root(), QAccessible::StaticText,
                                            [](const QString& text) {
                                                return text.startsWith(
                                                    QStringLiteral("Not opened: 127.0.0.1"));
                                            }) != nullptr,
                             kUiDeadlineMs);
    QCOMPARE(m_urls.urls, QStringList());
}

void tst_WindowDrive::rendersAtTheScreensPixelRatio() {
    const qreal ratio = m_window->devicePixelRatioF();
    const QPixmap picture = m_window->grab();
    QCOMPARE(picture.devicePixelRatio(), ratio);
    QCOMPARE(picture.width(), qRound(m_window->width() * ratio));
    // Under QT_SCALE_FACTOR=2 the picture has twice the pixels: drawn, not scaled up.
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2"))
        QCOMPARE(ratio, 2.0);
    saveScreenshot(QStringLiteral("drive-ratio-%1").arg(ratio));
}

void tst_WindowDrive::statusLineSaysNothingAnswered() {
    QVERIFY(waitForCountdownEnd());
    for (const QString& text : m_searchingTexts)
        QCOMPARE(text, QStringLiteral("Searching… 0 found"));
    QCOMPARE(statusText(), QStringLiteral("No storage device answered"));
    QCOMPARE(table()->rowCount(), 0);
}

void tst_WindowDrive::keptUpListFollowsByeAndNewDevice() {
    QVERIFY(viewAction(QStringLiteral("Keep the list up to date"))->isChecked());
    QVERIFY(waitForCountdownEnd());
    QCOMPARE(column(1), QStringList{QStringLiteral("10.77.1.10")});

    // Subnet 1's device says bye; subnet 2's wakes up, answers what it was asked meanwhile
    // and announces itself.
    QVERIFY(signalDevsim(0, SIGTERM));
    QVERIFY(signalDevsim(1, SIGCONT));
    QVERIFY(signalDevsim(1, SIGUSR1));
    QTRY_COMPARE_WITH_TIMEOUT(column(1), QStringList{QStringLiteral("10.77.2.20")}, kDeadlineMs);
    QVERIFY2(statusText().startsWith(QStringLiteral("1 device found · list updated at ")),
             qPrintable(statusText()));
}

void tst_WindowDrive::frozenListStaysAsTheCountdownLeftIt() {
    QVERIFY(!viewAction(QStringLiteral("Keep the list up to date"))->isChecked());
    QVERIFY(waitForCountdownEnd());
    QCOMPARE(column(1), QStringList{QStringLiteral("10.77.1.10")});

    QVERIFY(signalDevsim(0, SIGTERM));
    QVERIFY(signalDevsim(1, SIGCONT));
    QVERIFY(signalDevsim(1, SIGUSR1));
    // The registry sees both changes ...
    const auto registryAddresses = [] {
        std::vector<deviceinfo> list;
        CDeviceSearchInterface::GetInstance()->GetDeviceList(list);
        QStringList ips;
        for (const deviceinfo& record : list)
            ips << QString::fromLatin1(record.ip);
        return ips;
    };
    QTRY_COMPARE_WITH_TIMEOUT(registryAddresses(), QStringList{QStringLiteral("10.77.2.20")},
                              kDeadlineMs);
    // ... and two ticks later the table still shows what the countdown left.
    QSignalSpy ticks(m_controller->mytimer, &QTimer::timeout);
    QVERIFY(QTest::qWaitFor([&ticks] { return ticks.size() >= 2; }, kUiDeadlineMs));
    QCOMPARE(column(1), QStringList{QStringLiteral("10.77.1.10")});
    QCOMPARE(statusText(), QStringLiteral("1 device found"));
}

void tst_WindowDrive::detailsShowTheNeighbourTablesMac() {
    QVERIFY(waitForCountdownEnd());
    const int two = rowOf(QStringLiteral("10.77.2.10"));
    QVERIFY2(two >= 0, qPrintable(column(1).join(' ')));
    selectRow(two);
    const QString mac = lanMac(2);
    QVERIFY(!mac.isEmpty());
    const auto valueOf = [this](const QString& label) {
        QAccessibleInterface* caption = findNamed(root(), QAccessible::StaticText, label + ':');
        const auto labelled = caption != nullptr ? caption->relations(QAccessible::Labelled)
                                                 : decltype(caption->relations())();
        return labelled.isEmpty() ? QString() : labelled.first().first->text(QAccessible::Name);
    };
    QTRY_COMPARE_WITH_TIMEOUT(valueOf(QStringLiteral("MAC address")), mac, kUiDeadlineMs);
    QCOMPARE(valueOf(QStringLiteral("Firmware")), QStringLiteral("3.0"));
    QCOMPARE(valueOf(QStringLiteral("Found on")), QStringLiteral("lan2"));
    QCOMPARE(valueOf(QStringLiteral("Answered from")), QStringLiteral("10.77.2.10"));
    saveScreenshot(QStringLiteral("drive-mac"));
}

void tst_WindowDrive::rememberedDeviceShowsGreyed() {
    QVERIFY(waitForCountdownEnd());
    const int gone = rowOf(QStringLiteral("10.77.1.99"));
    QVERIFY2(gone >= 0, qPrintable(column(1).join(' ')));
    // The device type is the device's; when it was last seen is in the tooltip.
    QCOMPARE(column(2).at(gone), QStringLiteral("NS-4"));
    const QString tip =
        m_controller->array_controller->index(gone, 0).data(Qt::ToolTipRole).toString();
    QVERIFY2(tip.contains(QStringLiteral("last seen ")), qPrintable(tip));
    const QColor grey = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    const QModelIndex cell = m_controller->array_controller->index(gone, 0);
    QCOMPARE(cell.data(Qt::ForegroundRole).value<QBrush>().color(), grey);
    // The found ones are drawn as usual and counted; the remembered one is not.
    const int one = rowOf(QStringLiteral("10.77.1.10"));
    QVERIFY(!m_controller->array_controller->index(one, 0).data(Qt::ForegroundRole).isValid());
    QCOMPARE(statusText(), QStringLiteral("2 devices found"));
    saveScreenshot(QStringLiteral("drive-remembered"));
}

// Every listed device on a local subnet gets its MAC, also one the host never sent anything
// to, and is remembered with it; after its neighbour entry is flushed, Wake up still reaches it.
// The port of a device's LOCATION URL reaches the window's Open with.
void tst_WindowDrive::everyListedDeviceShowsItsMac() {
    QVERIFY(waitForCountdownEnd());
    auto* features = m_controller->findChild<WindowFeatures*>();
    QVERIFY(features != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(table()->rowCount(), 2, kUiDeadlineMs);
    const QList<std::pair<QString, int>> devices = {{QStringLiteral("10.77.1.10"), 1},
                                                    {QStringLiteral("10.77.2.21"), 2}};
    for (const auto& [ip, subnet] : devices) {
        const int row = rowOf(ip);
        QVERIFY2(row >= 0, qPrintable(column(1).join(' ')));
        selectRow(row);
        const QString mac = lanMac(subnet);
        QVERIFY(!mac.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(features->detailsPane()->value(QStringLiteral("Field MAC")), mac,
                                  kUiDeadlineMs);
    }
    // Its LOCATION URL names port 5000 (devsim's): Open with offers http:// on it.
    selectRow(rowOf(QStringLiteral("10.77.1.10")));
    QVERIFY(features->actions()->openWebPort->isVisible());
    QCOMPARE(features->actions()->openWebPort->text(),
             QStringLiteral("Open web page on port 5000"));
    const RememberedDevice* quiet = features->rememberedList()->find("mac-quiet");
    QVERIFY(quiet != nullptr);
    QCOMPARE(QString::fromStdString(quiet->mac), lanMac(2));

    QProcess flush;
    flush.start(QStringLiteral("ip"), {"neigh", "flush", "dev", "lan2"});
    QVERIFY(flush.waitForFinished(10000));
    QCOMPARE(flush.exitCode(), 0);
    WakeListener two(2);
    QVERIFY(two.ready());
    selectRow(rowOf(QStringLiteral("10.77.2.21")));
    features->actions()->wakeUp->trigger();
    const QList<QJsonObject> got = two.received();
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().value(QStringLiteral("hex")).toString(), magicPacketHex(lanMac(2)));
}

void tst_WindowDrive::wakeUpSendsTheMagicPacket_data() {
    QTest::addColumn<QString>("ip");
    QTest::addColumn<int>("subnet");
    QTest::addColumn<QString>("mac"); // empty: the MAC of the subnet's devices
    QTest::newRow("found now, on subnet 2") << QStringLiteral("10.77.2.10") << 2 << QString();
    QTest::newRow("remembered, last seen on lan1")
        << QStringLiteral("10.77.1.99") << 1 << QString::fromLatin1(kGoneMac);
}

void tst_WindowDrive::wakeUpSendsTheMagicPacket() {
    QFETCH(QString, ip);
    QFETCH(int, subnet);
    QFETCH(QString, mac);
    if (mac.isEmpty())
        mac = lanMac(subnet);
    QVERIFY(waitForCountdownEnd());
    WakeListener one(1);
    WakeListener two(2);
    QVERIFY(one.ready() && two.ready());

    const int row = rowOf(ip);
    QVERIFY2(row >= 0, qPrintable(column(1).join(' ')));
    QTableView* view = m_controller->tableview;
    const QPoint at = view->viewport()->mapTo(
        m_window.get(), view->visualRect(view->model()->index(row, 0)).center());
    QTest::mouseClick(m_window->windowHandle(), Qt::RightButton, {}, at);
    QMenu* menu = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&menu] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr && menu->isVisible();
        },
        kUiDeadlineMs));
    QVERIFY(press(findNamed(QAccessible::queryAccessibleInterface(menu), QAccessible::MenuItem,
                            QStringLiteral("Wake up"))));
    menu->close();

    WakeListener& there = subnet == 1 ? one : two;
    WakeListener& elsewhere = subnet == 1 ? two : one;
    const QList<QJsonObject> got = there.received();
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().value(QStringLiteral("len")).toInt(), 102);
    QCOMPARE(got.first().value(QStringLiteral("hex")).toString(), magicPacketHex(mac));
    QCOMPARE(got.first().value(QStringLiteral("dst")).toString(),
             QStringLiteral("10.77.%1.255").arg(subnet));
    QCOMPARE(got.first().value(QStringLiteral("src")).toString(),
             QStringLiteral("10.77.%1.1").arg(subnet));
    QCOMPARE(elsewhere.received().size(), 0);
    QVERIFY2(statusText().size() > 0, "no status");
}

void tst_WindowDrive::exportWritesCsvAndJsonOfTheTable() {
    QVERIFY(waitForCountdownEnd());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The found devices, as the table shows them.
    QStringList found;
    for (const QString& ip : column(1)) {
        if (ip != QLatin1String("10.77.1.99"))
            found << ip;
    }
    QCOMPARE(found.size(), 2);

    for (const QString& name : {QStringLiteral("list.csv"), QStringLiteral("list.json")}) {
        QAccessibleInterface* item =
            findNamed(QAccessible::queryAccessibleInterface(m_window->menuBar()),
                      QAccessible::MenuItem, QStringLiteral("Export…"));
        QVERIFY(press(item));
        QFileDialog* dialog = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&dialog] {
                dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                return dialog != nullptr && dialog->isVisible();
            },
            kUiDeadlineMs));
        dialog->selectFile(dir.filePath(name));
        QVERIFY(press(findNamed(QAccessible::queryAccessibleInterface(dialog),
                                QAccessible::PushButton, QStringLiteral("Save"))));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(name)), kUiDeadlineMs);
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QStringList written;
        if (name.endsWith(QStringLiteral(".csv"))) {
            const QList<QByteArray> lines = bytes.trimmed().split('\n');
            QVERIFY(lines.first().startsWith("id,ip,host,"));
            for (const QByteArray& line : lines.mid(1))
                written << QString::fromUtf8(line.split(',').at(1));
        } else {
            QJsonParseError error{};
            const QJsonArray devices = QJsonDocument::fromJson(bytes, &error).array();
            QCOMPARE(error.error, QJsonParseError::NoError);
            for (const auto& device : devices) {
                written << device[QStringLiteral("ip")].toString();
                QCOMPARE(device[QStringLiteral("from")].toString(),
                         device[QStringLiteral("ip")].toString());
            }
        }
        QCOMPARE(written, found);
    }
}

void tst_WindowDrive::addAddressFindsTheRoutedDevice() {
    QVERIFY(waitForCountdownEnd());
    // No broadcast and no multicast crosses the router.
    QCOMPARE(column(1), QStringList{QStringLiteral("10.77.1.10")});

    QVERIFY(press(findNamed(QAccessible::queryAccessibleInterface(m_window->menuBar()),
                            QAccessible::MenuItem, QStringLiteral("Add address…"))));
    QInputDialog* ask = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&ask] {
            ask = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            return ask != nullptr && ask->isVisible();
        },
        kUiDeadlineMs));
    ask->setTextValue(QStringLiteral("10.77.3.0/24"));
    QVERIFY(press(findNamed(QAccessible::queryAccessibleInterface(ask), QAccessible::PushButton,
                            QStringLiteral("OK"))));
    // A new search asks the block too; the device behind the router answers it.
    QTRY_VERIFY_WITH_TIMEOUT(column(1).contains(QStringLiteral("10.77.3.10")), kDeadlineMs);
    QVERIFY(column(1).contains(QStringLiteral("10.77.1.10")));
    QVERIFY(waitForCountdownEnd());
    QCOMPARE(statusText(), QStringLiteral("2 devices found"));
}

void tst_WindowDrive::addedAddressFoundAfterRestart() {
    // The address added by the first run is asked again from the start.
    QTRY_VERIFY_WITH_TIMEOUT(column(1).contains(QStringLiteral("10.77.3.10")), kCountdownMs);
    QVERIFY(waitForCountdownEnd());
    QCOMPARE(column(1).size(), 2);

    // It is listed where it can be removed.
    QVERIFY(press(findNamed(QAccessible::queryAccessibleInterface(m_window->menuBar()),
                            QAccessible::MenuItem, QStringLiteral("Added addresses…"))));
    QAccessibleInterface* list = nullptr;
    QVERIFY(QTest::qWaitFor(
        [this, &list] {
            auto* dialog = m_window->findChild<QWidget*>(QStringLiteral("addedAddressesDialog"));
            list = dialog != nullptr && dialog->isVisible()
                       ? findNamed(QAccessible::queryAccessibleInterface(dialog), QAccessible::List,
                                   QStringLiteral("Added addresses"))
                       : nullptr;
            return list != nullptr;
        },
        kUiDeadlineMs));
    QCOMPARE(list->childCount(), 1);
    QCOMPARE(list->child(0)->text(QAccessible::Name), QStringLiteral("10.77.3.0/24"));
    saveScreenshot(QStringLiteral("drive-added-addresses"));
}

void tst_WindowDrive::warningWithoutPort67Permission() {
    QVERIFY2(::geteuid() != 0, "run this one as a user without the privilege");
    const QString warning =
        QStringLiteral("Broadcast search unavailable: no permission for port 67");
    // Known at once: the line says it during the countdown already.
    QAccessibleInterface* button = nullptr;
    QVERIFY(QTest::qWaitFor(
        [this, &button, &warning] {
            button = findNamed(root(), QAccessible::PushButton, warning);
            return button != nullptr && !button->state().invisible;
        },
        kCountdownMs));
    QVERIFY(!m_controller->loginbutton->isEnabled());
    QVERIFY(waitForCountdownEnd());
    // The device that answers only the broadcast probe is missed; the line says why.
    QCOMPARE(column(1), QStringList{QStringLiteral("10.77.1.11")});
    QCOMPARE(statusText(), QStringLiteral("1 device found"));
    button = findNamed(root(), QAccessible::PushButton, warning);
    QVERIFY(button != nullptr);

    // The warning opens the whole report, which can be copied.
    QVERIFY(press(button));
    QWidget* dialog = nullptr;
    QVERIFY(QTest::qWaitFor(
        [this, &dialog] {
            dialog = m_window->findChild<QWidget*>(QStringLiteral("reportDialog"));
            return dialog != nullptr && dialog->isVisible();
        },
        kUiDeadlineMs));
    QAccessibleInterface* report = QAccessible::queryAccessibleInterface(dialog);
    QVERIFY(press(findNamed(report, QAccessible::PushButton, QStringLiteral("Copy"))));
    QString copied;
    QVERIFY(QTest::qWaitFor(
        [&copied] {
            copied = QGuiApplication::clipboard()->text();
            return !copied.isEmpty();
        },
        kUiDeadlineMs));
    QVERIFY2(copied.contains(QStringLiteral("port 67")), qPrintable(copied));
    QVERIFY2(copied.contains(QStringLiteral("setcap")), qPrintable(copied));
    saveScreenshot(QStringLiteral("drive-warning"));
}

void tst_WindowDrive::detailsKeepTheFirmwareOfTheSearchAnswer() {
    constexpr int kRuns = 10;
    QStringList shown;
    for (int run = 0; run < kRuns; ++run) {
        if (run > 0) {
            QAccessibleInterface* refresh =
                findNamed(root(), QAccessible::PushButton, QStringLiteral("Refresh"));
            QVERIFY(press(refresh));
            // The press may come as an animated click: the new search has begun when the
            // buttons are off.
            QAccessibleInterface* logIn =
                findNamed(root(), QAccessible::PushButton, QStringLiteral("Log In"));
            QVERIFY(logIn != nullptr);
            QTRY_VERIFY_WITH_TIMEOUT(logIn->state().disabled, kUiDeadlineMs);
        }
        QVERIFY(waitForCountdownEnd());
        const int row = rowOf(QStringLiteral("10.77.1.70"));
        QVERIFY2(row >= 0, qPrintable(column(1).join(' ')));
        selectRow(row);
        QTRY_COMPARE_WITH_TIMEOUT(detailValue(QStringLiteral("Host name")), QStringLiteral("fwnas"),
                                  kUiDeadlineMs);
        shown << detailValue(QStringLiteral("Firmware"));
    }
    QCOMPARE(shown, QStringList(kRuns, QStringLiteral("1.4")));
}

void tst_WindowDrive::cleanupTestCase() {
    if (m_responder) {
        m_responder->terminate();
        m_responder->waitForFinished(10000);
    }
    UrlRecorder::release();
    // A devsim left stopped by a failed check could not say bye or end.
    for (int subnet = 0; subnet < devsimPids().size(); ++subnet)
        signalDevsim(subnet, SIGCONT);
}

int main(int argc, char* argv[]) {
    return runWindowTest<tst_WindowDrive>(argc, argv);
}

#include "tst_WindowDrive.moc"
