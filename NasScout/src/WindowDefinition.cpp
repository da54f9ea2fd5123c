// WindowDefinition.cpp - the loader of the window definition.
#include "WindowDefinition.h"

#include "AppDelegate.h"
#include "Controller.h"
#include "DeviceFilter.h"
#include "DeviceRows.h"
#include "WindowFeatures.h"
#include "ui_MainWindow.h"

#include <QHeaderView>
#include <QMainWindow>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>

void loadWindowDefinition(QMainWindow& window, Controller& controller, AppDelegate& delegate) {
    Ui::MainWindow ui;
    ui.setupUi(&window);

    // The columns and their first titles come from the table's definition.
    const QStringList keys = ui.tableview->property("columnKeys").toStringList();
    const QStringList titles = ui.tableview->property("columnTitles").toStringList();
    auto* model = new QStandardItemModel(0, static_cast<int>(keys.size()), &window);
    model->setHorizontalHeaderLabels(titles);
    auto* proxy = new DeviceFilter(&window);
    proxy->setSourceModel(model);
    proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    // Cells sort by their key: addresses as numbers, other texts case-folded.
    proxy->setSortRole(DeviceRows::kSortRole);
    ui.tableview->setModel(proxy);
    // Rows start in the registry's order; a click on a header sorts them.
    ui.tableview->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    proxy->sort(-1);

    controller.device.clear();
    controller.array_controller = proxy;
    controller.tableview = ui.tableview;
    controller.loginbutton = ui.loginbutton;
    controller.refreshbutton = ui.refreshbutton;
    controller.storagebutton = ui.storagebutton;
    controller.countdownField = ui.countdownField;
    controller.deviceListField = ui.deviceListField;
    controller.m_window = &window;
    controller.m_list->attach(model, keys);

    // The added parts; the sort they restore is in place before the sort handler listens.
    new WindowFeatures(window, controller, ui.statusbar, ui.tableSplitter);

    Controller* c = &controller;
    QObject::connect(ui.loginbutton, &QPushButton::clicked, c, [c] { c->onLogin(); });
    QObject::connect(ui.refreshbutton, &QPushButton::clicked, c, [c] { c->onRefreash(); });
    QObject::connect(ui.storagebutton, &QPushButton::clicked, c, [c] { c->onGotoStorage(); });
    QObject::connect(ui.tableview, &QTableView::doubleClicked, c,
                     &Controller::onTableviewDoubleClicked);
    QObject::connect(ui.tableview->horizontalHeader(), &QHeaderView::sortIndicatorChanged, c,
                     [c] { c->tableViewSortDescriptorsDidChange(); });
    window.installEventFilter(c);

    delegate.window = &window;
}

void launchWindow(QMainWindow& window, Controller& controller, AppDelegate& delegate) {
    loadWindowDefinition(window, controller, delegate);
    delegate.awakeFromNib();
    controller.awakeFromNib();
    window.show();
}
