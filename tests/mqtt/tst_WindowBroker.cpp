// tst_WindowBroker.cpp - the real window at site 1 of tests/net/sites, driven like a user: it
// finds site 1's devices itself; "Also show devices from broker" is set through its dialog, and
// site 2's devices, which only the broker knows, join the table with their site; site 1's own,
// which its finder publishes too, stay single rows found here. Log In and My storage open a
// remote device once the user has said yes to the question that names its site. When site 2's
// finder is gone, its devices are marked offline.
//
// mqtt_e2e.py (case window) starts the broker and both sites' finders, runs this, and kills site
// 2's finder once this has written the file $NASSCOUT_WINDOW_READY. The broker's URL comes in
// $NASSCOUT_TEST_BROKER_URL, the expected addresses in $NASSCOUT_TEST_LOCAL_IPS and
// $NASSCOUT_TEST_REMOTE_IPS (blank-separated), the remote site's name in
// $NASSCOUT_TEST_REMOTE_SITE.
#include "AppDelegate.h"
#include "Controller.h"
#include "RemoteList.h"
#include "WindowDefinition.h"
#include "WindowFeatures.h"
#include "WindowTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstdlib>

class tst_WindowBroker : public QObject {
    Q_OBJECT
public:
    static void initMain() { useOffscreenEnglishEnvironment(); }

private slots:
    void remoteDevicesJoinTheTableWithTheirSite();

private:
    // ip -> site cell, of every row; a second row for one address shows as "twice".
    QMap<QString, QString> shownSites() const;
    int rowOf(const QString& ip) const;

    Controller* m_controller = nullptr;
};

QMap<QString, QString> tst_WindowBroker::shownSites() const {
    QMap<QString, QString> sites;
    const QAbstractItemModel* table = m_controller->array_controller;
    const int siteColumn = table->columnCount() - 1;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString ip = table->index(row, 1).data().toString();
        sites[ip] = sites.contains(ip) ? QStringLiteral("twice")
                                       : table->index(row, siteColumn).data().toString();
    }
    return sites;
}

int tst_WindowBroker::rowOf(const QString& ip) const {
    const QAbstractItemModel* table = m_controller->array_controller;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->index(row, 1).data().toString() == ip)
            return row;
    }
    return -1;
}

void tst_WindowBroker::remoteDevicesJoinTheTableWithTheirSite() {
    const QString url = qEnvironmentVariable("NASSCOUT_TEST_BROKER_URL");
    const QString site = qEnvironmentVariable("NASSCOUT_TEST_REMOTE_SITE");
    const QStringList localIps =
        qEnvironmentVariable("NASSCOUT_TEST_LOCAL_IPS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList remoteIps = qEnvironmentVariable("NASSCOUT_TEST_REMOTE_IPS")
                                      .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QVERIFY2(!url.isEmpty() && !site.isEmpty() && !localIps.isEmpty() && !remoteIps.isEmpty(),
             "run through mqtt_e2e.py window");

    UrlRecorder urls;
    urls.intercept();
    QMainWindow window;
    AppDelegate delegate;
    Controller controller;
    m_controller = &controller;
    launchWindow(window, controller, delegate);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* features = controller.findChild<WindowFeatures*>(QStringLiteral("windowFeatures"));
    QVERIFY(features != nullptr);
    QCOMPARE(controller.array_controller->columnCount(), 3); // no Site column yet

    // The setting, through its menu entry and dialog, as a user sets it.
    bool filled = false;
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->objectName() != QStringLiteral("brokerDialog"))
            return;
        dialog->findChild<QCheckBox*>(QStringLiteral("brokerEnabled"))->setChecked(true);
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("brokerUrl")), url);
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("brokerPrefix")),
                         QStringLiteral("nasscout"));
        filled = true;
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    features->brokerSetting->trigger();
    QVERIFY2(filled, "the broker dialog did not open");
    QVERIFY(features->remoteList()->isActive());
    QCOMPARE(controller.array_controller->columnCount(), 4);
    QCOMPARE(controller.array_controller->headerData(3, Qt::Horizontal).toString(),
             QStringLiteral("Site"));

    QMap<QString, QString> expected;
    for (const QString& ip : localIps)
        expected[ip] = QString(); // found here: no site, one row although published too
    for (const QString& ip : remoteIps)
        expected[ip] = site;
    QVERIFY2(QTest::qWaitFor([&] { return shownSites() == expected; }, 30000),
             qPrintable(QStringLiteral("shown: ") +
                        QStringList(shownSites().keys()).join(QLatin1Char(' '))));

    // A remote device is on none of this site's subnets: the window asks first, naming the
    // site, and opens it when the user says so; a cancel opens nothing.
    QVERIFY(QTest::qWaitFor([&] { return controller.loginbutton->isEnabled(); }, 15000));
    const int remote = rowOf(remoteIps.first());
    QVERIFY(remote >= 0);
    controller.tableview->selectRow(remote);
    QStringList questions;
    const auto answerWith = [&](const QString& answer) {
        QTimer::singleShot(0, this, [&questions, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box->objectName() != QStringLiteral("confirmOpen"))
                return;
            questions << box->text();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text().remove(QLatin1Char('&')).startsWith(answer))
                    button->click();
            }
        });
    };
    answerWith(QStringLiteral("Cancel"));
    QTest::mouseClick(controller.loginbutton, Qt::LeftButton);
    QCOMPARE(urls.urls, QStringList());
    answerWith(QStringLiteral("Open"));
    QTest::mouseClick(controller.loginbutton, Qt::LeftButton);
    answerWith(QStringLiteral("Open"));
    QTest::mouseClick(controller.storagebutton, Qt::LeftButton);
    QCOMPARE(urls.urls, QStringList({QStringLiteral("http://") + remoteIps.first(),
                                     QStringLiteral("smb://") + remoteIps.first()}));
    QCOMPARE(questions.size(), 3);
    for (const QString& question : questions)
        QVERIFY2(question.contains(site) && question.contains(remoteIps.first()),
                 qPrintable(question));

    // A sync with nothing changed keeps the published rows as they are: the same cells, and
    // the selection on the same device.
    auto* source = qobject_cast<QStandardItemModel*>(controller.array_controller->sourceModel());
    QVERIFY(source != nullptr);
    const auto itemOf = [&](const QString& ip) {
        return source->itemFromIndex(controller.array_controller->mapToSource(
            controller.array_controller->index(rowOf(ip), 0)));
    };
    const QStandardItem* before = itemOf(remoteIps.first());
    features->remoteList()->syncRows();
    QCOMPARE(itemOf(remoteIps.first()), before);
    QVERIFY(controller.tableview->selectionModel()->isRowSelected(rowOf(remoteIps.first()),
                                                                  QModelIndex()));

    // Site 2's finder goes: its devices stay, marked offline.
    QFile ready(qEnvironmentVariable("NASSCOUT_WINDOW_READY"));
    QVERIFY(ready.open(QIODevice::WriteOnly));
    ready.close();
    for (const QString& ip : remoteIps)
        expected[ip] = site + QStringLiteral(" (offline)");
    QVERIFY2(QTest::qWaitFor([&] { return shownSites() == expected; }, 45000),
             "the remote site is not marked offline");
    UrlRecorder::release();
}

int main(int argc, char* argv[]) {
    return runWindowTest<tst_WindowBroker>(argc, argv);
}

#include "tst_WindowBroker.moc"
