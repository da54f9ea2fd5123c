// tst_WindowFeatures.cpp - the window's added parts on the offscreen platform, with the device
// registry fed directly and the desktop's URL handlers intercepted: the status line, sorting and
// its memory, the keyboard, the context menu, the details pane, safe display of device texts,
// the address checks before opening, the kept-up list and the minimum size.
#include "AddedAddresses.h"
#include "BrokerDialog.h"
#include "ColumnChooser.h"
#include "DetailsPane.h"
#include "DeviceActions.h"
#include "DeviceAddress.h"
#include "DeviceRows.h"
#include "DeviceView.h"
#include "DeviceFilter.h"
#include "ElidingButton.h"
#include "FrontLogLines.h"
#include "ListExport.h"
#include "LiveList.h"
#include "MacResolver.h"
#include "NeighbourTable.h"
#include "RememberedDevices.h"
#include "RememberedList.h"
#include "ReportDialog.h"
#include "SearchReport.h"
#include "SeenTime.h"

#include "StatusLine.h"
#include "WindowFeatures.h"
#include "WindowRig.h"
#include "WindowSettings.h"
#include "WindowTestSupport.h"
#include <QThread>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileDialog>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// The features object is looked up among the controller's QObject children, so it has to stay
// parented there. findChild returns null when it is missing, and the tests dereference the result
// at once. Several tests call this on a Rig before awake(), so the object and its restored choices
// must exist as soon as the Rig is constructed.
WindowFeatures* featuresOf(Rig& rig) {
    return rig.controller.findChild<WindowFeatures*>();
}

// Reads the text of the state label alone. Messages such as "Copied: ..." and "Not opened: ..."
// are read by the tests from statusLine()->text() instead, so exact comparisons here are not
// disturbed by them.
QString statusText(Rig& rig) {
    return featuresOf(rig)->statusLine()->stateLabel()->text();
}

// What a screen reader is told about a widget.
QString accessible(QWidget* widget, QAccessible::Text what) {
    // A widget without an accessible interface gives an empty string, so a missing interface shows
    // up as a failed comparison or a failed "not empty" check instead of a crash.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface != nullptr ? iface->text(what) : QString();
}

// Answers the confirmation question with the button whose text starts with answer, once it is
// shown; records whether it was. The answer is given from the question's own event loop.
class QuestionAnswerer : public QObject {
public:
    // Stays false when no question comes up. The tests read it straight after click() returns,
    // which works because the question holds that call until it is answered.
    bool asked = false;
    QString text; // the question, once asked

    // Polling starts at construction, so the object must be created before the click that may
    // raise the question. Created afterwards it would come too late: the click would already be
    // waiting inside the question's event loop with nothing to answer it.
    explicit QuestionAnswerer(QString answer) : m_answer(std::move(answer)) {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            // Each timeout looks at the active modal widget and goes on only if it is a message
            // box named "confirmOpen". Other dialogs are left alone, so an unexpected one is not
            // answered by accident and does not count as asked.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box->objectName() != QLatin1String("confirmOpen"))
                return;
            asked = true;
            text = box->text();
            // Button texts can carry a mnemonic mark, so "&Open" has to be compared as "Open".
            // text() returns a copy, so removing the mark does not change the button. The
            // comparison is by prefix: the answer "Open" also fits a longer caption beginning with
            // that word.
            for (QAbstractButton* button : box->buttons()) {
                if (button->text().remove('&').startsWith(m_answer))
                    button->click();
            }
        });
        // The 10 ms timer fires in whatever event loop is running, the question's nested loop
        // included. That is how an answer can be given while the test's own code is stuck in
        // click().
        m_poll.start(10);
    }

private:
    QString m_answer;
    QTimer m_poll;
};

// Devices found before, in the file the window reads at start.
void rememberBefore(const std::vector<RememberedDevice>& devices) {
    // Starts from an empty list, so the saved file holds just the given devices. Call it before
    // constructing the Rig whose window is to read them. A failing QVERIFY2 in a helper records
    // the failure but leaves the helper only, and the calling test runs on.
    RememberedDevices file;
    for (const RememberedDevice& device : devices)
        file.Remember(device);
    std::string error;
    QVERIFY2(file.Save(RememberedDevices::DefaultPath(), &error), error.c_str());
}

// Host becomes the id plus "-host", so "old-nas" shows as "old-nas-host". This lets a test tell a
// row built from the remembered file from one fed to the registry, which shows the plain name. The
// three strings must not be null, as they are copied into std::string; an empty mac stands for one
// not known. lastSeen is in seconds since 1970.
RememberedDevice rememberedDevice(const char* id, const char* ip, const char* mac,
                                  std::int64_t lastSeen) {
    RememberedDevice device;
    device.id = id;
    device.ip = ip;
    device.mac = mac;
    device.host = std::string(id) + "-host";
    device.product = "NS-4";
    device.vendor = "QEV";
    device.interfaceName = "lan9";
    device.lastSeen = lastSeen;
    return device;
}

// The texts of one column of the shown table.
QStringList shownColumn(Rig& rig, int column) {
    // rig.table() is the filtering and sorting model on top of the source model, so the row
    // numbers here are those on screen: a sort changes the order of the result and a filter
    // shortens it.
    QStringList texts;
    for (int row = 0; row < rig.table()->rowCount(); ++row)
        texts << rig.cell(row, column);
    return texts;
}

// Where each device text of a record can be seen.
struct Shown {
    QString cell;    // the host name's cell
    QString tooltip; // the row's tooltip
    QString details; // the details pane's host name
};

} // namespace

// Each test builds its own Rig, feeds records to the process-wide device registry and moves the
// countdown on by explicit ticks, so no test waits for the real search. What outlives a Rig
// (settings, the remembered file, the registry, the clipboard, the URL handlers, the log sink) is
// reset in init() and cleanup(). Qt Test pairs a test with its "_data" slot by name, so the order
// in which the two are declared does not matter.
class tst_WindowFeatures : public QObject {
    Q_OBJECT
public:
    // initMain is Qt Test's hook for set-up that must come before the application object. The
    // platform plugin is chosen when QApplication is constructed, so selecting the offscreen one
    // later would have no effect.
    static void initMain() { useOffscreenEnglishEnvironment(); }

private slots:
    void init();
    void cleanup();

    void statusLineCountsDuringAndAfterTheCountdown_data();
    void statusLineCountsDuringAndAfterTheCountdown();
    void ipColumnSortsAsNumbers();
    void chosenSortIsRestoredAtTheNextStart();
    void tabLeavesTheTableForTheButtons();
    void enterOpensLikeLogIn();
    void refreshShortcuts_data();
    void refreshShortcuts();
    void copyPutsTheAddressOnTheClipboard();
    void contextMenuOpensTheShare();
    void detailsPaneShowsEveryField();
    void detailsPaneToggleIsRemembered();
    void startWritesNoSettingsAndTheFilterGetsItsClearButtonWithText();
    void hiddenCharactersShowAsMarkers_data();
    void hiddenCharactersShowAsMarkers();
    void addressesThatAreNoDeviceAreNeverOpened_data();
    void addressesThatAreNoDeviceAreNeverOpened();
    void doubtfulClaimAsksFirst_data();
    void doubtfulClaimAsksFirst();
    void publishedRowOffTheLocalSubnetsAsksFirst_data();
    void publishedRowOffTheLocalSubnetsAsksFirst();
    void ownAddressClaimedByAnotherSenderAsksFirst();
    void keptUpListFollowsTheRegistry_data();
    void keptUpListFollowsTheRegistry();
    void keptUpListRoundsAgeAndProbe();
    void rememberedDevicesShowGreyedWhenNotFound();
    void searchRemembersWhatItFound();
    void wakeUpSaysWhyItCannot_data();
    void wakeUpSaysWhyItCannot();
    void exportWritesWhatTheTableShows_data();
    void exportWritesWhatTheTableShows();
    void exportThroughTheDialog();
    void reportFindingsBecomeWarnings();
    void unsearchedInterfacesAreNamedInTheWarning();
    void warningOpensTheReportWithCopy();
    void addedAddressesAreCheckedRememberedAndSearched();
    void addedAddressesComeBackAtTheNextStart();
    void minimumSizeKeepsEveryColumnReadable_data();
    void minimumSizeKeepsEveryColumnReadable();
    void screenReaderNamesAndDescriptions();
    void noControlIsUnnamed();
    void keyboardOpensTheCurrentRowsMenu_data();
    void keyboardOpensTheCurrentRowsMenu();
    void countdownEndsOnTheFirstRow();
    void seenTimeHasAFourDigitYear_data();
    void nothingOverlapsAtSmallSizes_data();
    void brokerDialogIsEnabledByGivingAUrl();
    void macResolverProbesWhatTheTableLacks();
    void filterKeepsTheRowsThatContainIt_data();
    void newDeviceIsNotifiedOnTheDesktop();
    void columnChooserAddsTheMacColumn();
    void openWithThePortOfItsLocation_data();
    void openWithThePortOfItsLocation();
    void filterKeepsTheRowsThatContainIt();
    void nothingOverlapsAtSmallSizes();
    void warningTextGivesWayToItsRoom();
    void seenTimeHasAFourDigitYear();

private:
    // Receives the window's log lines from init() until cleanup(). The sort tests count lines in
    // it to tell a sort made by the user from one restored at start.
    FrontLogLines m_log;
    // Holds the URLs that would have gone to the desktop, in the order they were opened. Tests
    // compare the whole list, so one opening too many fails as surely as a missing one.
    UrlRecorder m_urls;
};

void tst_WindowFeatures::init() {
    // Clears the user's settings file that the window itself uses. Without this, a sort, a hidden
    // details pane or a kept-up list chosen in one test would come back in the next. Tests about
    // remembering start a second Rig within the same test, where no init() runs in between.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("nasscout"),
              QStringLiteral("nasscout"))
        .clear();
    // The result is ignored on purpose: remove() returns false when there is no such file, which
    // is the normal case after a test that remembered nothing.
    QFile::remove(QString::fromStdString(RememberedDevices::DefaultPath()));
    m_log.clear();
    m_log.install();
    m_urls.urls.clear();
    m_urls.intercept();
    QGuiApplication::clipboard()->clear();
    // The registry is a singleton and outlives every Rig. Devices left in it by the last test
    // would show up in this one's table and counts.
    CDeviceSearchInterface::GetInstance()->ClearDeviceList();
}

void tst_WindowFeatures::cleanup() {
    // Qt Test runs cleanup() after a failed test as well, so the URL handlers and the log sink do
    // not stay attached when a test returns early from a failed check.
    UrlRecorder::release();
    SetFrontLogSink({});
}

// The three rows cover the three wordings after the countdown: nothing found has a sentence of its
// own, one device takes the singular, and more take the plural.
void tst_WindowFeatures::statusLineCountsDuringAndAfterTheCountdown_data() {
    QTest::addColumn<int>("devices");
    QTest::addColumn<QString>("after");
    QTest::newRow("none") << 0 << QStringLiteral("No storage device answered");
    QTest::newRow("one") << 1 << QStringLiteral("1 device found");
    QTest::newRow("three") << 3 << QStringLiteral("3 devices found");
}

void tst_WindowFeatures::statusLineCountsDuringAndAfterTheCountdown() {
    QFETCH(int, devices);
    QFETCH(QString, after);

    Rig rig;
    QVERIFY(rig.awake());
    QCOMPARE(statusText(rig), QStringLiteral("Searching… 0 found"));
    for (int i = 0; i < devices; ++i)
        feed(makeRecord(qPrintable(QStringLiteral("10.0.0.%1").arg(i + 1)),
                        qPrintable(QStringLiteral("nas-%1").arg(i))));
    rig.tick();
    QCOMPARE(statusText(rig), QStringLiteral("Searching… %1 found").arg(devices));
    // The countdown takes twelve ticks. One was spent above, and ten more make eleven, at which
    // the text must still say "Searching…". The single tick after that is the twelfth and brings
    // the final wording.
    rig.tick(10);
    QCOMPARE(statusText(rig), QStringLiteral("Searching… %1 found").arg(devices));
    rig.tick();
    QCOMPARE(statusText(rig), after);
    // A screen reader hears the same.
    QCOMPARE(accessible(featuresOf(rig)->statusLine()->stateLabel(), QAccessible::Description),
             after);

    // Refresh starts over.
    rig.controller.refreshbutton->click();
    // Back to zero although the devices were found a moment ago: Refresh clears the registry
    // before it probes, so a new search counts only what answers it.
    QCOMPARE(statusText(rig), QStringLiteral("Searching… 0 found"));
}

void tst_WindowFeatures::ipColumnSortsAsNumbers() {
    Rig rig;
    QVERIFY(rig.awake());
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    feed(makeRecord("10.0.0.100", "c-hundred"));
    feed(makeRecord("10.0.0.9", "a-nine"));
    feed(makeRecord("10.0.0.20", "b-twenty"));
    rig.finishCountdown();
    const auto addresses = [&rig] {
        QStringList shown;
        for (int row = 0; row < rig.table()->rowCount(); ++row)
            shown << rig.cell(row, 1);
        return shown;
    };
    // The registry's order until a column is chosen.
    QCOMPARE(addresses(), QStringList({"10.0.0.100", "10.0.0.9", "10.0.0.20"}));

    QHeaderView* header = rig.controller.tableview->horizontalHeader();
    // The middle of the second header section, in the coordinates of the header's viewport, which
    // is where the clicks are sent. A point at a section's edge would grab the resize handle
    // instead of sorting.
    const QPoint ipSection(header->sectionViewportPosition(1) + header->sectionSize(1) / 2,
                           header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, ipSection);
    QCOMPARE(addresses(), QStringList({"10.0.0.9", "10.0.0.20", "10.0.0.100"}));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, ipSection);
    QCOMPARE(addresses(), QStringList({"10.0.0.100", "10.0.0.20", "10.0.0.9"}));
    // A third click gives the registry's order back.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, ipSection);
    QCOMPARE(addresses(), QStringList({"10.0.0.100", "10.0.0.9", "10.0.0.20"}));
    // Each of the three clicks, the one that takes the sort away included, writes one such log
    // line. chosenSortIsRestoredAtTheNextStart relies on the same line to show that a restored
    // sort writes none.
    QCOMPARE(m_log.lines().count(QStringLiteral("count=11111")), 3);

    // Opening follows the shown row.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, ipSection);
    rig.select(0);
    rig.controller.loginbutton->click();
    QCOMPARE(m_urls.urls, QStringList{QStringLiteral("http://10.0.0.9")});
}

void tst_WindowFeatures::chosenSortIsRestoredAtTheNextStart() {
    {
        // The inner block destroys this first window before the second is built, as closing and
        // starting the program again would. Both use the same settings file, since init() does not
        // run between them.
        Rig first;
        QVERIFY(first.awake());
        // Section -1 is Qt's way of saying that no column is sorted, the state in which the table
        // keeps the registry's order.
        QCOMPARE(first.controller.tableview->horizontalHeader()->sortIndicatorSection(), -1);
        first.controller.tableview->sortByColumn(1, Qt::DescendingOrder);
    }
    m_log.clear();
    Rig second;
    QVERIFY(second.awake());
    const QHeaderView* header = second.controller.tableview->horizontalHeader();
    QCOMPARE(header->sortIndicatorSection(), 1);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    feed(makeRecord("10.0.0.9", "nine"));
    feed(makeRecord("10.0.0.20", "twenty"));
    second.tick();
    QCOMPARE(second.cell(0, 1), QStringLiteral("10.0.0.20"));
    QCOMPARE(second.cell(1, 1), QStringLiteral("10.0.0.9"));
    // Restoring is not the user's sort change.
    QCOMPARE(m_log.lines().count(QStringLiteral("count=11111")), 0);
}

// A QTableView by itself uses Tab to step from cell to cell, which would trap a keyboard user in
// the table. The countdown is finished first because disabled buttons take no focus, and a row is
// selected because the copy button is enabled only with one.
void tst_WindowFeatures::tabLeavesTheTableForTheButtons() {
    Rig rig;
    QVERIFY(rig.awake());
    feed(makeRecord("10.0.0.5", "alpha"));
    feed(makeRecord("10.0.0.6", "beta"));
    rig.finishCountdown();
    rig.window.show();
    // Keyboard focus belongs to the active window, and the offscreen platform has no window
    // manager to activate it. Without this, hasFocus() and focusWidget() would not answer as the
    // test needs.
    QApplication::setActiveWindow(&rig.window);
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    QTableView* table = rig.controller.tableview;
    table->setFocus();
    rig.select(0);
    QVERIFY(table->hasFocus());

    const QList<QWidget*> expected = {rig.controller.loginbutton, rig.controller.refreshbutton,
                                      rig.controller.storagebutton,
                                      featuresOf(rig)->detailsPane()->copyButton()};
    for (QWidget* next : expected) {
        // The key goes to whichever widget has the focus now, so each step starts where the last
        // one ended. One wrong stop fails the test at that stop and not somewhere later.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void tst_WindowFeatures::enterOpensLikeLogIn() {
    Rig rig;
    QVERIFY(rig.awake());
    feed(makeRecord("10.0.0.5", "alpha"));
    rig.tick();
    rig.window.show();
    QApplication::setActiveWindow(&rig.window);
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    QTableView* table = rig.controller.tableview;
    table->setFocus();
    rig.select(0);

    // During the countdown Log In is disabled, and so is Enter.
    QTest::keyClick(table, Qt::Key_Return);
    // Nothing was opened although a row is selected and the key reached the table. Enter has to
    // follow the enabled state of Log In, otherwise the keyboard would get round the wait that the
    // button imposes.
    QCOMPARE(m_urls.urls, QStringList());

    rig.finishCountdown();
    rig.select(0);
    QTest::keyClick(table, Qt::Key_Return);
    QTest::keyClick(table, Qt::Key_Enter);
    // Return and the keypad's Enter are different key codes, so both are pressed and each must
    // open the page once: two key presses, two equal URLs.
    QCOMPARE(m_urls.urls, QStringList({"http://10.0.0.5", "http://10.0.0.5"}));

    // A double-click still does nothing.
    const QRect cell = table->visualRect(rig.table()->index(0, 0));
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(m_urls.urls.size(), 2);
}

void tst_WindowFeatures::refreshShortcuts_data() {
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("F5") << QKeySequence(Qt::Key_F5);
    QTest::newRow("Ctrl+R") << QKeySequence(Qt::CTRL | Qt::Key_R);
}

void tst_WindowFeatures::refreshShortcuts() {
    QFETCH(QKeySequence, keys);
    Rig rig;
    QVERIFY(rig.awake());
    rig.window.show();
    QApplication::setActiveWindow(&rig.window);
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    rig.controller.tableview->setFocus();

    // Refresh is disabled during the countdown and the shortcut must respect that, so the list of
    // calls stays at the two made on start-up.
    QTest::keySequence(&rig.window, keys);
    QCOMPARE(rig.controller.calls, QStringList({"init", "probe"})); // Refresh is disabled

    rig.finishCountdown();
    QTest::keySequence(&rig.window, keys);
    // The order matters: "clear" comes before "probe", so that the answers to the new probe arrive
    // in an emptied registry and are not wiped again. The counter back at 0 shows the countdown
    // restarted too.
    QCOMPARE(rig.controller.calls, QStringList({"init", "probe", "clear", "probe"}));
    QCOMPARE(rig.controller.counter, 0);
}

void tst_WindowFeatures::copyPutsTheAddressOnTheClipboard() {
    Rig rig;
    QVERIFY(rig.awake());
    feed(makeRecord("10.0.0.5", "alpha"));
    feed(makeRecord("10.0.0.6", "beta"));
    rig.finishCountdown();
    rig.window.show();
    QApplication::setActiveWindow(&rig.window);
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    QTableView* table = rig.controller.tableview;
    table->setFocus();
    // The current cell is the host name; the address is what is copied.
    rig.select(1);
    // Makes sure the current cell is not the address itself. QTableView's usual idea of copying
    // concerns the current cell, so a clipboard holding "beta" would mean the window's own copy
    // action was passed over.
    QCOMPARE(table->currentIndex().column(), 0);

    QTest::keySequence(table, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("10.0.0.6"));
    QCOMPARE(featuresOf(rig)->statusLine()->text().contains(QStringLiteral("Copied: 10.0.0.6")),
             true);
}

void tst_WindowFeatures::contextMenuOpensTheShare() {
    Rig rig;
    QVERIFY(rig.awake());
    feed(makeRecord("10.0.0.5", "alpha"));
    feed(makeRecord("10.0.0.6", "beta"));
    rig.tick();
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    QTableView* table = rig.controller.tableview;
    DeviceActions* actions = featuresOf(rig)->actions();
    // visualRect() and, for scroll areas, the position in customContextMenuRequested are both in
    // viewport coordinates, so this point can be passed on as it is. It stays valid for the second
    // opening below because the table still shows the same two rows.
    const QPoint second = table->visualRect(rig.table()->index(1, 0)).center();

    // During the countdown the menu opens, but opening a device waits like the buttons do.
    emit table->customContextMenuRequested(second);
    QVERIFY(actions->contextMenu() != nullptr);
    QVERIFY(QTest::qWaitFor([&] { return actions->contextMenu()->isVisible(); }, kWaitMs));
    QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(table->selectionModel()->selectedRows().first().row(), 1);
    QVERIFY(!actions->openFileShare->isEnabled());
    // Copying contacts nothing, so it is available throughout the search, unlike the actions that
    // open a device.
    QVERIFY(actions->copyAddress->isEnabled());
    actions->contextMenu()->close();

    rig.finishCountdown();
    // Asked for again after the countdown, because the enabled state of the opening actions is
    // expected to have changed since the first menu was closed.
    emit table->customContextMenuRequested(second);
    QVERIFY(QTest::qWaitFor([&] { return actions->contextMenu()->isVisible(); }, kWaitMs));
    QVERIFY(actions->contextMenu()->actions().contains(actions->openFileShare));
    actions->openFileShare->trigger();
    QCOMPARE(m_urls.urls, QStringList{QStringLiteral("smb://10.0.0.6")});
    actions->openWebPage->trigger();
    QCOMPARE(m_urls.urls, QStringList({"smb://10.0.0.6", "http://10.0.0.6"}));
    // Open with: the port of its LOCATION URL only for a device that names one (not 80).
    QVERIFY(actions->contextMenu()->actions().contains(actions->openWebPort));
    // The action is part of the menu but hidden, since this record came without an origin that
    // names a port. openWithThePortOfItsLocation covers the case where it shows.
    QVERIFY(!actions->openWebPort->isVisible());
    // Open with: the secure web page too, from the menu.
    QVERIFY(actions->contextMenu()->actions().contains(actions->openSecureWebPage));
    QVERIFY(actions->openSecureWebPage->isEnabled());
    actions->openSecureWebPage->trigger();
    QCOMPARE(m_urls.urls, QStringList({"smb://10.0.0.6", "http://10.0.0.6", "https://10.0.0.6"}));
}

void tst_WindowFeatures::detailsPaneShowsEveryField() {
    Rig rig;
    QVERIFY(rig.awake());
    deviceinfo record = makeRecord("10.77.1.10", "office-nas", "QS-420");
    // Replaces the id from makeRecord, which otherwise follows the host name. With both different,
    // the ID field cannot pass by showing the host. strcpy does not check the size, so these texts
    // have to fit the record's fixed fields.
    std::strcpy(record.id, "e2e-qev-1");
    std::strcpy(record.firmware, "4.2.1");
    std::strcpy(record.os_version, "2.1");
    DeviceOrigin origin;
    origin.strSender = "10.77.1.10";
    origin.strInterface = "lan1";
    origin.nLastSeen = 1700000000;
    feed(record, origin);
    rig.finishCountdown();
    DetailsPane* pane = featuresOf(rig)->detailsPane();
    // The countdown leaves the first row selected; with none the pane is empty.
    rig.controller.tableview->clearSelection();
    // Finishing the countdown selects the first row by itself, which is why the selection is
    // cleared just before the empty state of the pane can be looked at.
    QVERIFY(pane->text().isEmpty());
    QVERIFY(!pane->copyButton()->isEnabled());

    rig.select(0);
    // Keys are the caption names the pane stores its values under, not the words it displays. "not
    // known" for the MAC is the text for a device that is neither in the neighbour table nor
    // remembered with one.
    const QList<std::pair<const char*, QString>> fields = {
        {"Field Host", "office-nas"}, {"Field IP", "10.77.1.10"},  {"Field Sender", "10.77.1.10"},
        {"Field Vendor", "QEV"},      {"Field Product", "QS-420"}, {"Field Firmware", "4.2.1"},
        {"Field OS", "2.1"},          {"Field ID", "e2e-qev-1"},   {"Field Interface", "lan1"},
        {"Field MAC", "not known"},
    };
    for (const auto& [key, value] : fields)
        QCOMPARE(pane->value(QString::fromLatin1(key)), value);
    // The wording of the time depends on the locale and time zone of the machine, so it is checked
    // just for being there and for not being the "not known" text.
    QVERIFY(!pane->value(QStringLiteral("Field Last Seen")).isEmpty());
    QVERIFY(pane->value(QStringLiteral("Field Last Seen")) != QStringLiteral("not known"));

    pane->copyButton()->click();
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY2(copied.contains(QStringLiteral("Firmware: 4.2.1")), qPrintable(copied));
    QVERIFY2(copied.contains(QStringLiteral("OS version: 2.1")), qPrintable(copied));
    // The ten fields listed above and the time last seen make eleven lines. Ten line breaks also
    // mean that there is none after the last line.
    QCOMPARE(copied.count(QLatin1Char('\n')), 10); // eleven fields

    // Copy details from the menu gives the same text.
    QGuiApplication::clipboard()->clear();
    featuresOf(rig)->actions()->copyDetails->trigger();
    // The clipboard was emptied in between, so this text must come from the menu's action and
    // cannot be what the pane's button left there.
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);

    // No selection, no details.
    rig.controller.tableview->clearSelection();
    QVERIFY(pane->text().isEmpty());
}

void tst_WindowFeatures::detailsPaneToggleIsRemembered() {
    {
        Rig first;
        QVERIFY(first.awake());
        // A widget counts as visible only when its window is shown, so isVisible() on the pane
        // would be false for the wrong reason without this. The second Rig needs it as well: there
        // a hidden window would make the last check pass by itself.
        first.window.show();
        WindowFeatures* features = featuresOf(first);
        QVERIFY(features->showDetails->isChecked()); // shown unless the user hid it
        QVERIFY(features->detailsPane()->isVisible());
        features->showDetails->trigger();
        QVERIFY(!features->detailsPane()->isVisible());
    }
    Rig second;
    QVERIFY(second.awake());
    second.window.show();
    QVERIFY(!featuresOf(second)->showDetails->isChecked());
    QVERIFY(!featuresOf(second)->detailsPane()->isVisible());
}

void tst_WindowFeatures::startWritesNoSettingsAndTheFilterGetsItsClearButtonWithText() {
    // Restoring the view choices writes nothing back (a fresh start keeps no file to write);
    // the filter's clear button (an icon from the theme) is made with the first text, named.
    Rig rig;
    QVERIFY(rig.awake());
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    const QSettings file(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("nasscout"),
                         QStringLiteral("nasscout"));
    // An empty list shows that applying the defaults at start does not save them. Were they saved,
    // a choice the user did not make would be fixed in the file.
    QCOMPARE(file.allKeys(), QStringList());
    auto* filter = rig.window.findChild<QLineEdit*>(QStringLiteral("deviceFilter"));
    QVERIFY(filter != nullptr);
    // Gives work queued during start-up its turn, so the check that follows would also catch a
    // clear button that is made late but without any text typed.
    QCoreApplication::processEvents();
    QVERIFY(!filter->isClearButtonEnabled());
    QTest::keyClicks(filter, QStringLiteral("nas"));
    QVERIFY(filter->isClearButtonEnabled());
    // QLineEdit makes its clear button as a QToolButton child, the single one in the field. It
    // shows an icon without text, so a screen reader depends on the accessible name set on it.
    const QList<QToolButton*> clear = filter->findChildren<QToolButton*>();
    QCOMPARE(clear.size(), 1);
    QCOMPARE(clear.first()->accessibleName(), QStringLiteral("Clear the filter"));
    filter->clear();
    // Once made, the button is kept when the field is emptied. The rule is about when it first
    // comes into being and not about whether there is text now.
    QVERIFY(filter->isClearButtonEnabled());
}

void tst_WindowFeatures::hiddenCharactersShowAsMarkers_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("shown");

    // An expected marker is the code point in hexadecimal, at least four digits, between angle
    // brackets. The rows cover characters that turn the reading direction, ones with no width, and
    // control characters. The last row checks the other side: ordinary text in any script must
    // pass unchanged.
    QTest::newRow("right-to-left override")
        << QStringLiteral("abc\u202Egnp.exe") << QStringLiteral("abc⟨U+202E⟩gnp.exe");
    QTest::newRow("isolates") << QStringLiteral("\u2067nas\u2069")
                              << QStringLiteral("⟨U+2067⟩nas⟨U+2069⟩");
    QTest::newRow("marks") << QStringLiteral("a\u200Eb\u200Fc\u061Cd")
                           << QStringLiteral("a⟨U+200E⟩b⟨U+200F⟩c⟨U+061C⟩d");
    QTest::newRow("leading BOM") << QStringLiteral("\uFEFFnas") << QStringLiteral("⟨U+FEFF⟩nas");
    QTest::newRow("zero width and BOM")
        << QStringLiteral("n\u200Ba\u200Ds\uFEFF") << QStringLiteral("n⟨U+200B⟩a⟨U+200D⟩s⟨U+FEFF⟩");
    QTest::newRow("controls") << QStringLiteral("tab\there\u0085")
                              << QStringLiteral("tab⟨U+0009⟩here⟨U+0085⟩");
    QTest::newRow("plain and non-Latin stay")
        << QStringLiteral("办公室-nas") << QStringLiteral("办公室-nas");
}

void tst_WindowFeatures::hiddenCharactersShowAsMarkers() {
    QFETCH(QString, host);
    QFETCH(QString, shown);
    const QByteArray bytes = host.toUtf8();
    // The record's text fields have a fixed size counted in bytes and not in characters. Each of
    // the three Chinese characters in the last row takes three bytes in UTF-8, so with "-nas" that
    // name needs 9 + 4 = 13.
    QVERIFY(bytes.size() < 32);

    Rig rig;
    QVERIFY(rig.awake());
    deviceinfo record = makeRecord("10.0.0.5", "");
    // memcpy copies the bytes without an ending zero, so the zero has to be in the record already
    // behind them. The host is created empty for this, and the size check above leaves room for
    // the zero.
    std::memcpy(record.host, bytes.constData(), static_cast<size_t>(bytes.size()));
    std::memcpy(record.product, bytes.constData(), static_cast<size_t>(bytes.size()));
    feed(record);
    rig.finishCountdown();
    rig.select(0);

    const Shown seen = {rig.cell(0, 0), rig.table()->index(0, 0).data(Qt::ToolTipRole).toString(),
                        featuresOf(rig)->detailsPane()->value(QStringLiteral("Field Host"))};
    QCOMPARE(seen.cell, shown);
    // The third column shows the product, which was given the same bytes. It checks that the
    // replacement is applied to device texts in general and not to the host name alone.
    QCOMPARE(rig.cell(0, 2), shown);
    QCOMPARE(seen.details, shown);
    QVERIFY2(seen.tooltip.startsWith(shown), qPrintable(seen.tooltip));
    for (const QString& text : {seen.cell, seen.tooltip, seen.details}) {
        // A second look that does not depend on the expected strings: no character of the Unicode
        // categories Format and Control may be left anywhere. The line break is exempt, because
        // the tooltip uses it between its lines.
        for (const QChar c : text)
            QVERIFY2(c.category() != QChar::Other_Format &&
                         (c == QLatin1Char('\n') || c.category() != QChar::Other_Control),
                     qPrintable(text));
    }
}

void tst_WindowFeatures::addressesThatAreNoDeviceAreNeverOpened_data() {
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("how"); // "login", "storage", "enter", "menu", "secure"
    QTest::addColumn<bool>("opened");

    // Each way to open a device is crossed with each address, since a check placed in one button's
    // handler would leave the others without it. Five ways with nine addresses make 45 rows.
    const QStringList ways = {"login", "storage", "enter", "menu", "secure"};
    for (const QString& way : ways) {
        for (const char* ip : {"127.0.0.1", "127.1.2.3", "0.0.0.0", "0.1.2.3", "224.0.0.251",
                               "239.143.255.250", "255.255.255.255", "240.0.0.1"})
            QTest::addRow("%s, %s", qPrintable(way), ip) << QString::fromLatin1(ip) << way << false;
        QTest::addRow("%s, a device's address", qPrintable(way)) << "10.0.0.5" << way << true;
    }
}

void tst_WindowFeatures::addressesThatAreNoDeviceAreNeverOpened() {
    QFETCH(QString, ip);
    QFETCH(QString, how);
    QFETCH(bool, opened);

    Rig rig;
    QVERIFY(rig.awake());
    feed(makeRecord(qPrintable(ip), "claimer"));
    rig.finishCountdown();
    rig.window.show();
    QApplication::setActiveWindow(&rig.window);
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    rig.controller.tableview->setFocus();
    rig.select(0);
    DeviceActions* actions = featuresOf(rig)->actions();
    if (how == QLatin1String("login"))
        rig.controller.loginbutton->click();
    else if (how == QLatin1String("storage"))
        rig.controller.storagebutton->click();
    else if (how == QLatin1String("enter"))
        QTest::keyClick(rig.controller.tableview, Qt::Key_Return);
    else if (how == QLatin1String("secure"))
        actions->openSecureWebPage->trigger();
    else
        actions->openWebPage->trigger();

    if (opened) {
        QCOMPARE(m_urls.urls.size(), 1);
        // Just the end is compared, because the scheme differs between the ways: the secure page,
        // for one, uses https.
        QVERIFY(m_urls.urls.first().endsWith(QStringLiteral("://10.0.0.5")));
    } else {
        QCOMPARE(m_urls.urls, QStringList());
        // The user is told why.
        const QString status = featuresOf(rig)->statusLine()->text();
        // A refusal has to be explained. Without this check a click that silently did nothing
        // would pass as well, and the user could not tell it from a broken button.
        QVERIFY2(status.contains(QStringLiteral("Not opened: ") + ip), qPrintable(status));
    }
}

void tst_WindowFeatures::doubtfulClaimAsksFirst_data() {
    QTest::addColumn<QString>("claim");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("answer"); // the button pressed when asked
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("opened");

    // This test's network namespace has no subnet but loopback's, so 192.0.2.5 is on none.
    QTest::newRow("claim elsewhere, cancelled") << "192.0.2.5"
                                                << "10.77.1.10"
                                                << "Cancel" << true << false;
    QTest::newRow("claim elsewhere, opened anyway") << "192.0.2.5"
                                                    << "10.77.1.10"
                                                    << "Open" << true << true;
    // "Cancel" is the prepared answer in the two rows where no question is expected. Should one
    // appear after all, it would be cancelled, nothing would open, and the row would fail on both
    // asked and opened.
    QTest::newRow("claim is the sender") << "192.0.2.5"
                                         << "192.0.2.5"
                                         << "Cancel" << false << true;
    QTest::newRow("sender not known") << "192.0.2.5"
                                      << ""
                                      << "Cancel" << false << true;
}

void tst_WindowFeatures::doubtfulClaimAsksFirst() {
    QFETCH(QString, claim);
    QFETCH(QString, sender);
    QFETCH(QString, answer);
    QFETCH(bool, asked);
    QFETCH(bool, opened);

    Rig rig;
    QVERIFY(rig.awake());
    DeviceOrigin origin;
    origin.strSender = sender.toStdString();
    feed(makeRecord(qPrintable(claim), "claimer"), origin);
    rig.finishCountdown();
    rig.window.show();
    rig.select(0);

    // The sender is shown beside the claim when they differ.
    const QString tooltip = rig.table()->index(0, 0).data(Qt::ToolTipRole).toString();
    DetailsPane* pane = featuresOf(rig)->detailsPane();
    // Claim and sender are in conflict only when the sender is known. An empty sender means
    // nothing to compare with, so no line in the tooltip, no warning and no question.
    const bool differs = !sender.isEmpty() && sender != claim;
    QCOMPARE(tooltip.contains(QStringLiteral("Answered from: ") + sender), differs);
    const QString warning = pane->findChild<QLabel*>(QStringLiteral("detailsWarning"))->text();
    QCOMPARE(!warning.isEmpty(), differs);
    // Holds the warning to naming the sender when there is a conflict. Without one both sides are
    // false, and the line adds nothing to the check before it.
    QCOMPARE(differs && warning.contains(sender), differs);

    // Has to exist before the click, which does not return while the question is open.
    QuestionAnswerer answerer(answer);
    rig.controller.loginbutton->click();
    QCOMPARE(answerer.asked, asked);
    QCOMPARE(m_urls.urls, opened ? QStringList{QStringLiteral("http://") + claim} : QStringList());
}

void tst_WindowFeatures::publishedRowOffTheLocalSubnetsAsksFirst_data() {
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("shownSite"); // as the question and the tooltip show it
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("opened");
    // The published sender is the claim itself: for a device found here that would need no
    // question, but it is an address of the other site's network, not of this one.
    QTest::newRow("a path, cancelled") << "../../etc"
                                       << "..\\x2F..\\x2Fetc"
                                       << "Cancel" << false;
    QTest::newRow("a filter, opened anyway") << "#+"
                                             << "\\x23\\x2B"
                                             << "Open" << true;
    QTest::newRow("dots alone") << ".."
                                << "\\x2E\\x2E"
                                << "Cancel" << false;
}

void tst_WindowFeatures::publishedRowOffTheLocalSubnetsAsksFirst() {
    QFETCH(QString, site);
    QFETCH(QString, shownSite);
    QFETCH(QString, answer);
    QFETCH(bool, opened);

    Rig rig;
    QVERIFY(rig.awake());
    // The countdown is over before the row is added by hand. The list no longer follows the
    // registry from then on, so an update does not take away a row the registry knows nothing
    // about.
    rig.finishCountdown();
    rig.window.show();
    // A row as the broker layer adds one: another site's device at 192.0.2.5, on no subnet of
    // this test's namespace.
    DeviceView view;
    view.strId = "R1";
    view.strIp = "192.0.2.5";
    view.strHost = "far-nas";
    // Equal to the claimed address, so the rule about a differing sender has nothing to object to.
    // The question seen below must therefore come from the device belonging to another site.
    view.strFrom = "192.0.2.5";
    ShownDevice device;
    device.entry = DeviceRows::entryFromView(view);
    device.site = site;
    // The row goes into the source model. The filter on top of it is what the view shows, and it
    // picks the new row up through the model's signals.
    auto* model = static_cast<QStandardItemModel*>(rig.table()->sourceModel());
    // The view carries the keys of its columns in this property. They are passed on with the
    // column count so that the new row has a cell for every column, optional ones included.
    const QStringList keys = rig.controller.tableview->property("columnKeys").toStringList();
    model->appendRow(DeviceRows::makeItems(DeviceListModel::rowFromRecord(device.entry.record), device,
                                           keys, model->columnCount(), rig.controller.captions()));
    rig.select(0);
    const QString tooltip = rig.table()->index(0, 0).data(Qt::ToolTipRole).toString();
    QVERIFY2(tooltip.contains(shownSite), qPrintable(tooltip));
    // Looks for the raw site as the last thing in a tooltip line or in the whole tooltip. Its
    // being contained somewhere is not tested, since a short site could also turn up inside other
    // text.
    QVERIFY2(!tooltip.contains(site + QLatin1Char('\n')) && !tooltip.endsWith(site),
             qPrintable(tooltip));

    QuestionAnswerer answerer(answer);
    rig.controller.loginbutton->click();
    QVERIFY(answerer.asked);
    // The question must name both the device and its site, in the same escaped form as the
    // tooltip, so the user can see what is about to be opened.
    QVERIFY2(answerer.text.contains(shownSite) && answerer.text.contains("far-nas"),
             qPrintable(answerer.text));
    QCOMPARE(m_urls.urls, opened ? QStringList{QStringLiteral("http://192.0.2.5")} : QStringList());
    const QString warning = featuresOf(rig)
                                ->detailsPane()
                                ->findChild<QLabel*>(QStringLiteral("detailsWarning"))
                                ->text();
    QVERIFY2(warning.contains(shownSite), qPrintable(warning));
}

// Needs an address of this machine that is not loopback: the suite runs this with a dummy
// interface of its namespace's own (window_features_own_address).
void tst_WindowFeatures::ownAddressClaimedByAnotherSenderAsksFirst() {
    QString own;
    for (const DeviceAddress::LocalNetwork& network : DeviceAddress::localNetworks()) {
        if ((network.address >> 24) != 127)
            own = QStringLiteral("%1.%2.%3.%4")
                      .arg(network.address >> 24)
                      .arg((network.address >> 16) & 0xFF)
                      .arg((network.address >> 8) & 0xFF)
                      .arg(network.address & 0xFF);
    }
    if (own.isEmpty())
        QSKIP("no address of this machine but loopback's");

    struct Case {
        QString sender;
        bool asked;
    };
    // The same claim is tested twice. Coming from another machine it is doubtful, because that
    // machine gives this computer's address as its own. Coming from the address itself it is
    // plausible, as a storage service may well run on this computer.
    for (const Case& c : {Case{QStringLiteral("10.77.250.50"), true}, Case{own, false}}) {
        // init() runs once per test and not once per case, so the list of opened URLs has to be
        // emptied here for the second case.
        m_urls.urls.clear();
        Rig rig;
        QVERIFY(rig.awake());
        DeviceOrigin origin;
        origin.strSender = c.sender.toStdString();
        feed(makeRecord(qPrintable(own), "claimer"), origin);
        rig.finishCountdown();
        rig.window.show();
        rig.select(0);
        QuestionAnswerer answerer(QStringLiteral("Cancel"));
        rig.controller.loginbutton->click();
        QCOMPARE(answerer.asked, c.asked);
        if (c.asked)
            QVERIFY2(answerer.text.contains(QStringLiteral("this computer's own address")),
                     qPrintable(answerer.text));
        // Both cases prepare "Cancel". With a question nothing may be opened, and without one the
        // page opens, so the list is empty exactly when the question was asked.
        QCOMPARE(m_urls.urls.isEmpty(), c.asked);
    }
}

void tst_WindowFeatures::keptUpListFollowsTheRegistry_data() {
    QTest::addColumn<bool>("live");
    QTest::newRow("kept up") << true;
    QTest::newRow("as specified: frozen after the countdown") << false;
}

void tst_WindowFeatures::keptUpListFollowsTheRegistry() {
    QFETCH(bool, live);
    Rig rig;
    QVERIFY(rig.awake());
    WindowFeatures* features = featuresOf(rig);
    QVERIFY(!features->keepUpToDate->isChecked()); // off unless the user turned it on
    if (live)
        features->keepUpToDate->trigger();
    feed(makeRecord("10.0.0.5", "leaving"));
    feed(makeRecord("10.0.0.6", "staying"));
    rig.finishCountdown();
    QCOMPARE(rig.table()->rowCount(), 2);
    // Rounds are expected only after the countdown and only with the choice turned on. While a
    // search runs, its own probes do this work.
    QCOMPARE(features->liveList()->roundsRunning(), live);

    // One says bye, one comes; the other changes its name (the count stays the same).
    CDeviceSearchInterface::GetInstance()->DelDeviceInfo("leaving");
    feed(makeRecord("10.0.0.7", "arriving"));
    feed(makeRecord("10.0.0.6", "renamed"));
    // Selects "staying" in the table as it still stands, at row 1. After the tick the same device
    // is "renamed" at row 0, so a selection kept by row number would have jumped to "arriving".
    rig.select(1);
    rig.tick();

    QStringList hosts;
    for (int row = 0; row < rig.table()->rowCount(); ++row)
        hosts << rig.cell(row, 0);
    if (live) {
        QCOMPARE(hosts, QStringList({"renamed", "arriving"}));
        QVERIFY2(statusText(rig).startsWith(QStringLiteral("2 devices found · list updated at ")),
                 qPrintable(statusText(rig)));
        // The selected device stays selected.
        const QModelIndexList selected = rig.controller.tableview->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().data().toString(), QStringLiteral("renamed"));
        // The controller's own list of the rows shown, and their number, follow the table.
        const auto keptHosts = [&rig] {
            QStringList kept;
            for (const Controller::Row& row : rig.controller.device)
                kept << row.value(QStringLiteral("HomeHost")).toString();
            return kept;
        };
        QCOMPARE(keptHosts(), hosts);
        feed(makeRecord("10.0.0.8", "third"));
        rig.tick();
        QCOMPARE(rig.table()->rowCount(), 3);
        QCOMPARE(keptHosts(), QStringList({"renamed", "arriving", "third"}));
        QCOMPARE(rig.controller.count, 3);
    } else {
        // With the choice off, the table is still the one from the end of the countdown, although
        // the registry has lost, gained and renamed devices since.
        QCOMPARE(hosts, QStringList({"leaving", "staying"}));
        QCOMPARE(statusText(rig), QStringLiteral("2 devices found"));
    }

    // The choice is kept for the next start.
    Rig next;
    // Read without waking the window, so the saved choice has to be applied already while the Rig
    // is constructed.
    QCOMPARE(featuresOf(next)->keepUpToDate->isChecked(), live);
}

void tst_WindowFeatures::keptUpListRoundsAgeAndProbe() {
    Rig rig;
    QVERIFY(rig.awake());
    featuresOf(rig)->keepUpToDate->trigger();
    deviceinfo fading = makeRecord("10.0.0.8", "fading");
    fading.lifetime = 50; // one round without an answer ages it out
    feed(fading);
    feed(makeRecord("10.0.0.9", "answering"));
    rig.finishCountdown();
    QCOMPARE(rig.table()->rowCount(), 2);
    // Drops the calls of the start and the countdown, so that the comparison below sees one round
    // and nothing else.
    rig.controller.calls.clear();

    // Runs a round directly, which keeps the test from waiting for the rounds' timer.
    featuresOf(rig)->liveList()->runRound();
    // Ageing comes before the new probe. "fading" starts with a lifetime of 50 and is gone after
    // this one ageing, while "answering" keeps the default from makeRecord and survives it.
    QCOMPARE(rig.controller.calls, QStringList({"age", "probe"}));
    // A round changes the registry. The table takes the change over on the next tick.
    rig.tick();
    QCOMPARE(rig.table()->rowCount(), 1);
    QCOMPARE(rig.cell(0, 0), QStringLiteral("answering"));

    // A new search stops the rounds until it is over.
    rig.controller.refreshbutton->click();
    // Rounds and a running search would both age and probe the same registry, so Refresh has to
    // stop them. They start again by themselves when the countdown is over.
    QVERIFY(!featuresOf(rig)->liveList()->roundsRunning());
    rig.finishCountdown();
    QVERIFY(featuresOf(rig)->liveList()->roundsRunning());
}

void tst_WindowFeatures::rememberedDevicesShowGreyedWhenNotFound() {
    const std::int64_t lastWeek = QDateTime::currentSecsSinceEpoch() - qint64{7} * 24 * 3600;
    rememberBefore({rememberedDevice("old-nas", "10.0.0.40", "02:00:00:00:00:40", lastWeek),
                    rememberedDevice("alpha", "10.0.0.4", "02:00:00:00:00:05", lastWeek)});
    Rig rig;
    WindowFeatures* features = featuresOf(rig);
    QVERIFY(!features->showRemembered->isChecked()); // off unless the user turned it on
    QVERIFY(rig.awake());
    feed(makeRecord("10.0.0.5", "alpha")); // found again, at a new address
    rig.finishCountdown();
    QCOMPARE(shownColumn(rig, 1), QStringList{QStringLiteral("10.0.0.5")});

    features->showRemembered->trigger();
    // Found devices come first. The first name is "alpha" and not "alpha-host", which shows that
    // this row was made from the answer and that the stored record was not added beside it.
    QCOMPARE(shownColumn(rig, 0), QStringList({"alpha", "old-nas-host"}));
    QCOMPARE(rig.cell(1, 1), QStringLiteral("10.0.0.40"));
    // When it was last seen is not put into the device type; the tooltip and the details say
    // it, with the year in four digits.
    QCOMPARE(rig.cell(1, 2), QStringLiteral("NS-4"));
    // Taken from the stored moment and not from today, so the test also holds in the first days of
    // January, when a week ago lies in the previous year.
    const QString year = QString::number(QDateTime::fromSecsSinceEpoch(lastWeek).date().year());
    QVERIFY(rig.table()
                ->index(1, 0)
                .data(Qt::ToolTipRole)
                .toString()
                .contains(QStringLiteral("last seen ")));
    QVERIFY(rig.table()->index(1, 0).data(Qt::ToolTipRole).toString().contains(year));
    // The greyed rows use the palette's colour for disabled text, so they follow the desktop's
    // theme. A found row sets no colour at all, which leaves it to the view.
    const QColor grey = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    for (int column = 0; column < 3; ++column) {
        QCOMPARE(rig.table()->index(1, column).data(Qt::ForegroundRole).value<QBrush>().color(),
                 grey);
        QVERIFY(!rig.table()->index(0, column).data(Qt::ForegroundRole).isValid());
    }
    // The status line counts what this search found.
    QCOMPARE(statusText(rig), QStringLiteral("1 device found"));
    // The details say it was not found now; its MAC is the remembered one.
    rig.select(1);
    DetailsPane* pane = features->detailsPane();
    QCOMPARE(pane->value(QStringLiteral("Field MAC")), QStringLiteral("02:00:00:00:00:40"));
    QVERIFY(pane->value(QStringLiteral("Field Last Seen")).contains(year));
    QVERIFY(pane->findChild<QLabel*>(QStringLiteral("detailsWarning"))
                ->text()
                .startsWith(QStringLiteral("Not found in this search; last seen ")));
    // A found device shows the MAC remembered for its id when the neighbour table has none.
    rig.select(0);
    QCOMPARE(pane->value(QStringLiteral("Field MAC")), QStringLiteral("02:00:00:00:00:05"));

    // Refresh: only the remembered ones until something answers (alpha as this search saw it).
    rig.controller.refreshbutton->click();
    // The first name is now "alpha" although that device is not found at this moment. The finished
    // search has replaced the stored record, whose host was "alpha-host", with what it saw.
    QCOMPARE(shownColumn(rig, 0), QStringList({"alpha", "old-nas-host"}));
    // Remembered rows are in the table but not in the controller's count, which stands for the
    // devices of the current search.
    QCOMPARE(rig.controller.count, 0);

    features->showRemembered->trigger();
    QCOMPARE(rig.table()->rowCount(), 0);
    Rig next;
    QVERIFY(!featuresOf(next)->showRemembered->isChecked());
}

void tst_WindowFeatures::searchRemembersWhatItFound() {
    // Taken before anything is fed, so the time stored for the device cannot be earlier. The check
    // at the end uses "at least", because the same second is quite possible.
    const qint64 start = QDateTime::currentSecsSinceEpoch();
    Rig rig;
    QVERIFY(rig.awake());
    deviceinfo record = makeRecord("10.0.0.5", "alpha", "QS-420");
    std::strcpy(record.firmware, "4.2.1");
    DeviceOrigin origin;
    origin.strSender = "10.0.0.5";
    origin.strInterface = "lan1";
    feed(record, origin);
    // The id follows the host name in makeRecord, so an empty name gives a record without an id.
    // Such a device could not be recognised at a later search, as remembered devices are matched
    // by id.
    feed(makeRecord("10.0.0.6", "")); // no id: not remembered
    rig.finishCountdown();

    // Loads the file into an object of its own, so what is checked is what reached the disk and
    // not what the window holds in memory.
    RememberedDevices file;
    std::string error;
    QVERIFY2(file.Load(RememberedDevices::DefaultPath(), &error), error.c_str());
    QCOMPARE(file.Size(), std::size_t{1});
    const RememberedDevice* alpha = file.Find("alpha");
    QVERIFY(alpha != nullptr);
    QCOMPARE(alpha->ip, std::string("10.0.0.5"));
    QCOMPARE(alpha->firmware, std::string("4.2.1"));
    QCOMPARE(alpha->interfaceName, std::string("lan1"));
    QVERIFY(alpha->lastSeen >= start); // when the registry last heard from it
}

void tst_WindowFeatures::wakeUpSaysWhyItCannot_data() {
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("says");
    QTest::newRow("no MAC known") << QString()
                                  << QStringLiteral("old-nas-host cannot be woken: its MAC address "
                                                    "is not known.");
    // This test's namespace has loopback only: there is no interface to send it from.
    QTest::newRow("nowhere to send it") << QStringLiteral("02:00:00:00:00:40")
                                        << QStringLiteral("old-nas-host could not be woken: ");
}

void tst_WindowFeatures::wakeUpSaysWhyItCannot() {
    QFETCH(QString, mac);
    QFETCH(QString, says);
    rememberBefore({rememberedDevice("old-nas", "10.0.0.40", qPrintable(mac), 1700000000)});
    Rig rig;
    QVERIFY(rig.awake());
    featuresOf(rig)->showRemembered->trigger();
    rig.finishCountdown();
    // The single row is the remembered device, since nothing was fed to the registry. Waking is
    // meant for such a device: one that does not answer now.
    QCOMPARE(rig.table()->rowCount(), 1);
    rig.select(0);

    DeviceActions* actions = featuresOf(rig)->actions();
    // Enabled even where waking is not possible. The reason is given when it is tried, which tells
    // the user more than a greyed entry would.
    QVERIFY(actions->wakeUp->isEnabled());
    actions->wakeUp->trigger();
    const QString status = featuresOf(rig)->statusLine()->text();
    QVERIFY2(status.contains(says), qPrintable(status));
    // trigger() has already returned here while the box is still open, so the box is shown without
    // holding up its caller. That is why no QuestionAnswerer is needed and the test can look at it
    // and close it directly.
    auto* box = rig.window.findChild<QMessageBox*>(QStringLiteral("wakeProblem"));
    QVERIFY(box != nullptr);
    QVERIFY(box->isVisible());
    QVERIFY2(box->text().contains(says), qPrintable(box->text()));
    box->close();
}

void tst_WindowFeatures::exportWritesWhatTheTableShows_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("CSV") << QStringLiteral("devices.csv");
    // The ending in capitals checks that the format is chosen without regard to case.
    QTest::newRow("JSON") << QStringLiteral("devices.JSON");
}

void tst_WindowFeatures::exportWritesWhatTheTableShows() {
    QFETCH(QString, name);
    rememberBefore({rememberedDevice("old-nas", "10.0.0.40", "", 1700000000)});
    Rig rig;
    QVERIFY(rig.awake());
    featuresOf(rig)->showRemembered->trigger();
    // The product texts are picked for what they do to a CSV file: one has a comma and quotation
    // marks, the other begins with "=", which a spreadsheet would take for a formula.
    feed(makeRecord("10.0.0.100", "hundred", "A, \"quoted\""));
    feed(makeRecord("10.0.0.9", "nine", "=1+2"));
    feed(makeRecord("10.0.0.20", "twenty"));
    rig.finishCountdown();
    rig.controller.tableview->sortByColumn(1, Qt::AscendingOrder);
    QCOMPARE(shownColumn(rig, 1),
             QStringList({"10.0.0.9", "10.0.0.20", "10.0.0.40", "10.0.0.100"}));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(name);
    ListExport* exporter = featuresOf(rig)->listExport();
    QString error;
    QVERIFY2(exporter->writeTo(path, ListExport::formatFor(path), &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    // The found devices in the order shown; the greyed one is not part of it.
    const QStringList expected = {"10.0.0.9", "10.0.0.20", "10.0.0.100"};
    QStringList written;
    if (name.endsWith(QStringLiteral("csv"))) {
        const QList<QByteArray> lines = bytes.split('\n');
        QVERIFY(lines.first().startsWith("id,ip,host,product,"));
        for (const QByteArray& line : lines.mid(1)) {
            // Splitting at each comma is good enough here, because the id and the address come
            // before the product and contain none; field 1 is the address. Blank lines, such as
            // the one after the last line break, are passed over.
            if (!line.trimmed().isEmpty())
                written << QString::fromUtf8(line.split(',').at(1));
        }
        // The product A, "quoted" contains a comma, so the field is put in quotation marks, and
        // each mark inside is doubled. That gives three marks at the end: two for the inner one
        // and one that closes the field.
        QVERIFY2(bytes.contains("\"A, \"\"quoted\"\"\""), bytes.constData());
        QVERIFY2(bytes.contains("'=1+2"), bytes.constData()); // no formula for a spreadsheet
    } else {
        QJsonParseError parse{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
        QCOMPARE(parse.error, QJsonParseError::NoError);
        for (const auto& device : document.array()) {
            written << device.toObject().value(QStringLiteral("ip")).toString();
            QVERIFY(device.toObject().contains(QStringLiteral("from")));
        }
    }
    QCOMPARE(written, expected);

    // A file that cannot be written says why.
    QVERIFY(!exporter->writeTo(dir.filePath(QStringLiteral("no/such/folder/x.csv")),
                               ListExport::Format::Csv, &error));
    // Starts out empty from the successful export above, so a text here must have been set by the
    // failed one. The folders in that path do not exist and must not be created.
    QVERIFY(!error.isEmpty());
}

void tst_WindowFeatures::exportThroughTheDialog() {
    Rig rig;
    QVERIFY(rig.awake());
    feed(makeRecord("10.0.0.9", "nine"));
    rig.finishCountdown();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("list.json"));

    featuresOf(rig)->exportList->trigger();
    QFileDialog* dialog = featuresOf(rig)->listExport()->dialog();
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isVisible());
    dialog->selectFile(path);
    // accept() is protected in QFileDialog, so it cannot be called directly. As a slot it can be
    // invoked by name, and this does what pressing the Save button would do.
    QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    QVERIFY(QFile::exists(path));
    QVERIFY2(featuresOf(rig)->statusLine()->text().contains(QStringLiteral("1 device written to ") +
                                                            QDir::toNativeSeparators(path)),
             qPrintable(featuresOf(rig)->statusLine()->text()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // One found device gives an array of one. The format came from the file's ending, as no other
    // choice was made in the dialog.
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).array().size(), 1);
}

// A report with one finding of each severity and one code the window has no caption for.
Diagnostics::Report fakeReport(const Diagnostics::SearchContext&) {
    Diagnostics::Report report;
    // The window has a caption of its own for the first code but none for "something-new", which
    // makes the second finding test the fallback to the report's wording. The third, an Info, must
    // not turn into a warning.
    report.findings = {
        {Diagnostics::Severity::Problem, "no-port-67-privilege", "Broadcast: no permission",
         "Grant it with setcap."},
        {Diagnostics::Severity::Warning, "something-new", "Something new happened", "Details."},
        {Diagnostics::Severity::Info, "receive-overflow", "3 answers were lost", "Buffer."},
    };
    return report;
}

void tst_WindowFeatures::reportFindingsBecomeWarnings() {
    // The report is taken on a thread of its own: the GUI thread never waits on /proc.
    QThread* collectedOn = nullptr;
    // Written on the report's thread and read on this one. That is in order because the test reads
    // it only after the changed signal has told that the collecting is done.
    std::vector<std::string> collectedTargets;
    SearchReport english(Captions(), [&](const Diagnostics::SearchContext& context) {
        collectedOn = QThread::currentThread();
        collectedTargets = context.vTargets;
        return fakeReport(context);
    });
    QSignalSpy changed(&english, &SearchReport::changed);
    english.collect({"10.77.3.0/24"}, 254);
    // The object is busy as soon as collect() returns, before any result exists. Others can rely
    // on this to know that a report is on its way.
    QVERIFY(english.busy());
    QVERIFY(changed.wait(10000));
    QCOMPARE(changed.size(), 1);
    QVERIFY(!english.busy());
    QVERIFY(collectedOn != nullptr);
    // The pointers are just compared, not followed, as the thread that took the report may have
    // ended by now.
    QVERIFY(collectedOn != QThread::currentThread());
    QCOMPARE(collectedTargets, std::vector<std::string>({"10.77.3.0/24"}));
    // Problems and warnings, in the window's words where it has a caption, else the report's.
    QCOMPARE(english.warnings(),
             QStringList({"Broadcast search unavailable: no permission for port 67",
                          "Something new happened"}));
    // The summaries keep the report's own words for the same two findings, also where warnings()
    // uses a caption of the window.
    QCOMPARE(english.summaries(),
             QStringList({"Broadcast: no permission", "Something new happened"}));
    QVERIFY(english.text().contains(QStringLiteral("Grant it with setcap.")));

    // Captions can be given a lookup that is asked first. This one knows a single key and returns
    // nothing for all others, for which the built-in texts apply.
    const SearchReport chinese(Captions([](const QString& key) -> std::optional<FontNode> {
                                   if (key != QLatin1String("Warning no-port-67-privilege"))
                                       return std::nullopt;
                                   FontNode entry;
                                   entry.String = QStringLiteral("广播搜索不可用");
                                   return entry;
                               }),
                               fakeReport);
    QSignalSpy chineseChanged(&chinese, &SearchReport::changed);
    const_cast<SearchReport&>(chinese).collect({}, 0);
    QVERIFY(chineseChanged.wait(10000));
    QCOMPARE(chinese.warnings().first(), QStringLiteral("广播搜索不可用"));

    // Asked again while a report is being taken: one more report follows, with the latest
    // targets, and none is lost or taken twice at once.
    changed.clear();
    english.collect({"10.77.4.1"}, 1);
    // The first of these calls starts a report at once. The second arrives while that is being
    // taken, so it is kept until the first has ended, and two reports come out in all.
    english.collect({"10.77.5.1"}, 1);
    QVERIFY(changed.wait(10000));
    // wait() returns at the first signal it sees, and the second may or may not have come by then.
    // Waiting again without asking would run into the timeout when both are already in.
    if (changed.size() < 2)
        QVERIFY(changed.wait(10000));
    QCOMPARE(changed.size(), 2);
    QCOMPARE(collectedTargets, std::vector<std::string>({"10.77.5.1"}));
    QVERIFY(!english.busy());
}

// Addresses the search had no worker for: the status line's warning names them and says why.
void tst_WindowFeatures::unsearchedInterfacesAreNamedInTheWarning() {
    SearchReport report(Captions(), [](const Diagnostics::SearchContext&) {
        Diagnostics::Inputs in;
        for (const char* name : {"lan5", "lan6"}) {
            searchdevice_unsearched u{};
            std::snprintf(u.local_ip, sizeof u.local_ip, "10.77.%c.1", name[3]);
            std::snprintf(u.interface_name, sizeof u.interface_name, "%s", name);
            u.reason_errno = EMFILE;
            std::snprintf(u.reason, sizeof u.reason, "out of file descriptors");
            in.vUnsearched.push_back(u);
        }
        // Runs the real analysis on made-up input, so this test covers the wording and the
        // grouping of the report as well as their way into the window's warnings.
        return Diagnostics::Analyse(in);
    });
    QSignalSpy changed(&report, &SearchReport::changed);
    report.collect({}, 0);
    QVERIFY(changed.wait(10000));
    const QStringList warnings = report.warnings();
    // Both names have to stand in one warning. The two interfaces failed for the same reason, and
    // one line for each would fill the status line with repeats.
    const auto named = std::find_if(warnings.begin(), warnings.end(), [](const QString& w) {
        return w.contains(QStringLiteral("lan5, lan6"));
    });
    QVERIFY2(named != warnings.end(), qPrintable(warnings.join(QLatin1Char('\n'))));
    QVERIFY(named->contains(QStringLiteral("out of file descriptors")));
}

void tst_WindowFeatures::warningOpensTheReportWithCopy() {
    Rig rig;
    QVERIFY(rig.awake());
    rig.window.show();
    StatusLine* status = featuresOf(rig)->statusLine();
    QVERIFY(!status->warningButton()->isVisible());
    status->setWarnings({"First problem", "Second problem"});
    QVERIFY(status->warningButton()->isVisible());
    // The button has room for the first warning, and "(+1)" counts the others: two warnings less
    // the one shown. The tooltip carries them all, one to a line.
    QCOMPARE(status->warningButton()->text(), QStringLiteral("⚠ First problem (+1)"));
    // The accessible name leaves out the sign and the count, which a screen reader would read out
    // as noise.
    QCOMPARE(accessible(status->warningButton(), QAccessible::Name),
             QStringLiteral("First problem"));
    QCOMPARE(status->warningButton()->toolTip(), QStringLiteral("First problem\nSecond problem"));

    // The warning opens the whole report, freshly taken, with a button that copies it.
    status->warningButton()->click();
    ReportDialog* dialog = featuresOf(rig)->reportDialog();
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isVisible());
    // The dialog is visible before its fresh report is ready, because that is taken on another
    // thread. Comparing the texts earlier could set an old report against a new one.
    QTRY_VERIFY_WITH_TIMEOUT(!featuresOf(rig)->searchReportData()->busy(), 10000);
    QCOMPARE(dialog->report(), featuresOf(rig)->searchReportData()->text());
    QVERIFY(!dialog->report().isEmpty());
    dialog->copyButton()->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), dialog->report());
    dialog->close();
    status->setWarnings({});
    QVERIFY(!status->warningButton()->isVisible());
}

void tst_WindowFeatures::addedAddressesAreCheckedRememberedAndSearched() {
    Rig rig;
    QVERIFY(rig.awake());
    rig.controller.calls.clear();
    // A name service of the test's own: nothing leaves the machine.
    AddedAddresses added(
        rig.controller, rig.window, rig.controller.captions(),
        [](const std::string& name, std::vector<std::uint32_t>& out, std::string& error) {
            // Knows one name and refuses all others with an error text, so the outcome does not
            // depend on the name service of the machine.
            if (name != "nas.example") {
                error = "Name or service not known";
                return false;
            }
            // The address as a number with the first octet on top: 10, 77, 3 and 20 give
            // 10.77.3.20.
            out = {(10u << 24) | (77u << 16) | (3u << 8) | 20u};
            return true;
        });
    QSignalSpy done(&added, &AddedAddresses::done);
    // Waits for one outcome, removes it from the spy and compares it with the expected one.
    // Removing it matters: the following call would otherwise be satisfied by the old outcome. If
    // none comes in time, the result is false whatever was expected.
    const auto next = [&done](bool ok) {
        const bool came = QTest::qWaitFor([&done] { return !done.isEmpty(); }, kWaitMs);
        const QList<QVariant> outcome = came ? done.takeFirst() : QList<QVariant>();
        return came && outcome.first().toBool() == ok;
    };

    // During the countdown: added, remembered, handed to the library and probed at once.
    added.add(QStringLiteral(" 10.77.3.0/30 "));
    QVERIFY(next(true));
    // Kept as typed but without the blanks around it. The range is stored as one text and is
    // spread out in addresses() alone.
    QCOMPARE(added.texts(), QStringList{QStringLiteral("10.77.3.0/30")});
    // A /30 has four addresses, here .0 to .3. The first names the network and the last is its
    // broadcast address, which leaves .1 and .2 to ask.
    QCOMPARE(added.addresses(), (std::vector<std::string>{"10.77.3.1", "10.77.3.2"}));
    // A probe without a "clear": the search is still running, so the addition joins it and the
    // devices found so far stay.
    QCOMPARE(rig.controller.calls, QStringList{QStringLiteral("probe")});
    added.add(QStringLiteral("nas.example"));
    QVERIFY(next(true));
    QCOMPARE(added.addresses(), (std::vector<std::string>{"10.77.3.1", "10.77.3.2", "10.77.3.20"}));

    // Refused, and the list stays as it was.
    for (const char* bad : {"10.77.0.0/16", "no.such.name", "224.0.0.1", "10.77.3.300"}) {
        // The four are refused for different reasons: too large a range, a name that does not
        // resolve, a multicast address, and an octet above 255. Each one has to report failure and
        // leave the two accepted entries as they are.
        added.add(QString::fromLatin1(bad));
        QVERIFY2(next(false), bad);
        QCOMPARE(added.texts().size(), 2);
    }

    // After the countdown an addition starts a new search, which shows what it answers.
    rig.finishCountdown();
    rig.controller.calls.clear();
    added.add(QStringLiteral("10.77.3.9"));
    QVERIFY(next(true));
    QCOMPARE(rig.controller.calls, QStringList({"clear", "probe"}));
    QCOMPARE(rig.controller.counter, 0);
    // The settings keep the texts and not the resolved addresses. A name can thus be looked up
    // afresh, which matters when the device behind it gets a new address.
    QCOMPARE(WindowSettings::value(WindowSettings::kAddedAddresses).toStringList(),
             QStringList({"10.77.3.0/30", "nas.example", "10.77.3.9"}));

    // The list, and removing from it.
    added.showList();
    QVERIFY(added.listDialog() != nullptr);
    auto* list = added.listDialog()->findChild<QListWidget*>(QStringLiteral("addedAddressesList"));
    QCOMPARE(list->count(), 3);
    list->setCurrentRow(1);
    QSignalSpy applied(&added, &AddedAddresses::applied);
    added.listDialog()->findChild<QPushButton*>(QStringLiteral("addedAddressesRemove"))->click();
    QVERIFY(QTest::qWaitFor([&applied] { return !applied.isEmpty(); }, kWaitMs));
    QCOMPARE(list->count(), 2);
    QCOMPARE(added.addresses(), (std::vector<std::string>{"10.77.3.1", "10.77.3.2", "10.77.3.9"}));
    added.listDialog()->close();
}

void tst_WindowFeatures::addedAddressesComeBackAtTheNextStart() {
    // Written before the Rig is built, since the stored list is read as the window starts.
    WindowSettings::setValue(WindowSettings::kAddedAddresses, QStringList{"10.77.3.10"});
    Rig rig;
    QVERIFY(rig.awake());
    AddedAddresses* added = featuresOf(rig)->addedAddresses();
    QCOMPARE(added->texts(), QStringList{QStringLiteral("10.77.3.10")});
    // At start-up they are handed to the library, and a probe asks them.
    QVERIFY(QTest::qWaitFor([added] { return added->addresses().size() == 1; }, kWaitMs));
    // Two probes in all: the one every start makes, and one more once the added address has been
    // handed over. That happens a little later, hence the wait.
    QVERIFY(QTest::qWaitFor([&rig] { return rig.controller.calls.count("probe") == 2; }, kWaitMs));
    // Refresh asks them again.
    rig.finishCountdown();
    rig.controller.refreshbutton->click();
    // Refresh brings two more on top of the two from the start, which makes four.
    QVERIFY(QTest::qWaitFor([&rig] { return rig.controller.calls.count("probe") == 4; }, kWaitMs));
}

void tst_WindowFeatures::minimumSizeKeepsEveryColumnReadable_data() {
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<bool>("details");
    for (const char* language : {"en-US", "zh-CN", "zh-TW"}) {
        QTest::addRow("%s, details shown", language) << QStringList{language} << true;
        QTest::addRow("%s, details hidden", language) << QStringList{language} << false;
    }
}

void tst_WindowFeatures::minimumSizeKeepsEveryColumnReadable() {
    QFETCH(QStringList, languages);
    QFETCH(bool, details);

    Rig rig;
    // Has to be set before awake(), as the captions are chosen during the start. Their width
    // depends on the language, and so does the smallest usable window.
    rig.controller.languages = languages;
    QVERIFY(rig.awake());
    if (!details)
        featuresOf(rig)->showDetails->trigger();
    feed(makeRecord("10.77.1.10", "office-nas", "QS-420"));
    feed(makeRecord("10.77.1.11", "media-library", "T5 Media Pro", "tando5"));
    feed(makeRecord("10.77.255.254", "backup-vault", "BR-8 Rack", "bremu"));
    rig.finishCountdown();
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    rig.window.resize(rig.window.minimumSize());
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.size(), rig.window.minimumSize(), kWaitMs);

    QTableView* table = rig.controller.tableview;
    const QHeaderView* header = table->horizontalHeader();
    const int viewport = table->viewport()->width();
    // With a scroll bar the columns could each be wide enough and still not be visible together,
    // which is not what the minimum size promises.
    QVERIFY(!table->horizontalScrollBar()->isVisible());
    for (int column = 0; column < rig.table()->columnCount(); ++column) {
        const QString title = rig.header(column);
        // The model may give a header a font of its own. Measuring with the header's general font
        // would then judge the title by the wrong width.
        QVariant font = rig.table()->headerData(column, Qt::Horizontal, Qt::FontRole);
        const QFontMetrics titleMetrics(font.isValid() ? font.value<QFont>() : header->font());
        // What can be seen of the column.
        const int left = header->sectionViewportPosition(column);
        // Counts the part of the column inside the viewport. A section that starts at 300 and is
        // 200 wide, in a viewport of 420, shows 420 - 300 = 120.
        const int width = std::min(left + header->sectionSize(column), viewport) - left;
        QVERIFY2(width >= titleMetrics.horizontalAdvance(title),
                 qPrintable(QStringLiteral("%1: %2 < %3")
                                .arg(title)
                                .arg(width)
                                .arg(titleMetrics.horizontalAdvance(title))));
        for (int row = 0; row < rig.table()->rowCount(); ++row) {
            const QString text = rig.cell(row, column);
            QVERIFY2(width >= QFontMetrics(table->font()).horizontalAdvance(text),
                     qPrintable(text));
        }
    }
    // The buttons keep their whole captions.
    for (QPushButton* button :
         {rig.controller.loginbutton, rig.controller.refreshbutton, rig.controller.storagebutton})
        QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
}

void tst_WindowFeatures::screenReaderNamesAndDescriptions() {
    Rig rig;
    QVERIFY(rig.awake());
    rig.window.show();
    WindowFeatures* features = featuresOf(rig);
    const QList<std::pair<QWidget*, QString>> named = {
        {rig.controller.tableview, QStringLiteral("Storage devices")},
        {features->statusLine()->stateLabel(), QStringLiteral("Search status")},
        {rig.controller.loginbutton, QStringLiteral("Log In")},
        {rig.controller.refreshbutton, QStringLiteral("Refresh")},
        {rig.controller.storagebutton, QStringLiteral("My Storage")},
        {features->detailsPane()->copyButton(), QStringLiteral("Copy details")},
    };
    for (const auto& [widget, name] : named) {
        QCOMPARE(accessible(widget, QAccessible::Name), name);
        // The wording of the descriptions is left open, but there must be one: the name says what
        // a control is, the description adds what it does or shows.
        QVERIFY2(!accessible(widget, QAccessible::Description).isEmpty(), qPrintable(name));
    }
}

// Every object a screen reader meets in the window (the cells and headers of the table aside,
// which are named by their text) has a name, also the containers and the empty labels.
void tst_WindowFeatures::noControlIsUnnamed() {
    Rig rig;
    QVERIFY(rig.awake());
    feed(makeRecord("10.0.0.5", "alpha"));
    rig.finishCountdown();
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    QStringList unnamed;
    // A std::function, because the lambda calls itself and a plain auto lambda cannot name itself
    // in its own body. It is captured by reference, so it must stay alive until the walk has
    // ended.
    std::function<void(QAccessibleInterface*, const QString&)> walk =
        [&](QAccessibleInterface* iface, const QString& path) {
            // An invisible object ends its branch, since a reader does not reach what is inside it
            // either. The null check covers children for which Qt has no interface.
            if (iface == nullptr || iface->state().invisible)
                return;
            const QAccessible::Role role = iface->role();
            const bool cell = role == QAccessible::Cell || role == QAccessible::ColumnHeader ||
                              role == QAccessible::RowHeader;
            QObject* object = iface->object();
            // Builds a path from object names, or role numbers where there is no name, so a
            // failure tells where in the window the unnamed object sits.
            const QString here =
                path + QLatin1Char('/') +
                (object != nullptr && !object->objectName().isEmpty() ? object->objectName()
                                                                      : QString::number(role));
            // Separators and scroll bars are exempt because they carry no content of the window's
            // own. Names made of blanks count as missing.
            if (!cell && role != QAccessible::Separator && role != QAccessible::ScrollBar &&
                iface->text(QAccessible::Name).trimmed().isEmpty())
                unnamed << here;
            // Comes after the check of the name, so the table itself must still be named. Only its
            // contents are passed over.
            if (role == QAccessible::Table)
                return; // its cells are its rows' texts
            for (int i = 0; i < iface->childCount(); ++i)
                walk(iface->child(i), here);
        };
    walk(QAccessible::queryAccessibleInterface(&rig.window), QString());
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
}

void tst_WindowFeatures::keyboardOpensTheCurrentRowsMenu_data() {
    QTest::addColumn<bool>("menuKey");
    // On X11 the platform turns the Menu key into a keyboard context menu event, pointing at
    // the middle of the focused widget; the offscreen platform does not, so it is sent as is.
    QTest::newRow("Menu key") << true;
    QTest::newRow("Shift+F10") << false;
}

// The key opens the menu of the current row, at that row, whatever row the middle of the
// table shows; its actions then act on that row.
void tst_WindowFeatures::keyboardOpensTheCurrentRowsMenu() {
    QFETCH(bool, menuKey);
    Rig rig;
    QVERIFY(rig.awake());
    // Thirty rows fill the table well beyond the third one, so the middle of the widget, where the
    // keyboard event points, lies over a different row than the selected one.
    for (int i = 1; i <= 30; ++i)
        feed(makeRecord(qPrintable(QStringLiteral("10.0.0.%1").arg(i)),
                        qPrintable(QStringLiteral("nas-%1").arg(i))));
    rig.finishCountdown();
    rig.window.resize(700, 600);
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    QTableView* table = rig.controller.tableview;
    table->setFocus();
    rig.select(2);
    DeviceActions* actions = featuresOf(rig)->actions();
    if (menuKey) {
        // The position is deliberately the wrong one to use. A handler that went by it would open
        // the menu for the row in the middle instead of the current row.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, table->rect().center(),
                                table->mapToGlobal(table->rect().center()));
        QApplication::sendEvent(table, &event);
    } else {
        QTest::keyClick(table, Qt::Key_F10, Qt::ShiftModifier);
    }
    QVERIFY(actions->contextMenu() != nullptr);
    QVERIFY(QTest::qWaitFor([&] { return actions->contextMenu()->isVisible(); }, kWaitMs));
    const QRect row = table->visualRect(rig.table()->index(2, 0));
    // A menu's position is in screen coordinates and the row's rectangle in those of the viewport,
    // so one has to be converted before they can be compared.
    const QPoint opened = table->viewport()->mapFromGlobal(actions->contextMenu()->pos());
    // QRect::bottom() is the last line inside the rectangle, top + height - 1. The extra 1
    // therefore allows a menu that hangs directly below the row.
    QVERIFY2(opened.y() >= row.top() && opened.y() <= row.bottom() + 1,
             qPrintable(QStringLiteral("menu at %1, row %2..%3")
                            .arg(opened.y())
                            .arg(row.top())
                            .arg(row.bottom())));
    QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(table->selectionModel()->selectedRows().first().row(), 2);
    actions->contextMenu()->close();
    actions->openWebPage->trigger();
    // Row 2 counted from zero is the third device fed, 10.0.0.3. The action is triggered after the
    // menu has closed, so it must go by the selected row and not by the open menu.
    QCOMPARE(m_urls.urls, QStringList{QStringLiteral("http://10.0.0.3")});
}

// After the countdown the first row is current and selected: Down goes to the second.
void tst_WindowFeatures::countdownEndsOnTheFirstRow() {
    Rig rig;
    QVERIFY(rig.awake());
    feed(makeRecord("10.0.0.1", "first"));
    feed(makeRecord("10.0.0.2", "second"));
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    QTableView* table = rig.controller.tableview;
    table->setFocus();
    // One tick short of the end. Nothing may be selected yet, as rows can still arrive while the
    // search runs.
    rig.tick(11);
    QVERIFY(!table->selectionModel()->hasSelection());
    rig.tick();
    QCOMPARE(table->currentIndex().row(), 0);
    QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(table->selectionModel()->selectedRows().first().row(), 0);
    QTest::keyClick(table, Qt::Key_Down);
    // The key moves on from the current index. If the countdown had just selected the first row
    // without making it current, Down would have no proper starting point.
    QCOMPARE(table->selectionModel()->selectedRows().first().row(), 1);
    // A row the user chose during the countdown stays chosen.
    rig.controller.refreshbutton->click();
    feed(makeRecord("10.0.0.1", "first"));
    feed(makeRecord("10.0.0.2", "second"));
    rig.tick();
    // The choice is made after the first tick of the new search, and eleven more complete the
    // twelve. The end of the countdown must see the existing selection and leave it alone.
    rig.select(1);
    rig.tick(11);
    QCOMPARE(table->selectionModel()->selectedRows().first().row(), 1);
}

void tst_WindowFeatures::seenTimeHasAFourDigitYear_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("shown");
    // The date is 2 January 2027, 20:31. Day and month differ and both have one digit, so the rows
    // show the order of the parts, the separators, the leading zeros and the 12 or 24 hour clock
    // of each locale.
    QTest::newRow("en_US") << "en_US"
                           << "1/2/2027 8:31 PM";
    QTest::newRow("de_DE") << "de_DE"
                           << "02.01.2027 20:31";
    QTest::newRow("en_GB") << "en_GB"
                           << "02/01/2027 20:31";
    QTest::newRow("zh_CN") << "zh_CN"
                           << "2027/1/2 20:31";
}

// The user's own order and separators, the year never cut to two digits.
void tst_WindowFeatures::seenTimeHasAFourDigitYear() {
    QFETCH(QString, locale);
    QFETCH(QString, shown);
    const QDateTime when(QDate(2027, 1, 2), QTime(20, 31));
    const QString text = SeenTime::text(when, QLocale(locale));
    QVERIFY2(text.contains(QStringLiteral("2027")), qPrintable(text));
    // The locale's own text apart from the year (the narrow blank before PM differs by
    // version of the locale data).
    QCOMPARE(QString(text).replace(QChar(0x202F), QLatin1Char(' ')), shown);
}

// The visible widgets under widget that overlap a sibling or stick out of their parent, as
// "name: why". Scroll areas are checked as one (their insides are Qt's own).
QStringList overlaps(QWidget* widget) {
    QStringList found;
    QList<QWidget*> children;
    for (QObject* object : widget->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        // Dialogs and menus are children too, but as windows their geometry is in screen
        // coordinates and they may well lie over the others. Hidden widgets keep an old geometry
        // that means nothing.
        if (child != nullptr && !child->isWindow() && child->isVisible())
            children << child;
    }
    const auto name = [](const QWidget* w) {
        return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                         : w->objectName();
    };
    for (int i = 0; i < children.size(); ++i) {
        // geometry() is in the parent's coordinates, the same as widget->rect(), so the two can be
        // compared directly.
        const QRect box = children[i]->geometry();
        if (!widget->rect().contains(box))
            found << QStringLiteral("%1 sticks out of %2").arg(name(children[i]), name(widget));
        // The width below which the layout cannot show the caption whole. It is asked for push
        // buttons alone, as other widgets have their own ways of giving up width.
        if (box.width() < children[i]->minimumSizeHint().width() &&
            children[i]->inherits("QPushButton"))
            found << QStringLiteral("%1 is cut (\"%2\", %3 of %4 cells in %5)")
                         .arg(name(children[i]), qobject_cast<QPushButton*>(children[i])->text())
                         .arg(box.width())
                         .arg(children[i]->minimumSizeHint().width())
                         .arg(widget->width());
        // Starts behind i, so each pair is looked at once and no widget is compared with itself.
        for (int j = i + 1; j < children.size(); ++j) {
            // QRect::intersects() wants at least one shared pixel. Widgets that touch, say one
            // over columns 0 to 9 and the next from 10 on, do not count as overlapping.
            if (box.intersects(children[j]->geometry()))
                found << QStringLiteral("%1 overlaps %2").arg(name(children[i]), name(children[j]));
        }
        if (!children[i]->inherits("QAbstractScrollArea"))
            found << overlaps(children[i]);
    }
    return found;
}

void tst_WindowFeatures::nothingOverlapsAtSmallSizes_data() {
    QTest::addColumn<QSize>("size"); // an empty size: the window's minimum
    QTest::addColumn<bool>("details");
    QTest::newRow("minimum, details shown") << QSize() << true;
    QTest::newRow("minimum, details hidden") << QSize() << false;
    QTest::newRow("600x400, details shown") << QSize(600, 400) << true;
    QTest::newRow("600x400, details hidden") << QSize(600, 400) << false;
}

// Also where no window manager holds the window to its minimum size (tiling, none): the
// details pane gives way when the table would not fit beside it; nothing overlaps.
void tst_WindowFeatures::nothingOverlapsAtSmallSizes() {
    QFETCH(QSize, size);
    QFETCH(bool, details);
    Rig rig;
    QVERIFY(rig.awake());
    WindowFeatures* features = featuresOf(rig);
    // Switched off before the resize, since the smallest size of the window is different with and
    // without the pane.
    if (!details)
        features->showDetails->trigger();
    feed(makeRecord("10.77.1.10", "office-nas", "QS-420"));
    feed(makeRecord("10.77.1.11", "media-library", "T5 Media Pro", "tando5"));
    rig.finishCountdown();
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    // The search report's warning takes its place in the status line when the report is in.
    QTRY_VERIFY_WITH_TIMEOUT(!features->searchReportData()->busy(), kWaitMs);
    // The size the platform gives, whatever the window's minimum.
    rig.window.layout()->setSizeConstraint(QLayout::SetNoConstraint);
    // Together with lifting the layout's constraint this lets the window be made smaller than it
    // wants to be. Otherwise resize() would stop at the minimum and the small sizes would not be
    // tested.
    rig.window.setMinimumSize(0, 0);
    // QSize() is invalid and so counts as empty, which stands for the minimum. It is read from
    // minimumSizeHint(), because minimumSize() has just been set to zero.
    const QSize target = size.isEmpty() ? rig.window.minimumSizeHint() : size;
    rig.window.resize(target);
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.size(), target, kWaitMs);
    // Layout changes caused by the resize, such as the pane giving way, can still be queued. The
    // geometries are looked at once these are through.
    QCoreApplication::processEvents();
    const QStringList found = overlaps(&rig.window);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
    // The table keeps every column whole; the pane is there when asked for and it fits.
    QVERIFY(rig.controller.tableview->width() >= rig.controller.tableview->minimumWidth());
    // At the minimum size the pane must be there exactly when it is wanted. At 600x400 a wanted
    // pane may be hidden for lack of room, so that case is left open; an unwanted one must stay
    // hidden.
    if (size.isEmpty())
        QCOMPARE(features->detailsPane()->isVisible(), details);
    else if (!details)
        QVERIFY(!features->detailsPane()->isVisible());
}

// A warning wider than the room the status bar has is cut with "…" to that room, and shown
// whole again when the room comes back; the layout may give it less than the whole text.
void tst_WindowFeatures::warningTextGivesWayToItsRoom() {
    ElidingButton button;
    const QString whole =
        QStringLiteral("\u26A0 No network connection: no interface with an IPv4 address (+2)");
    button.setFullText(whole);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    // The gap between the two hints is what allows a layout to squeeze the button. With equal
    // hints a long warning would hold the status bar, and with it the window, at its full width.
    QVERIFY(button.minimumSizeHint().width() < button.sizeHint().width());
    button.resize(120, button.sizeHint().height());
    QTRY_VERIFY_WITH_TIMEOUT(button.text().endsWith(QChar(0x2026)), kWaitMs);
    // The text is cut at its end, so the warning sign and the beginning of the message remain.
    QVERIFY(button.text().startsWith(QChar(0x26A0)));
    QVERIFY(button.fontMetrics().horizontalAdvance(button.text()) <= 120);
    // The shown text and the full text are kept apart. Cutting must not touch the full one, or
    // there would be nothing to restore it from.
    QCOMPARE(button.fullText(), whole);
    // Growing back works only if sizeHint() is worked out from the full text. Taken from the cut
    // one, it would ask for the small size again.
    button.resize(button.sizeHint());
    QTRY_COMPARE_WITH_TIMEOUT(button.text(), whole, kWaitMs);
}

// The URL field shows a whole URL; typing one asks for the broker's devices, emptying it
// stops asking, and the checkbox still says so by itself.
void tst_WindowFeatures::brokerDialogIsEnabledByGivingAUrl() {
    BrokerDialog dialog(BrokerSetting{}, Captions(), nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* url = dialog.findChild<QLineEdit*>(QStringLiteral("brokerUrl"));
    auto* enabled = dialog.findChild<QCheckBox*>(QStringLiteral("brokerEnabled"));
    QVERIFY(url != nullptr && enabled != nullptr);
    const QString typed = QStringLiteral("mqtts://broker.example.lan:8883/");
    QVERIFY2(url->width() >= url->fontMetrics().horizontalAdvance(typed),
             qPrintable(QString::number(url->width())));
    QVERIFY(!enabled->isChecked());
    // Typed key by key and not set by code, so the field reports it as a user's edit. The checkbox
    // has to follow from that without being touched.
    QTest::keyClicks(url, typed);
    QVERIFY(enabled->isChecked());
    QVERIFY(dialog.setting().enabled);
    QCOMPARE(dialog.setting().url, typed);
    url->selectAll();
    QTest::keyClick(url, Qt::Key_Delete);
    QVERIFY(!enabled->isChecked());
    // The checkbox alone turns it off with the URL kept.
    QTest::keyClicks(url, typed);
    // Turning off by hand while a URL is present must win over the rule that a URL turns it on,
    // and it must not empty the field, so the user can turn it on again later.
    enabled->setChecked(false);
    QVERIFY(!dialog.setting().enabled);
    QCOMPARE(dialog.setting().url, typed);
}

// A neighbour table in the kernel's layout with the given "address mac device" entries.
NeighbourTable::Snapshot arpTable(const QStringList& entries) {
    std::string text =
        "IP address       HW type     Flags       HW address            Mask     Device\n";
    for (const QString& entry : entries) {
        const QStringList f = entry.split(QLatin1Char(' '));
        text += (f[0] + QStringLiteral(" 0x1 0x2 ") + f[1] + QStringLiteral(" * ") + f[2] + "\n")
                    .toStdString();
    }
    return NeighbourTable::Snapshot(text);
}

// Only the devices the table lacks are probed, once a search; the table is read again until
// their MACs come, and once more probed halfway for one that stays silent.
void tst_WindowFeatures::macResolverProbesWhatTheTableLacks() {
    // The resolver's reader captures this list by reference, so a line added to it later is seen
    // at the next reading, as when the kernel learns a neighbour.
    QStringList table = {QStringLiteral("10.77.1.10 02:00:00:00:00:10 lan1")};
    QStringList probed;
    MacResolver resolver(
        [&](const std::string& ip) {
            // Records each attempt before deciding. The return value says whether the probe was
            // sent; false means that no answer can be expected.
            probed << QString::fromStdString(ip);
            return ip != "10.77.9.9"; // beyond a router: not sent
        },
        [&] { return arpTable(table); });
    QSignalSpy learned(&resolver, &MacResolver::learned);
    std::vector<DeviceEntry> entries;
    for (const char* ip : {"10.77.1.10", "10.77.1.21", "10.77.2.21", "10.77.9.9"}) {
        DeviceEntry entry;
        std::strcpy(entry.record.ip, ip);
        entry.origin.strInterface = std::string(ip).rfind("10.77.2.", 0) == 0 ? "lan2" : "lan1";
        entries.push_back(entry);
    }
    resolver.consider(entries);
    QCOMPARE(probed, QStringList({"10.77.1.21", "10.77.2.21", "10.77.9.9"}));
    // Four devices, one already in the table and so not probed, one not sent: two are left to wait
    // for. An address whose probe could not be sent would otherwise be waited for in vain.
    QCOMPARE(resolver.waiting(), std::size_t{2});
    // Listed again: nobody is probed twice in one search.
    resolver.consider(entries);
    QCOMPARE(probed.size(), 3);

    table << QStringLiteral("10.77.1.21 02:00:00:00:01:21 lan1");
    QVERIFY(learned.wait(10000));
    QCOMPARE(resolver.waiting(), std::size_t{1});
    // The silent one is probed once more, then given up.
    QTRY_COMPARE_WITH_TIMEOUT(resolver.waiting(), std::size_t{0}, 10000);
    // Two probes: the first, and the repeat halfway through the wait. After that the address is
    // dropped.
    QCOMPARE(probed.count(QStringLiteral("10.77.2.21")), 2);
    // Giving up on a device raises no signal. learned tells of new MACs, so whoever listens does
    // not redraw for nothing.
    QCOMPARE(learned.size(), 1);

    // A new search may probe again.
    resolver.reset();
    resolver.consider(entries);
    // The two from before and one more, now that reset() has forgotten who was asked. An address
    // the table knows stays at its single probe even after a reset.
    QCOMPARE(probed.count(QStringLiteral("10.77.2.21")), 3);
    QCOMPARE(probed.count(QStringLiteral("10.77.1.21")), 1); // known now: not probed
}

void tst_WindowFeatures::filterKeepsTheRowsThatContainIt_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("left"); // host names, in the table's order
    QTest::newRow("a host name") << "media" << QStringList{"media-library"};
    QTest::newRow("in any case") << "OFFICE" << QStringList{"office-nas"};
    QTest::newRow("part of an address") << "77.1.1" << QStringList({"office-nas", "media-library"});
    QTest::newRow("a vendor") << "bremu" << QStringList{"backup-vault"};
    QTest::newRow("a product") << "T5 Media" << QStringList{"media-library"};
    QTest::newRow("a MAC from the neighbour table")
        << "02:00:00:00:00:0b" << QStringList{"media-library"};
    QTest::newRow("blanks around it") << "  vault " << QStringList{"backup-vault"};
    QTest::newRow("nothing matches") << "no-such-device" << QStringList();
    QTest::newRow("empty: every row")
        << "" << QStringList({"office-nas", "media-library", "backup-vault"});
}

// Ctrl+F goes to the filter field; what is typed leaves the rows containing it.
void tst_WindowFeatures::filterKeepsTheRowsThatContainIt() {
    QFETCH(QString, typed);
    QFETCH(QStringList, left);
    Rig rig;
    QVERIFY(rig.awake());
    // The model the view shows is the filter itself. The cast gives access to its table reader.
    auto* filter = qobject_cast<DeviceFilter*>(rig.table());
    QVERIFY(filter != nullptr);
    // Replaces the machine's own neighbour table, so that the row searching by MAC finds the same
    // device wherever the test runs.
    filter->setReadTable(
        [] { return arpTable({QStringLiteral("10.77.1.11 02:00:00:00:00:0b lan1")}); });
    feed(makeRecord("10.77.1.10", "office-nas", "QS-420"));
    feed(makeRecord("10.77.1.11", "media-library", "T5 Media Pro", "tando5"));
    feed(makeRecord("10.77.255.254", "backup-vault", "BR-8 Rack", "bremu"));
    rig.finishCountdown();
    rig.window.show();
    QApplication::setActiveWindow(&rig.window);
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    rig.controller.tableview->setFocus();
    QLineEdit* field = featuresOf(rig)->filterField();
    // Sent to the table, which has the focus, because the shortcut has to work from there without
    // a click into the field.
    QTest::keyClick(rig.controller.tableview, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), kWaitMs);
    QTest::keyClicks(field, typed);
    QCOMPARE(shownColumn(rig, 0), left);
    // Escape empties it and gives the table back every row.
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(field->text().isEmpty());
    QCOMPARE(rig.table()->rowCount(), 3);

    // A broker's row by its site; a remembered one by its remembered MAC.
    ShownDevice remote;
    remote.site = QStringLiteral("Berlin office");
    // matches() is asked directly for rows the registry does not produce. Site and search text
    // differ in case here, and the neighbour table is empty, so the match comes from the site
    // alone.
    QVERIFY(DeviceFilter::matches(remote, QStringLiteral("berlin"), arpTable({})));
    ShownDevice remembered;
    remembered.remembered = true;
    // A remembered device is not on the network now, so the neighbour table cannot know its MAC.
    // The one stored with it has to be searched.
    remembered.mac = QStringLiteral("02:00:00:00:00:40");
    QVERIFY(DeviceFilter::matches(remembered, QStringLiteral("00:40"), arpTable({})));
    QVERIFY(!DeviceFilter::matches(remembered, QStringLiteral("berlin"), arpTable({})));
}

// The freedesktop notification service, as the test's own object on the session bus.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList shown; // "summary|body"

public slots:
    // Qt derives the D-Bus signature from the parameter types, so their order and types must be
    // those the notification interface lays down. A call with another signature would not reach
    // this slot. The unused parameters are there for that reason.
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        Q_UNUSED(app)
        Q_UNUSED(replaces)
        Q_UNUSED(icon)
        Q_UNUSED(actions)
        Q_UNUSED(hints)
        Q_UNUSED(timeout)
        shown << summary + QLatin1Char('|') + body;
        // The caller expects an id for the notification. Counting after the entry was added makes
        // it start at 1, as 0 is no valid id in that interface.
        return static_cast<uint>(shown.size());
    }
};

// With the list kept up to date and notifications asked for, a device that appears after the
// countdown is told on the desktop, once; nothing for the ones the countdown found, nothing
// when notifications are off.
void tst_WindowFeatures::newDeviceIsNotifiedOnTheDesktop() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("no session bus (the suite runs this under dbus-run-session)");
    FakeNotifications service;
    // The object is registered before the name. As soon as the name is taken, calls can come in,
    // and they must find the object in place.
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                               QDBusConnection::ExportAllSlots));
    // Fails where a desktop's notification service already owns the name, hence the private
    // session bus that the suite provides.
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    Rig rig;
    QVERIFY(rig.awake());
    WindowFeatures* features = featuresOf(rig);
    if (!features->keepUpToDate->isChecked())
        features->keepUpToDate->trigger();
    features->notifyNew->trigger();
    QVERIFY(features->notifyNew->isChecked());
    // Fed before the countdown ends, so "alpha" belongs to the search's own result and must not be
    // announced. The first entry expected below is for "beta".
    feed(makeRecord("10.0.0.5", "alpha"));
    rig.finishCountdown();
    feed(makeRecord("10.0.0.6", "beta", "NS-8"));
    rig.tick();
    QTRY_COMPARE_WITH_TIMEOUT(
        service.shown, QStringList{QStringLiteral("New storage device: beta|NS-8 at 10.0.0.6")},
        kWaitMs);
    // Two further updates with the same devices. The count at the end shows that "beta" was not
    // announced a second time.
    rig.tick(2);
    features->notifyNew->trigger(); // off
    feed(makeRecord("10.0.0.7", "gamma"));
    rig.tick();
    // "gamma" did reach the table, so its missing notification is due to the choice being off and
    // not to the device being overlooked.
    QCOMPARE(rig.table()->rowCount(), 3);
    // A call would have come back through the bus by now: a round trip of our own shows it.
    QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    // The call waits for its reply, which gives any notification sent earlier on this connection
    // the time to arrive. Without it the count below could be taken too early and pass for the
    // wrong reason.
    QVERIFY(bus.call(ping).type() == QDBusMessage::ReplyMessage);
    QCoreApplication::processEvents();
    QCOMPARE(service.shown.size(), 1);
    // The service object lives on this function's stack, so name and path are given up before it
    // is destroyed.
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

// View > Columns adds the MAC and firmware columns, filled for every row (also the remembered
// one, with its remembered MAC); unchosen they are hidden, and the choice comes back at the
// next start. The window's own three columns stay first.
void tst_WindowFeatures::columnChooserAddsTheMacColumn() {
    const std::int64_t lastWeek = QDateTime::currentSecsSinceEpoch() - qint64{7} * 24 * 3600;
    rememberBefore({rememberedDevice("old-nas", "10.0.0.40", "02:00:00:00:00:40", lastWeek)});
    {
        // The block ends the first window before the second one reads the saved choice of columns.
        Rig rig;
        QVERIFY(rig.awake());
        WindowFeatures* features = featuresOf(rig);
        features->showRemembered->trigger();
        deviceinfo record = makeRecord("10.0.0.5", "alpha");
        std::strcpy(record.firmware, "4.2.1");
        feed(record);
        rig.finishCountdown();
        QCOMPARE(rig.table()->columnCount(), 3);
        ColumnChooser* chooser = features->columnChooser();
        QVERIFY(chooser->menu()->actions().contains(chooser->action(QStringLiteral("MAC"))));
        chooser->action(QStringLiteral("MAC"))->trigger();
        chooser->action(QStringLiteral("Firmware"))->trigger();
        const int mac = chooser->column(QStringLiteral("MAC"));
        const int firmware = chooser->column(QStringLiteral("Firmware"));
        // The window's own columns are 0 to 2, so the chosen ones follow as 3 and 4. Code that
        // addresses host, address and product by number is not affected by them.
        QCOMPARE(mac, 3);
        QCOMPARE(firmware, 4);
        QCOMPARE(rig.header(mac), QStringLiteral("MAC address"));
        QCOMPARE(rig.header(firmware), QStringLiteral("Firmware"));
        QCOMPARE(shownColumn(rig, 0), QStringList({"alpha", "old-nas-host"}));
        QCOMPARE(rig.cell(0, firmware), QStringLiteral("4.2.1"));
        // This device is not on the network, so its MAC can come only from the remembered file.
        QCOMPARE(rig.cell(1, mac), QStringLiteral("02:00:00:00:00:40"));
        // Rows made later get their cells too.
        rig.controller.refreshbutton->click();
        feed(record);
        rig.tick();
        // The row is looked up by name, because after a refresh the remembered rows are there
        // before the answers and the position of "alpha" is not given.
        const int alpha = static_cast<int>(shownColumn(rig, 0).indexOf(QStringLiteral("alpha")));
        QVERIFY(alpha >= 0);
        QCOMPARE(rig.cell(alpha, firmware), QStringLiteral("4.2.1"));
        chooser->action(QStringLiteral("Firmware"))->trigger();
        // Unticking hides the section and leaves the column in the model. The numbers of the other
        // columns therefore stay valid, which the next check on the MAC column relies on.
        QVERIFY(rig.controller.tableview->horizontalHeader()->isSectionHidden(firmware));
        QVERIFY(!rig.controller.tableview->horizontalHeader()->isSectionHidden(mac));
    }
    Rig again;
    QVERIFY(again.awake());
    ColumnChooser* chooser = featuresOf(again)->columnChooser();
    QVERIFY(chooser->action(QStringLiteral("MAC"))->isChecked());
    // Firmware was ticked and then unticked, so this checks that the last state is saved and not
    // merely that the column was once chosen.
    QVERIFY(!chooser->action(QStringLiteral("Firmware"))->isChecked());
    QCOMPARE(again.header(chooser->column(QStringLiteral("MAC"))), QStringLiteral("MAC address"));
}

void tst_WindowFeatures::openWithThePortOfItsLocation_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("opened"); // "" when not offered
    QTest::newRow("a port of its own") << 5000 << "http://10.0.0.6:5000";
    // 80 is the default port of http, so a separate entry would open the same page as Log In. 0
    // stands for a device that named no port.
    QTest::newRow("port 80: Log In's page") << 80 << "";
    QTest::newRow("no LOCATION port") << 0 << "";
}

// A device whose LOCATION names a port offers http:// with it, through the address check.
void tst_WindowFeatures::openWithThePortOfItsLocation() {
    QFETCH(int, port);
    QFETCH(QString, opened);
    Rig rig;
    QVERIFY(rig.awake());
    DeviceOrigin origin;
    // Equal to the claimed address, so no question comes up. The test would otherwise wait in it,
    // as nothing here answers one.
    origin.strSender = "10.0.0.6";
    origin.nLocationPort = port;
    feed(makeRecord("10.0.0.6", "beta"), origin);
    rig.finishCountdown();
    rig.select(0);
    DeviceActions* actions = featuresOf(rig)->actions();
    QCOMPARE(actions->openWebPort->isVisible(), !opened.isEmpty());
    // Triggered in all three rows, also where the action is hidden. There it must do nothing, so
    // that no URL with port 0 or a needless port 80 can come from it.
    actions->openWebPort->trigger();
    QCOMPARE(m_urls.urls, opened.isEmpty() ? QStringList() : QStringList{opened});
    if (!opened.isEmpty())
        QCOMPARE(actions->openWebPort->text(),
                 QStringLiteral("Open web page on port %1").arg(port));
}

// Passes the test class on to the shared runner. The moc include below has to stay: the two
// classes with Q_OBJECT are defined in this source file and not in a header, so their generated
// code is compiled in from here.
int main(int argc, char* argv[]) {
    return runWindowTest<tst_WindowFeatures>(argc, argv);
}

#include "tst_WindowFeatures.moc"
