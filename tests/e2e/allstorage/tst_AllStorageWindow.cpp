// tst_AllStorageWindow.cpp - the window with View > Also show other storage on, on the storage
// LAN (boxes-mixed.txt): the boxes of other makers come after the vendors' device, one row
// each, and Log In / My storage open the URLs built for each box, an IPv6 link-local one with
// its interface. The URLs go to a recording handler, never to a browser.
#include "AppDelegate.h"
#include "Controller.h"
#include "WindowDefinition.h"
#include "WindowFeatures.h"
#include "WindowSettings.h"
#include "WindowTestSupport.h"

#include <QAction>
#include <QMainWindow>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QtTest>

class tst_AllStorageWindow : public QObject {
    Q_OBJECT
public:
    static void initMain() { useOffscreenEnglishEnvironment(); }

private slots:
    void otherStorageListedAndOpened();

private:
    QStringList shownAddresses() const;
    int rowOf(const QString& address) const;

    Controller* m_controller = nullptr;
};

QStringList tst_AllStorageWindow::shownAddresses() const {
    QStringList addresses;
    const QAbstractItemModel* table = m_controller->array_controller;
    for (int row = 0; row < table->rowCount(); ++row)
        addresses << table->index(row, 1).data().toString();
    return addresses;
}

int tst_AllStorageWindow::rowOf(const QString& address) const {
    return static_cast<int>(shownAddresses().indexOf(address));
}

void tst_AllStorageWindow::otherStorageListedAndOpened() {
    UrlRecorder urls;
    urls.intercept();
    WindowSettings::setValue(WindowSettings::kShowOtherStorage, true);

    QMainWindow window;
    AppDelegate delegate;
    Controller controller;
    m_controller = &controller;
    launchWindow(window, controller, delegate);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* action = window.findChild<QAction*>(QStringLiteral("actionShowOtherStorage"));
    QVERIFY(action != nullptr);
    if (action == nullptr)
        return; // for the analyser: QVERIFY has returned already
    QVERIFY(action->isChecked()); // the remembered setting
    QCOMPARE(action->text(), QStringLiteral("Also show &other storage"));

    struct Box {
        QString address, name, logIn, myStorage;
    };
    const QList<Box> boxes = {
        {QStringLiteral("10.77.1.41"), QStringLiteral("Files 41"),
         QStringLiteral("http://10.77.1.41/"), QStringLiteral("smb://box2.local/")},
        {QStringLiteral("10.77.1.31"), QStringLiteral("WINHOST"),
         QStringLiteral("http://10.77.1.31/"), QStringLiteral("smb://10.77.1.31/")},
        {QStringLiteral("fe80::22%lan1"), QStringLiteral("Six"),
         QStringLiteral("http://[fe80::22%25lan1]/"), QString()},
        {QStringLiteral("10.77.1.51"), QStringLiteral("All Three"),
         QStringLiteral("http://10.77.1.51:5001/ui/"), QStringLiteral("smb://box5.local/")},
    };
    // The search beside the finder's ends with its countdown; the rows come then.
    QVERIFY(QTest::qWaitFor([&] { return rowOf(boxes.last().address) >= 0; }, 20000));
    QVERIFY(QTest::qWaitFor([&] { return controller.loginbutton->isEnabled(); }, 15000));
    const QStringList shown = shownAddresses();
    QCOMPARE(shown.count(QStringLiteral("10.77.1.10")), 1); // the vendor's device
    QVERIFY(!shown.contains(QStringLiteral("10.77.1.42"))); // the printer is no storage
    QCOMPARE(shown.size(), 1 + boxes.size());

    for (const Box& box : boxes) {
        const int row = rowOf(box.address);
        QVERIFY2(row >= 0, qPrintable(box.address));
        QCOMPARE(controller.array_controller->index(row, 0).data().toString(), box.name);
        urls.urls.clear();
        controller.tableview->selectRow(row);
        QTest::mouseClick(controller.loginbutton, Qt::LeftButton);
        QTest::mouseClick(controller.storagebutton, Qt::LeftButton);
        QStringList expected = {box.logIn};
        if (!box.myStorage.isEmpty())
            expected << box.myStorage;
        QCOMPARE(urls.urls, expected);
    }
    // The vendors' device opens as ever.
    urls.urls.clear();
    controller.tableview->selectRow(rowOf(QStringLiteral("10.77.1.10")));
    QTest::mouseClick(controller.loginbutton, Qt::LeftButton);
    QCOMPARE(urls.urls, QStringList({QStringLiteral("http://10.77.1.10")}));

    // Off: the other storage's rows go, and stay gone.
    action->setChecked(false);
    QCOMPARE(shownAddresses(), QStringList({QStringLiteral("10.77.1.10")}));
    QCOMPARE(WindowSettings::value(WindowSettings::kShowOtherStorage).toBool(), false);
    UrlRecorder::release();
}

int main(int argc, char* argv[]) {
    return runWindowTest<tst_AllStorageWindow>(argc, argv);
}

#include "tst_AllStorageWindow.moc"
