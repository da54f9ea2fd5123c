// tst_WindowE2E.cpp - the window as the program builds it, with the real registry, library and
// timer, on the sandbox LAN: the devices that devsim serves show up within the countdown, and
// Log In / My storage open the selected one.
#include "AppDelegate.h"
#include "Controller.h"
#include "WindowDefinition.h"
#include "WindowTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstdlib>

class tst_WindowE2E : public QObject {
    Q_OBJECT
public:
    static void initMain() { useOffscreenEnglishEnvironment(); }

private slots:
    void devicesAppearWithinTheCountdownAndOpen();

private:
    QSet<QString> shownAddresses() const;
    int rowOf(const QString& ip) const;

    Controller* m_controller = nullptr;
};

QSet<QString> tst_WindowE2E::shownAddresses() const {
    QSet<QString> ips;
    const QAbstractItemModel* table = m_controller->array_controller;
    for (int row = 0; row < table->rowCount(); ++row)
        ips << table->index(row, 1).data().toString();
    return ips;
}

int tst_WindowE2E::rowOf(const QString& ip) const {
    const QAbstractItemModel* table = m_controller->array_controller;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->index(row, 1).data().toString() == ip)
            return row;
    }
    return -1;
}

void tst_WindowE2E::devicesAppearWithinTheCountdownAndOpen() {
    UrlRecorder urls;
    urls.intercept();

    QMainWindow window;
    AppDelegate delegate;
    Controller controller;
    m_controller = &controller;
    launchWindow(window, controller, delegate);
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The whitelisted devices of both subnets, and not the fourth vendor. With
    // NASSCOUT_E2E_SECOND_SUBNET_ONLY_KINDS set, the device file also holds two devices on the
    // second subnet that the default route's side never reaches: one that only announces itself
    // and one that answers only the broadcast probe.
    QSet<QString> expected = {QStringLiteral("10.77.1.10"), QStringLiteral("10.77.1.11"),
                              QStringLiteral("10.77.2.20")};
    if (qEnvironmentVariableIsSet("NASSCOUT_E2E_SECOND_SUBNET_ONLY_KINDS"))
        expected << QStringLiteral("10.77.2.21") << QStringLiteral("10.77.2.22");
    for (int round = 0; round < 2; ++round) {
        // Within the countdown: the rows are there while the countdown text still shows the
        // seconds left (it is emptied on the first tick after the countdown).
        QVERIFY(QTest::qWaitFor([&] { return shownAddresses() == expected; }, 11500));
        QVERIFY2(!controller.countdownField->text().isEmpty(),
                 "the rows came only after the countdown had ended");
        QVERIFY(!controller.loginbutton->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return controller.loginbutton->isEnabled(); }, 15000));
        QCOMPARE(controller.countdownField->text(), QString());
        QCOMPARE(shownAddresses(), expected);

        const int office = rowOf(QStringLiteral("10.77.1.10"));
        QVERIFY(office >= 0);
        QCOMPARE(controller.array_controller->index(office, 0).data().toString(),
                 QStringLiteral("office-nas"));
        QCOMPARE(controller.array_controller->index(office, 2).data().toString(),
                 QStringLiteral("QS-420"));
        const int media = rowOf(QStringLiteral("10.77.1.11"));
        QCOMPARE(controller.array_controller->index(media, 2).data().toString(),
                 QStringLiteral("K2 Media"));

        urls.urls.clear();
        controller.tableview->selectRow(office);
        QTest::mouseClick(controller.loginbutton, Qt::LeftButton);
        QTest::mouseClick(controller.storagebutton, Qt::LeftButton);
        QCOMPARE(urls.urls, QStringList({QStringLiteral("http://10.77.1.10"),
                                         QStringLiteral("smb://10.77.1.10")}));

        // Refresh: the table is empty at once, and the devices come back in the new countdown.
        if (round == 0) {
            QTest::mouseClick(controller.refreshbutton, Qt::LeftButton);
            QCOMPARE(controller.array_controller->rowCount(), 0);
        }
    }
    UrlRecorder::release();
}

int main(int argc, char* argv[]) {
    return runWindowTest<tst_WindowE2E>(argc, argv);
}

#include "tst_WindowE2E.moc"
