// DeviceActions.cpp - the device actions, their shortcuts and the table's context menu.
#include "DeviceActions.h"

#include "Controller.h"
#include "DeviceAddress.h"
#include "DisplayText.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QUrl>

namespace {

// The standard key first, then the ones this window adds, without repeats.
QList<QKeySequence> keys(QKeySequence::StandardKey standard, const QList<QKeySequence>& more) {
    QList<QKeySequence> list = QKeySequence::keyBindings(standard);
    for (const QKeySequence& key : more) {
        // If the platform already binds F5 to the standard key, F5 from more is skipped and only
        // Ctrl+R is appended.
        if (!list.contains(key))
            list << key;
    }
    return list;
}

} // namespace

// Ties each action to a button's click() or to the selection as it is when the action fires.
// click() does nothing on a disabled button, so opening the web page or file share, Enter and
// refresh obey the buttons even if an action's own state is out of date. The table and the buttons
// must exist already, since they are read and connected here, and the controller must outlive this
// object, which keeps a reference. The initialisers use the parameter because m_controller is
// declared after the actions and is not bound yet when they are made.
DeviceActions::DeviceActions(Controller& controller, QMainWindow& window, Captions captions,
                             QObject* parent)
    : QObject(parent), openWebPage(new QAction(&window)), openFileShare(new QAction(&window)),
      openSecureWebPage(new QAction(&window)), openWebPort(new QAction(&window)),
      copyAddress(new QAction(&window)), copyDetails(new QAction(&window)),
      wakeUp(new QAction(&window)), refresh(new QAction(&window)),
      openOnEnter(new QAction(controller.tableview)), menuOnKey(new QAction(controller.tableview)),
      m_controller(controller), m_captions(std::move(captions)) {
    openWebPage->setObjectName(QStringLiteral("actionOpenWebPage"));
    openFileShare->setObjectName(QStringLiteral("actionOpenFileShare"));
    openSecureWebPage->setObjectName(QStringLiteral("actionOpenSecureWebPage"));
    openWebPort->setObjectName(QStringLiteral("actionOpenWebPort"));
    copyAddress->setObjectName(QStringLiteral("actionCopyAddress"));
    copyDetails->setObjectName(QStringLiteral("actionCopyDetails"));
    wakeUp->setObjectName(QStringLiteral("actionWakeUp"));
    refresh->setObjectName(QStringLiteral("actionRefresh"));
    openOnEnter->setObjectName(QStringLiteral("actionOpenOnEnter"));
    menuOnKey->setObjectName(QStringLiteral("actionMenuOnKey"));

    copyAddress->setShortcuts(QKeySequence::Copy);
    refresh->setShortcuts(keys(QKeySequence::Refresh,
                               {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}));
    openOnEnter->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    // Limits Enter to the moments when the table itself has the focus. The default context covers
    // the whole window, so Enter in another widget would open a device.
    openOnEnter->setShortcutContext(Qt::WidgetShortcut);
    controller.tableview->addAction(openOnEnter);
    menuOnKey->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
    menuOnKey->setShortcutContext(Qt::WidgetShortcut);
    controller.tableview->addAction(menuOnKey);
    connect(menuOnKey, &QAction::triggered, this, &DeviceActions::showContextMenuForCurrentRow);
    // A shortcut works only when its action has been added to a widget; being a child of the
    // window is not enough. Copy and refresh go to the window, the two actions above to the table.
    for (QAction* action : {copyAddress, refresh})
        window.addAction(action);

    Controller* c = &controller;
    connect(openWebPage, &QAction::triggered, c, [c] { c->loginbutton->click(); });
    connect(openFileShare, &QAction::triggered, c, [c] { c->storagebutton->click(); });
    // Open with: the selected device's address under another scheme or port.
    const auto openWith = [this](const QString& scheme, bool withPort) {
        // The device supplies the address and the row supplies the index for the signal, so both
        // are needed, and anything but exactly one selected row ends here.
        const QModelIndexList rows = m_controller.tableview->selectionModel()->selectedRows();
        const std::optional<ShownDevice> device = selectedDevice();
        if (!device || rows.size() != 1)
            return;
        std::optional<QUrl> url = Controller::deviceUrl(
            scheme, DisplayText::fromSlot(device->entry.record.ip, sizeof device->entry.record.ip));
        if (!url)
            return;
        if (withPort) {
            if (webPort(*device) == 0)
                return;
            url->setPort(webPort(*device));
        }
        // The selected row is an index of the table's sorted and filtered model, where the fifth
        // row shown may be the second of the source. mapToSource() gives the source index that
        // openRequested() promises.
        emit openRequested(
            *url, m_controller.array_controller->mapToSource(rows.first().siblingAtColumn(0)));
    };
    // The slot keeps a copy of openWith, as the local variable ends with the constructor. The copy
    // captures only this, which is also the context object, so the connection ends together with
    // it.
    connect(openSecureWebPage, &QAction::triggered, this,
            [openWith] { openWith(QStringLiteral("https"), false); });
    connect(openWebPort, &QAction::triggered, this,
            [openWith] { openWith(QStringLiteral("http"), true); });
    connect(openOnEnter, &QAction::triggered, c, [c] { c->loginbutton->click(); });
    connect(refresh, &QAction::triggered, c, [c] { c->refreshbutton->click(); });
    connect(copyAddress, &QAction::triggered, this, [this] {
        const std::optional<ShownDevice> device = selectedDevice();
        if (!device)
            return;
        const QString ip =
            DisplayText::fromSlot(device->entry.record.ip, sizeof device->entry.record.ip);
        // Only an address goes to the clipboard, never other text a device sent.
        if (!DeviceAddress::parse(ip))
            return;
        QGuiApplication::clipboard()->setText(ip);
        emit addressCopied(ip);
    });
    connect(copyDetails, &QAction::triggered, this, [this] {
        if (const std::optional<ShownDevice> device = selectedDevice())
            emit detailsRequested(*device);
    });
    connect(wakeUp, &QAction::triggered, this, [this] {
        if (const std::optional<ShownDevice> device = selectedDevice())
            emit wakeRequested(*device);
    });

    QTableView* table = controller.tableview;
    // The viewport is a widget of its own that gets its events before the table handles them, so a
    // filter on the table alone would miss those.
    table->installEventFilter(this);
    table->viewport()->installEventFilter(this);
    // With this policy the table emits customContextMenuRequested instead of handling the event
    // itself. For a scroll area such as a table the position is in viewport coordinates, which is
    // what indexAt() and popupAt() work with.
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, &DeviceActions::showContextMenu);
    retranslate();
    updateEnabled();
}

int DeviceActions::webPort(const ShownDevice& device) {
    // The port comes from the device, so it is checked against the valid range: 5000 gives 5000,
    // while 0, 80 and 70000 all give 0. Callers take 0 as nothing to offer.
    const int port = device.entry.origin.nLocationPort;
    // Port 80 is what http:// opens anyway.
    return port > 0 && port <= 65535 && port != 80 ? port : 0;
}

std::optional<ShownDevice> DeviceActions::selectedDevice() const {
    const QItemSelectionModel* selection = m_controller.tableview->selectionModel();
    if (selection == nullptr)
        return std::nullopt;
    // selectedRows() lists only rows selected across all columns, so a single selected cell counts
    // as no row.
    const QModelIndexList rows = selection->selectedRows();
    if (rows.size() != 1)
        return std::nullopt;
    return DeviceRows::deviceAt(rows.first());
}

void DeviceActions::updateEnabled() {
    // This is a snapshot of the selection and the buttons. Nothing in this class connects it to
    // their changes, so it has to be called again after either changes; popupAt() does so before
    // each menu.
    const bool one = selectedDevice().has_value();
    openWebPage->setEnabled(one && m_controller.loginbutton->isEnabled());
    openFileShare->setEnabled(one && m_controller.storagebutton->isEnabled());
    openSecureWebPage->setEnabled(one && m_controller.loginbutton->isEnabled());
    // Only when the device names a port of its own for its web page.
    const std::optional<ShownDevice> device = selectedDevice();
    const int port = device ? webPort(*device) : 0;
    // Without a port the entry is hidden, not just greyed out, so the caption with port 0 set
    // below is not seen.
    openWebPort->setVisible(port != 0);
    openWebPort->setEnabled(port != 0 && m_controller.loginbutton->isEnabled());
    openWebPort->setText(m_captions.text(QStringLiteral("Open Web Port"), {QString::number(port)}));
    // Copying and waking need no button, only one selected device. Refresh below is the reverse:
    // it follows its button and ignores the selection.
    copyAddress->setEnabled(one);
    copyDetails->setEnabled(one);
    wakeUp->setEnabled(one);
    refresh->setEnabled(m_controller.refreshbutton->isEnabled());
}

void DeviceActions::retranslate() {
    openWebPage->setText(m_captions.text(QStringLiteral("Open Web Page")));
    openFileShare->setText(m_captions.text(QStringLiteral("Open File Share")));
    openSecureWebPage->setText(m_captions.text(QStringLiteral("Open Secure Web Page")));
    copyAddress->setText(m_captions.text(QStringLiteral("Copy IP")));
    copyDetails->setText(m_captions.text(QStringLiteral("Copy Details")));
    wakeUp->setText(m_captions.text(QStringLiteral("Wake Up")));
    QString refreshText = m_controller.refreshbutton->text();
    // A doubled & is shown as one character, where a single one would turn the next letter into a
    // mnemonic: "A & B" becomes "A && B".
    refresh->setText(refreshText.replace(QLatin1Char('&'), QStringLiteral("&&")));
    // The menu is made on first use, and popupAt() names it then; before that there is nothing to
    // rename.
    if (m_contextMenu != nullptr)
        nameContextMenu();
    updateEnabled(); // the port in Open web page on port N
}

void DeviceActions::nameContextMenu() {
    // A screen reader says what the popup is for, as it does for the Device menu's title.
    m_contextMenu->setAccessibleName(
        m_captions.text(QStringLiteral("Menu Device")).remove(QLatin1Char('&')));
}

bool DeviceActions::eventFilter(QObject* watched, QEvent* event) {
    QTableView* table = m_controller.tableview;
    // The Menu key's context menu event points at the middle of the table, not at a row: the
    // current row's menu opens instead.
    if ((watched == table || watched == table->viewport()) &&
        event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        showContextMenuForCurrentRow();
        return true;
    }
    if (watched == m_controller.tableview && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        // Without exactly one selected device this copies nothing, yet the event still ends here,
        // so the table does not copy its current cell instead.
        copyAddress->trigger();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void DeviceActions::showContextMenu(const QPoint& position) {
    QTableView* table = m_controller.tableview;
    const QModelIndex index = table->indexAt(position);
    // A click below the last row hits no index and falls back to the current row's menu.
    if (!index.isValid()) {
        showContextMenuForCurrentRow();
        return;
    }
    // The actions work on the selection, not on the clicked row, so the row must be selected
    // before the menu opens. A row that is already selected is left alone, which keeps a selection
    // of several rows; any other row replaces the selection.
    if (!table->selectionModel()->isRowSelected(index.row(), QModelIndex()))
        table->selectionModel()->setCurrentIndex(index.siblingAtColumn(0),
                                                 QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
    popupAt(position);
}

void DeviceActions::showContextMenuForCurrentRow() {
    QTableView* table = m_controller.tableview;
    QItemSelectionModel* selection = table->selectionModel();
    // The current row wins; the first selected row serves only when there is no current one. With
    // neither, no menu opens.
    QModelIndex row = table->currentIndex();
    if (!row.isValid()) {
        const QModelIndexList rows = selection->selectedRows();
        if (rows.isEmpty())
            return;
        row = rows.first();
    }
    if (!selection->isRowSelected(row.row(), QModelIndex()))
        selection->setCurrentIndex(row.siblingAtColumn(0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Has to precede visualRect(): the rectangle of a row scrolled out of view lies outside the
    // viewport, and the menu would open there.
    table->scrollTo(row);
    const QRect cell = table->visualRect(row.siblingAtColumn(0));
    // Half a row height in from the left edge, at the middle of the row: a cell with left 0, top
    // 48 and height 24 gives (12, 59).
    popupAt(QPoint(cell.left() + cell.height() / 2, cell.center().y()));
}

void DeviceActions::popupAt(const QPoint& viewportPoint) {
    QTableView* table = m_controller.tableview;
    // Brings the entries in line with the selection that the callers may just have changed.
    updateEnabled();
    if (m_contextMenu == nullptr) {
        // Made once and reused, so contextMenu() keeps returning the same object. The table is its
        // parent and deletes it.
        m_contextMenu = new QMenu(table);
        m_contextMenu->setObjectName(QStringLiteral("deviceContextMenu"));
        m_contextMenu->addAction(openWebPage);
        m_contextMenu->addAction(openFileShare);
        m_contextMenu->addAction(openSecureWebPage);
        m_contextMenu->addAction(openWebPort);
        m_contextMenu->addSeparator();
        m_contextMenu->addAction(copyAddress);
        m_contextMenu->addAction(copyDetails);
        m_contextMenu->addSeparator();
        m_contextMenu->addAction(wakeUp);
        nameContextMenu();
    }
    // popup() returns at once, without waiting for a choice, so the event filter and the slots
    // finish while the menu is still open.
    m_contextMenu->popup(table->viewport()->mapToGlobal(viewportPoint));
}
