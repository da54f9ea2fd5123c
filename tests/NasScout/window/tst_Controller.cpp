// tst_Controller.cpp - the window controller driven tick by tick on the offscreen platform, with
// the device registry fed directly and the desktop's URL handlers intercepted.
#include "AppDelegate.h"
#include "Controller.h"
#include "DeviceSearchInterface.h"
#include "FrontLog.h"
#include "FrontLogLines.h"
#include "NotificationCenter.h"
#include "ParseOperation.h"
#include "WindowDefinition.h"
#include "WindowRig.h"
#include "WindowTestSupport.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

// Drives the window controller through start-up, countdown, refresh, sorting, opening a device and
// closing, checking widgets, log lines, registry calls and opened URLs after each step. Each test
// builds its own Rig, calls awake() and then produces ticks by hand, so no result depends on real
// seconds. Devices enter through feed() and reach the table with a later tick. The device
// registry, the log sink, the URL handlers and the captions variable are shared by the whole
// process, so init() and cleanup() reset them around each test. Caption files and preferred
// languages must be set before awake(), which reads them.
class tst_Controller : public QObject {
    Q_OBJECT
public:
    // Called by main() before it builds QApplication, because Qt picks its platform plugin and
    // reads the locale environment while that object is constructed.
    static void initMain() { useOffscreenEnglishEnvironment(); }

private slots:
    // Qt Test finds the private slots by name: init() and cleanup() run around each test function,
    // and around each single row where a function has a matching _data slot.
    void init();
    void cleanup();

    void startUpDisablesButtonsInOrderAndProbesOnce();
    void startUpLanguage_data();
    void startUpLanguage();
    void countdownTicks_data();
    void countdownTicks();
    void tableRebuiltOnlyWhenTheCountChanges();
    void refreshEmptiesTableAtOnceAndRestarts();
    void openSelectedDevice_data();
    void openSelectedDevice();
    void headerClickSortsAndLogInFollowsTheShownRow();
    void shortCaptionFile_data();
    void shortCaptionFile();
    void closingTheWindowEndsWithStatusOne();

private:
    void useCaptionFile(const QByteArray& xml);
    static QList<QMessageBox*> alerts();

    FrontLogLines m_log;
    UrlRecorder m_urls;
    // Holds the caption file of the current test. It stays set until cleanup(), after the test's
    // Rig is gone, because the parse reads the file during awake(); resetting the pointer deletes
    // the directory.
    std::unique_ptr<QTemporaryDir> m_captionsDir;
};

// The registry is a singleton that outlives each Rig, so devices fed by an earlier test or data
// row would otherwise show up in the next table and change its row count.
void tst_Controller::init() {
    m_log.clear();
    m_urls.urls.clear();
    m_log.install();
    m_urls.intercept();
    CDeviceSearchInterface::GetInstance()->ClearDeviceList();
}

// Also runs after a failed check, when the test has returned early and its Rig is already
// destroyed. Alerts are top-level widgets that can outlast the test, and one left over would be
// counted by the next call of alerts().
void tst_Controller::cleanup() {
    for (QMessageBox* box : alerts())
        delete box;
    UrlRecorder::release();
    SetFrontLogSink({});
    // Without this the next Rig would still look for its captions in the directory that is about
    // to be deleted, instead of using the built-in :/captions files.
    qunsetenv("NASSCOUT_CAPTIONS_DIR");
    m_captionsDir.reset();
}

// Puts the XML in a fresh directory and points the controller there through the environment. The
// name XML_en.xml is the file chosen for an English first language, which is what the tests run
// with unless they set rig.controller.languages. Call it before rig.awake().
void tst_Controller::useCaptionFile(const QByteArray& xml) {
    m_captionsDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_captionsDir->isValid());
    QFile file(m_captionsDir->filePath(QStringLiteral("XML_en.xml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(xml), xml.size());
    // Closing flushes the buffered bytes, so the parse that starts in awake() finds the complete
    // file.
    file.close();
    qputenv("NASSCOUT_CAPTIONS_DIR", m_captionsDir->path().toLocal8Bit());
}

// Finds the message boxes by type among all top-level widgets, since the controller hands out no
// pointer to its alert. The result is a separate list, so cleanup() can delete the boxes while
// walking through it.
QList<QMessageBox*> tst_Controller::alerts() {
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            boxes << box;
    }
    return boxes;
}

// Checks the state right after start-up, before any tick: the order in which buttons go grey, the
// registry calls with their arguments, the timer settings and the log.
void tst_Controller::startUpDisablesButtonsInOrderAndProbesOnce() {
    Rig rig;
    EnabledChangeRecorder recorder;
    // The recorder has to be in place before awake(), which is where the buttons are disabled. Qt
    // sends EnabledChange only on a real change, so the exact list below also proves that each
    // button starts enabled and is not switched on again.
    for (QPushButton* button :
         {rig.controller.loginbutton, rig.controller.refreshbutton, rig.controller.storagebutton})
        button->installEventFilter(&recorder);

    QVERIFY(rig.awake());

    QCOMPARE(recorder.changes,
             QStringList({QStringLiteral("loginbutton=0"), QStringLiteral("refreshbutton=0"),
                          QStringLiteral("storagebutton=0")}));
    // The library is started once, with no callback, logging off, no log path and the
    // per-interface search on; then the default probe goes out once.
    QCOMPARE(rig.controller.calls, QStringList({QStringLiteral("init"), QStringLiteral("probe")}));
    // QCOMPARE needs both sides to have the same type, hence the size_t for the size of a
    // std::vector.
    QCOMPARE(rig.controller.inits.size(), size_t{1});
    const InitArguments& args = rig.controller.inits.front();
    QVERIFY(args.callback == nullptr);
    QCOMPARE(args.log, false);
    QVERIFY(args.logPath == nullptr);
    QCOMPARE(args.multiIP, true);
    QCOMPARE(rig.controller.counter, 0);
    QCOMPARE(rig.controller.count, 0);
    // awake() saved these three values before it stopped the timer; asking the timer now would
    // report it inactive. A repeating 1000 ms timer means one tick stands for one second.
    QVERIFY(rig.timerWasActive);
    QCOMPARE(rig.timerInterval, 1000);
    QVERIFY(!rig.timerSingleShot);
    QCOMPARE(rig.window.windowTitle(), QStringLiteral("NAS Scout"));
    QCOMPARE(rig.header(0), QStringLiteral("Host Name"));
    QCOMPARE(rig.table()->columnCount(), 3);

    // The log lines of the start-up, in their order.
    const QStringList expectedPrefixes = {QStringLiteral("application awakeFromNib........"),
                                          QStringLiteral("current="),
                                          QStringLiteral("fileToOpen = ")};
    // The caption parse logs its own lines from its thread meanwhile.
    QStringList log = m_log.lines();
    log.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("KEY1=")); });
    QCOMPARE(log.size(), expectedPrefixes.size());
    // Only the beginnings are compared, because the rest of a line can vary; the two lines with a
    // known value or ending are checked further below.
    for (int i = 0; i < expectedPrefixes.size(); ++i)
        QVERIFY2(log[i].startsWith(expectedPrefixes[i]), qPrintable(log[i]));
    QCOMPARE(log[1], QStringLiteral("current=en-US"));
    QVERIFY(log[2].endsWith(QStringLiteral("XML_en.xml")));
}

// Each row gives a language list, the log line expected for it and the caption file chosen. Only
// the first entry decides: with fr-FR before zh-CN the English file is taken, although a Chinese
// one exists. An empty list is logged as (null) and also falls back to English.
void tst_Controller::startUpLanguage_data() {
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("file");

    QTest::newRow("empty list") << QStringList() << QStringLiteral("current=(null)")
                                << QStringLiteral(":/captions/XML_en.xml");
    QTest::newRow("zh-CN") << QStringList({QStringLiteral("zh-CN"), QStringLiteral("zh")})
                           << QStringLiteral("current=zh-Hans")
                           << QStringLiteral(":/captions/XML_ch.xml");
    QTest::newRow("zh-TW") << QStringList({QStringLiteral("zh-TW")})
                           << QStringLiteral("current=zh-Hant")
                           << QStringLiteral(":/captions/XML_tl.xml");
    QTest::newRow("French first, Chinese second")
        << QStringList({QStringLiteral("fr-FR"), QStringLiteral("zh-CN")})
        << QStringLiteral("current=fr-FR") << QStringLiteral(":/captions/XML_en.xml");
}

// The language list reaches the log and the file choice as the user's first preference.
void tst_Controller::startUpLanguage() {
    QFETCH(QStringList, languages);
    QFETCH(QString, current);
    QFETCH(QString, file);

    Rig rig;
    // Must precede awake(), which asks for the languages. Because the field is an optional, an
    // empty list counts as given and does not fall back to the user's own languages.
    rig.controller.languages = languages;
    QVERIFY(rig.awake());

    const QStringList log = m_log.lines();
    // Comparing the whole filtered list, not just its first entry, also fails if the line is
    // logged twice.
    QCOMPARE(log.filter(QRegularExpression(QStringLiteral("^current="))), QStringList({current}));
    QCOMPARE(log.filter(QRegularExpression(QStringLiteral("^fileToOpen = "))),
             QStringList({QStringLiteral("fileToOpen = ") + file}));
}

// The rows vary the text in front of the number. Both custom files have five entries, which keeps
// them clear of the alert that shortCaptionFile expects for four.
void tst_Controller::countdownTicks_data() {
    QTest::addColumn<QByteArray>("captions");
    QTest::addColumn<QString>("prefix"); // null: the number stands alone

    QTest::newRow("shipped English captions") << QByteArray() << QStringLiteral("Seconds left:");
    QTest::newRow("no Search Time entry")
        << captionFile({{"Log In", "Log In", "DejaVu Sans", "12"},
                        {"Refresh", "Refresh", "DejaVu Sans", "12"},
                        {"My storage", "My storage", "DejaVu Sans", "12"},
                        {"Device List", "Devices", "DejaVu Sans", "12"},
                        {"List1", "Host", "DejaVu Sans", "12"}})
        << QString();
    // The caption contains %1 and %d, so it would be damaged if it were used as a format string.
    // The first tick has to show "100% %1 %d 10" with every sign intact.
    QTest::newRow("Search Time text with a format sign")
        << captionFile({{"Search Time", "100% %1 %d", "DejaVu Sans", "12"},
                        {"Log In", "Log In", "DejaVu Sans", "12"},
                        {"Refresh", "Refresh", "DejaVu Sans", "12"},
                        {"My storage", "My storage", "DejaVu Sans", "12"},
                        {"Device List", "Devices", "DejaVu Sans", "12"}})
        << QStringLiteral("100% %1 %d");
}

// Follows the countdown through all its ticks and two more. Ticks 1 to 11 show 10 down to 0 with
// the buttons disabled; from tick 12 the field is empty and the buttons are enabled.
void tst_Controller::countdownTicks() {
    QFETCH(QByteArray, captions);
    QFETCH(QString, prefix);
    // An empty array stands for the shipped captions: no directory is set up and the built-in file
    // is used.
    if (!captions.isEmpty())
        useCaptionFile(captions);

    Rig rig;
    QVERIFY(rig.awake());
    const QString before = rig.controller.countdownField->text();

    for (int tick = 1; tick <= 11; ++tick) {
        rig.tick();
        // The first tick already shows 10 and the eleventh shows 0, so 11 is never displayed.
        const QString seconds = QString::number(11 - tick);
        // A null prefix means there is no caption at all, and then the separating space must be
        // missing too.
        QCOMPARE(rig.controller.countdownField->text(),
                 prefix.isNull() ? seconds : prefix + QLatin1Char(' ') + seconds);
        QCOMPARE(rig.controller.counter, tick);
        QVERIFY(!rig.controller.loginbutton->isEnabled());
        QVERIFY(!rig.controller.refreshbutton->isEnabled());
        QVERIFY(!rig.controller.storagebutton->isEnabled());
    }
    QVERIFY(before != rig.controller.countdownField->text());

    // The twelfth tick and every one after it: idle.
    for (int tick = 12; tick <= 13; ++tick) {
        rig.tick();
        QCOMPARE(rig.controller.countdownField->text(), QString());
        // The counter stops at 11 and does not run on, so every later tick takes the same idle
        // path.
        QCOMPARE(rig.controller.counter, 11);
        QVERIFY(rig.controller.loginbutton->isEnabled());
        QVERIFY(rig.controller.refreshbutton->isEnabled());
        QVERIFY(rig.controller.storagebutton->isEnabled());
    }
    // Thirteen ticks ran but only eleven logged a size: the idle ones do not log the device list.
    QCOMPARE(m_log.lines().count(QStringLiteral("vListDevice.size() = 0")), 11);
}

// The table follows the number of devices, not their content. The test changes a record without
// changing the count, then adds a device, and finally feeds one after the countdown has ended.
void tst_Controller::tableRebuiltOnlyWhenTheCountChanges() {
    Rig rig;
    QVERIFY(rig.awake());

    rig.tick();
    QCOMPARE(rig.table()->rowCount(), 0);

    feed(makeRecord("10.0.0.5", "alpha", "NS-2"));
    rig.tick();
    QCOMPARE(rig.table()->rowCount(), 1);
    QCOMPARE(rig.cell(0, 0), QStringLiteral("alpha"));
    QCOMPARE(rig.cell(0, 1), QStringLiteral("10.0.0.5"));
    QCOMPARE(rig.cell(0, 2), QStringLiteral("NS-2"));
    QCOMPARE(rig.controller.count, 1);

    // Same address, new host name: the registry overwrites the entry, the count stays 1.
    feed(makeRecord("10.0.0.5", "renamed", "NS-2"));
    rig.tick();
    QCOMPARE(rig.table()->rowCount(), 1);
    // The registry already holds "renamed", but the count is still 1, so the old row stays. The
    // new name appears only with the rebuild that the second device causes.
    QCOMPARE(rig.cell(0, 0), QStringLiteral("alpha"));

    // A second device changes the count: the rows are rebuilt in the registry's order.
    feed(makeRecord("10.0.0.9", "beta", "TS-1", "kolda"));
    rig.tick();
    QCOMPARE(rig.table()->rowCount(), 2);
    QCOMPARE(rig.cell(0, 0), QStringLiteral("renamed"));
    QCOMPARE(rig.cell(1, 0), QStringLiteral("beta"));
    QCOMPARE(rig.cell(1, 1), QStringLiteral("10.0.0.9"));
    QCOMPARE(rig.controller.device.size(), 2);
    QVERIFY(m_log.lines().contains(QStringLiteral("vListDevice.size() = 2")));

    // After the countdown the table no longer follows the registry.
    rig.tick(9);
    // Four single ticks and these nine make thirteen, which is past the eleven counting ticks, so
    // the device fed next arrives during the idle phase.
    QCOMPARE(rig.controller.counter, 11);
    feed(makeRecord("10.0.0.12", "late"));
    rig.tick(2);
    QCOMPARE(rig.table()->rowCount(), 2);
}

// Runs a full countdown with one device, clicks Refresh and checks that everything is back at its
// start-up state before the next tick.
void tst_Controller::refreshEmptiesTableAtOnceAndRestarts() {
    Rig rig;
    QVERIFY(rig.awake());
    feed(makeRecord("10.0.0.5", "alpha"));
    rig.finishCountdown();
    QCOMPARE(rig.table()->rowCount(), 1);
    // A precondition for the click: a disabled button ignores mouse events, and the checks below
    // would then fail for the wrong reason.
    QVERIFY(rig.controller.refreshbutton->isEnabled());

    // The click is delivered synchronously, so the handler has finished when this call returns and
    // the results can be checked without waiting.
    QTest::mouseClick(rig.controller.refreshbutton, Qt::LeftButton);

    QCOMPARE(rig.table()->rowCount(), 0);
    QVERIFY(rig.controller.device.isEmpty());
    std::vector<deviceinfo> registry;
    CDeviceSearchInterface::GetInstance()->GetDeviceList(registry);
    QVERIFY(registry.empty());
    // The rows go first, then the registry is cleared and probed again.
    QCOMPARE(rig.controller.calls, QStringList({QStringLiteral("init"), QStringLiteral("probe"),
                                                QStringLiteral("clear"), QStringLiteral("probe")}));
    // The recorder starts this value at -1, so 0 proves both that the registry was cleared and
    // that the table was empty at that moment.
    QCOMPARE(rig.controller.rowsAtClear, 0);
    QCOMPARE(rig.controller.counter, 0);
    QCOMPARE(rig.controller.count, 0);
    QVERIFY(!rig.controller.loginbutton->isEnabled());
    QVERIFY(!rig.controller.refreshbutton->isEnabled());
    QVERIFY(!rig.controller.storagebutton->isEnabled());

    // The same device answers the new probe: it is back with the next tick, which shows 10.
    feed(makeRecord("10.0.0.5", "alpha"));
    rig.tick();
    QCOMPARE(rig.controller.countdownField->text(), QStringLiteral("Seconds left: 10"));
    QCOMPARE(rig.table()->rowCount(), 1);
}

// Covers both buttons with one, no and two selected rows, then with addresses that must not be
// opened. An empty "opened" list means that no URL may reach the desktop. Log In uses http and My
// storage uses smb.
void tst_Controller::openSelectedDevice_data() {
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("button");    // "login" or "storage"
    QTest::addColumn<QString>("selection"); // "one", "none" or "two"
    QTest::addColumn<QStringList>("opened");

    const QString login = QStringLiteral("login");
    const QString storage = QStringLiteral("storage");
    const QString one = QStringLiteral("one");
    QTest::newRow("Log In, one row")
        << "192.168.1.20" << login << one << QStringList{"http://192.168.1.20"};
    QTest::newRow("My storage, one row")
        << "192.168.1.20" << storage << one << QStringList{"smb://192.168.1.20"};
    QTest::newRow("Log In, no row") << "192.168.1.20" << login << "none" << QStringList{};
    QTest::newRow("My storage, no row") << "192.168.1.20" << storage << "none" << QStringList{};
    QTest::newRow("Log In, two rows") << "192.168.1.20" << login << "two" << QStringList{};
    QTest::newRow("My storage, two rows") << "192.168.1.20" << storage << "two" << QStringList{};
    // Address texts from the network that are not canonical dotted IPv4.
    const char* hostile[] = {"010.0.0.5",     "10.5",  "1.2.3.4.5", "10.0.0.5@evil",
                             "10.0.0.5/x",    "",      "10.0.0.5 ", "256.1.1.1",
                             "10.0.0.5:8080", "[::1]", "0x0a.0.0.5"};
    for (const char* ip : hostile) {
        QTest::addRow("Log In, IP \"%s\"", ip) << ip << login << one << QStringList{};
        QTest::addRow("My storage, IP \"%s\"", ip) << ip << storage << one << QStringList{};
    }
}

// Lists the device under test first and a second one after it, sets up the selection and clicks
// one button. The recorded URLs must match exactly, so an additional one fails as well.
void tst_Controller::openSelectedDevice() {
    QFETCH(QString, ip);
    QFETCH(QString, button);
    QFETCH(QString, selection);
    QFETCH(QStringList, opened);

    Rig rig;
    QVERIFY(rig.awake());
    feed(makeRecord(ip.toLatin1().constData(), "target"));
    // The second row is needed for the "two" case; its address is valid, so it would show up among
    // the URLs if the wrong row were opened.
    feed(makeRecord("10.9.9.9", "other"));
    rig.finishCountdown();
    QCOMPARE(rig.table()->rowCount(), 2);

    QTableView* view = rig.controller.tableview;
    // The countdown leaves the first row selected; "none" is a table the user cleared.
    view->clearSelection();
    // clearSelection() leaves the current index where it was. Resetting that as well makes sure
    // the "none" case has neither a selected nor a current row.
    view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    if (selection == QLatin1String("one")) {
        view->selectRow(0);
    } else if (selection == QLatin1String("two")) {
        // Selecting through the model works whatever selection mode the view has. The range runs
        // from the first cell of row 0 to the last column of row 1.
        view->selectionModel()->select(
            QItemSelection(rig.table()->index(0, 0), rig.table()->index(1, 2)),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(view->selectionModel()->selectedRows().size(), 2);
    }
    QCOMPARE(rig.cell(0, 0), QStringLiteral("target"));

    QPushButton* target = button == QLatin1String("login") ? rig.controller.loginbutton
                                                           : rig.controller.storagebutton;
    QTest::mouseClick(target, Qt::LeftButton);
    QCOMPARE(m_urls.urls, opened);
}

// Sorting changes only the shown order. After it, shown row 0 is the registry's second record, and
// Log In has to open that record's address, not the one the registry lists first.
void tst_Controller::headerClickSortsAndLogInFollowsTheShownRow() {
    Rig rig;
    QVERIFY(rig.awake());
    rig.window.show();
    // The header needs its final layout before a click position can be computed from its section
    // sizes.
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    feed(makeRecord("10.0.0.1", "zeta"));
    feed(makeRecord("10.0.0.2", "alpha"));
    rig.finishCountdown();
    QCOMPARE(rig.cell(0, 0), QStringLiteral("zeta")); // the registry's order until a click

    QHeaderView* header = rig.controller.tableview->horizontalHeader();
    // The middle of the first section keeps the click away from the section edges, where a press
    // would start resizing instead of sorting.
    const QPoint section0(header->sectionViewportPosition(0) + header->sectionSize(0) / 2,
                          header->height() / 2);
    // A header is a scroll area, so its mouse events go to the viewport and not to the header
    // widget itself.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, section0);

    QCOMPARE(rig.cell(0, 0), QStringLiteral("alpha"));
    QCOMPARE(rig.cell(1, 0), QStringLiteral("zeta"));
    QCOMPARE(m_log.lines().count(QStringLiteral("count=11111")), 1);

    // The shown first row is the second record of the registry.
    rig.controller.tableview->selectRow(0);
    QTest::mouseClick(rig.controller.loginbutton, Qt::LeftButton);
    QCOMPARE(m_urls.urls, QStringList{QStringLiteral("http://10.0.0.2")});
}

// Four entries raise the alert, five do not. The fifth, List2, also replaces the second header,
// which otherwise keeps "IP Address" from the window definition. The sizes "0" and "not a number"
// lead to the default font size.
void tst_Controller::shortCaptionFile_data() {
    QTest::addColumn<QByteArray>("captions");
    QTest::addColumn<int>("alertCount");
    QTest::addColumn<QString>("secondHeader");

    const std::vector<Caption> four = {{"Log In", "Sign in", "DejaVu Serif", "15"},
                                       {"List1", "Name", "DejaVu Sans Mono", "0"},
                                       {"Device List", "Found", "DejaVu Serif", "not a number"},
                                       {"List4", "Fourth", "DejaVu Sans", "12"}};
    std::vector<Caption> five = four;
    five.push_back({"List2", "Address", "DejaVu Sans", "11"});
    QTest::newRow("four entries: alert") << captionFile(four) << 1 << QStringLiteral("IP Address");
    QTest::newRow("five entries: no alert") << captionFile(five) << 0 << QStringLiteral("Address");
}

// Applies an incomplete caption file to a table with an additional column, and checks that
// captions in the file are used, missing ones leave the old text, and columns beyond the third get
// neither title nor font.
void tst_Controller::shortCaptionFile() {
    QFETCH(QByteArray, captions);
    QFETCH(int, alertCount);
    QFETCH(QString, secondHeader);
    useCaptionFile(captions);

    Rig rig;
    // A table with a fourth column, and a row whose cells can all be edited.
    auto* rows = static_cast<QStandardItemModel*>(rig.table()->sourceModel());
    rows->setColumnCount(4);
    rows->setHeaderData(3, Qt::Horizontal, QStringLiteral("Extra"));
    QList<QStandardItem*> cells;
    for (int column = 0; column < 4; ++column) {
        auto* cell = new QStandardItem(QStringLiteral("cell %1").arg(column));
        // Set explicitly so that the read-only check at the end can only pass if start-up changed
        // the flag.
        cell->setEditable(true);
        cells << cell;
    }
    rows->appendRow(cells);
    QVERIFY(rig.awake());

    // awake() has returned while the box is still open, so the alert does not hold up start-up
    // until someone answers it.
    const QList<QMessageBox*> boxes = alerts();
    QCOMPARE(boxes.size(), alertCount);
    if (alertCount == 1) {
        QMessageBox* box = boxes.first();
        QCOMPARE(box->text(), QStringLiteral("aaa"));
        QCOMPARE(box->informativeText(), QStringLiteral("bbb"));
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->buttons().first()->text(), QStringLiteral("OK"));
        QVERIFY(box->isVisible());
    }

    // What exists is applied; the rest keeps the window definition's captions.
    QCOMPARE(rig.controller.loginbutton->text(), QStringLiteral("Sign in"));
    QCOMPARE(rig.controller.loginbutton->font().family(), QStringLiteral("DejaVu Serif"));
    QCOMPARE(rig.controller.loginbutton->font().pointSizeF(), 15.0);
    QCOMPARE(rig.controller.refreshbutton->text(), QStringLiteral("Refresh"));
    QCOMPARE(rig.controller.storagebutton->text(), QStringLiteral("My storage"));
    QCOMPARE(rig.controller.deviceListField->text(), QStringLiteral("Found"));
    QCOMPARE(rig.controller.deviceListField->font().family(), QStringLiteral("DejaVu Serif"));
    // A size that is 0 or no number gives the default size.
    QCOMPARE(rig.controller.deviceListField->font().pointSizeF(),
             QApplication::font().pointSizeF());
    QCOMPARE(rig.header(0), QStringLiteral("Name"));
    QCOMPARE(rig.table()->headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>().family(),
             QStringLiteral("DejaVu Sans Mono"));
    QCOMPARE(rig.header(1), secondHeader);
    QCOMPARE(rig.header(2), QStringLiteral("Device Type"));
    // Every column is made read-only; the fourth only that, even though the file has a
    // "List4": its header keeps its title and gets no font.
    for (int column = 0; column < 4; ++column)
        QVERIFY2(!rows->item(0, column)->isEditable(), qPrintable(QString::number(column)));
    QCOMPARE(rig.header(3), QStringLiteral("Extra"));
    QVERIFY(!rig.table()->headerData(3, Qt::Horizontal, Qt::FontRole).isValid());

    // The countdown has no "Search Time" entry: the number alone.
    rig.tick();
    // One tick has passed, so the number is 10, without a prefix or a leading space.
    QCOMPARE(rig.controller.countdownField->text(), QStringLiteral("10"));
}

// Closing the window ends the whole process, so it cannot be tried in this one. The test starts
// its own executable again with an option that main() recognises and looks at the exit code.
void tst_Controller::closingTheWindowEndsWithStatusOne() {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--close-window-child")});
    QVERIFY(child.waitForStarted(kWaitMs));
    QVERIFY(child.waitForFinished(30000));
    // Has to come first, since an exit code means something only if the process did not crash.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 1);
}

// The child of closingTheWindowEndsWithStatusOne: the real start-up, then the window is closed
// from the event loop. Returning from here would mean the close did not end the process.
static int runCloseWindowChild() {
    // Calls the two awakeFromNib() functions directly instead of rig.awake(), which would stop the
    // poll timer; here it keeps running as it does in the program.
    Rig rig;
    rig.delegate.awakeFromNib();
    rig.controller.awakeFromNib();
    feed(makeRecord("10.0.0.5", "alpha"));
    rig.window.show();
    // With a delay of 0 the close runs as soon as exec() is processing events, so it meets a
    // running event loop.
    QTimer::singleShot(0, &rig.window, [&rig] { rig.window.close(); });
    QApplication::exec();
    // The parent expects 1, so reaching this line makes its exit code check fail.
    return 0;
}

// Written out instead of QTEST_MAIN because it must branch into the child mode and end the process
// in its own way.
int main(int argc, char* argv[]) {
    TestConfigHome home;
    tst_Controller::initMain();
    QApplication app(argc, argv);
    // Checked before QTest::qExec, which would reject the option as unknown. The child needs the
    // QApplication too, so the branch comes after it.
    if (argc > 1 && std::strcmp(argv[1], "--close-window-child") == 0)
        return runCloseWindowChild();
    tst_Controller test;
    QTEST_SET_MAIN_SOURCE_PATH
    const int status = QTest::qExec(&test, argc, argv);
    // The discovery library's receive threads are still running: end without the static
    // destructors, as the program does.
    home.remove();
    // _Exit runs no destructors and flushes no streams. That is why the directory is removed by
    // hand above and the buffered test output is written out here; without it the last results
    // could be lost.
    std::fflush(nullptr);
    std::_Exit(status);
}

#include "tst_Controller.moc"
