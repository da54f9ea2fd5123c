// MinimalTableWindow.cpp - the baseline of the window benchmark: the least a Qt 6 window with a
// three-column table costs (a main window, a table view over an empty item model), shown at
// the same size as NAS Scout's window. It does nothing else.
#include <QApplication>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QTableView>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    auto* model = new QStandardItemModel(0, 3, &window);
    model->setHorizontalHeaderLabels({"Host Name", "IP Address", "Device Type"});
    auto* table = new QTableView(&window);
    table->setModel(model);
    window.setCentralWidget(table);
    window.resize(860, 440);
    window.show();
    return app.exec();
}
