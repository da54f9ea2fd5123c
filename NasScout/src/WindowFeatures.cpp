// WindowFeatures.cpp - the added parts of the window and their wiring to the controller.
#include "WindowFeatures.h"

#include "AddedAddresses.h"
#include "BrokerDialog.h"
#include "ColumnChooser.h"
#include "Controller.h"
#include "DesktopNotifier.h"
#include "DetailsPane.h"
#include "DeviceActions.h"
#include "DeviceAddress.h"
#include "DeviceDetails.h"
#include "DeviceFilter.h"
#include "DisplayText.h"
#include "ListExport.h"
#include "LiveList.h"
#include "MacResolver.h"
#include "NeighbourTable.h"
#include "OtherStorageList.h"
#include "RememberedList.h"
#include "RemoteList.h"
#include "ReportDialog.h"
#include "SearchReport.h"
#include "StatusLine.h"
#include "WakeOnLan.h"
#include "WindowSettings.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSizeGrip>
#include <QToolButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>

#include <cstring>

namespace {

// Counts the length of the countdown in ticks: afterTick subtracts the controller's counter from
// it, so tick 4 shows 11 - 4 = 7 seconds left. It must match the controller's countdown and the 11
// that StatusLine starts with.
constexpr int kCountdownTicks = 11;

// A value of each column as long as most are, for the width a column needs to be readable.
const QStringList kTypicalValues = {QStringLiteral("backup-vault-02"),
                                    QStringLiteral("255.255.255.255"),
                                    QStringLiteral("KD-2 Studio Pro")};

// The expression removes an ampersand that no other follows, which is the mnemonic marker or the
// second of a doubled pair: "&Log In" becomes "Log In" and "A && B" becomes "A & B". The
// replacement then serves longer runs: "&&&Open" is first cut to "&&Open" and then to "&Open".
QString plain(QString text) {
    // A caption's mnemonic marker is no part of a name read aloud.
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)")))
        .replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// Gives the key of the caption that explains a refusal. None has no caption and gives an empty
// key, so mayOpen tests for None before it asks.
QString refusalKey(DeviceAddress::Refusal refusal) {
    // There is no default branch, so a compiler that checks switches over enumerations can point
    // here when a new refusal is added without a caption.
    switch (refusal) {
    case DeviceAddress::Refusal::Unspecified:
        return QStringLiteral("Refused Unspecified");
    case DeviceAddress::Refusal::Loopback:
        return QStringLiteral("Refused Loopback");
    case DeviceAddress::Refusal::Multicast:
        return QStringLiteral("Refused Multicast");
    case DeviceAddress::Refusal::Broadcast:
        return QStringLiteral("Refused Broadcast");
    case DeviceAddress::Refusal::Reserved:
        return QStringLiteral("Refused Reserved");
    case DeviceAddress::Refusal::None:
        break;
    }
    return QString();
}

} // namespace

// Builds the added parts, restores the saved choices and connects everything. The controller's
// table, proxy, label, buttons and model must be set before this runs, as loadWindowDefinition
// does, because the parts take them here. The object is a child of the controller and goes with
// it, which is why the loader keeps no pointer.
WindowFeatures::WindowFeatures(QMainWindow& window, Controller& controller, QStatusBar* statusBar,
                               QSplitter* tableSplitter)
    : QObject(&controller), m_window(window), m_controller(controller), m_splitter(tableSplitter),
      m_captions(controller.captions()), m_status(new StatusLine(statusBar, m_captions, this)),
      m_details(new DetailsPane(m_captions, tableSplitter)),
      m_actions(new DeviceActions(controller, window, m_captions, this)),
      m_live(new LiveList(controller.deviceList(), controller.tableview, this)),
      m_remembered(new RememberedList(
          controller.deviceList(), m_captions,
          [this](const DeviceEntry& entry) {
              // The entry is wrapped as a device found now, with no MAC of its own, so macFor asks
              // the neighbour table and then the remembered devices. That second step reads
              // m_remembered, which is being built here, so RememberedList must not call this
              // function from its constructor.
              return macFor(ShownDevice{entry, false, {}, {}, false});
          },
          this)),
      m_export(new ListExport(controller, window, m_captions, this)),
      m_report(new SearchReport(m_captions, {}, this)),
      m_added(new AddedAddresses(controller, window, m_captions, SearchTargets::ResolveWithSystem,
                                 this)),
      m_macs(new MacResolver({}, {}, this)), m_notifier(new DesktopNotifier(this)) {
    setObjectName(QStringLiteral("windowFeatures"));
    // The pane goes after the table in the splitter. Stretch 1 against 0 gives width gained by a
    // larger window to the table and leaves the pane as wide as it was.
    tableSplitter->addWidget(m_details);
    tableSplitter->setStretchFactor(0, 1);
    tableSplitter->setStretchFactor(1, 0);

    buildFilter();
    m_remote = new RemoteList(
        controller.deviceList(), m_captions, [this](const QString& text) { m_status->showNote(text); }, this);
    m_otherStorage = new OtherStorageList(controller.deviceList(), m_captions, this);
    connect(m_otherStorage, &OtherStorageList::searched, this, [this](const QString& problems) {
        if (!problems.isEmpty())
            m_status->showNote(problems);
    });
    // Comes after the parts are made, since the actions connect straight to some of them and the
    // toggle handlers use the others, and before the choices are restored, since those are kept in
    // the actions made here.
    buildMenus();
    // setChecked emits toggled when it changes an action, and the handlers pass the choice to
    // rememberChoice. While this flag is set, nothing is written back to the settings.
    m_restoring = true;
    showDetails->setChecked(WindowSettings::value(WindowSettings::kShowDetails, true).toBool());
    // Called outright because a new action is unchecked: restoring "off" changes nothing, emits no
    // toggled, and would leave the pane as it was built.
    placeDetails();
    // Where the window manager does not hold the window to its minimum size (tiling, none at
    // all), the details pane gives way to the table when the window is too narrow for both.
    m_window.installEventFilter(this);
    keepUpToDate->setChecked(WindowSettings::value(WindowSettings::kLiveList, false).toBool());
    // Repeats what the toggled handler does, so that a saved "off", which emits no signal, reaches
    // the list too.
    m_live->setEnabled(keepUpToDate->isChecked());
    notifyNew->setChecked(WindowSettings::value(WindowSettings::kNotifyNew, false).toBool());
    // The remembered devices are read before the choice to show them is applied, so the rows that
    // choice asks for have their data.
    m_remembered->load();
    showRemembered->setChecked(
        WindowSettings::value(WindowSettings::kShowRemembered, false).toBool());
    m_remembered->setShown(showRemembered->isChecked());
    showOtherStorage->setChecked(
        WindowSettings::value(WindowSettings::kShowOtherStorage, false).toBool());
    m_restoring = false;
    restoreSort();
    // An empty answer means the setting was accepted. Otherwise the text names the problem and is
    // put into the caption as its argument.
    const QString brokerProblem = m_remote->apply(BrokerSetting::load());
    if (!brokerProblem.isEmpty())
        m_status->showNote(m_captions.text(QStringLiteral("Broker Bad Setting"), {brokerProblem}));

    // Tab leaves the table for the buttons, in the order they stand, then the details pane.
    QTableView* table = controller.tableview;
    QWidget::setTabOrder(table, controller.loginbutton);
    QWidget::setTabOrder(controller.loginbutton, controller.refreshbutton);
    QWidget::setTabOrder(controller.refreshbutton, controller.storagebutton);
    QWidget::setTabOrder(controller.storagebutton, m_details->copyButton());

    // Puts back what belongs to one search before the new one counts down: the MACs looked up, the
    // known ids and the two once-a-search flags. The parts that keep rows of their own then bring
    // them in line with the list, and the status line starts again at the full countdown with
    // nothing found.
    connect(&controller, &Controller::searchStarted, this, [this] {
        m_macs->reset();
        m_knownIds.clear();
        m_live->searchStarted();
        // These two flags let afterTick do its closing work once, on the first idle tick. A
        // cleared m_reportedThisSearch also keeps notifyNewDevices silent until the countdown is
        // over.
        m_rememberedThisSearch = false;
        m_reportedThisSearch = false;
        // Every search asks the added addresses too (host names are looked up again).
        if (!m_added->texts().isEmpty())
            m_added->apply(true);
        m_remembered->syncRows();
        m_remote->syncRows();
        m_otherStorage->searchStarted();
        m_otherStorage->syncRows();
        m_status->showSearching(kCountdownTicks, 0);
        m_actions->updateEnabled();
    });
    connect(&controller, &Controller::tickFinished, this, &WindowFeatures::afterTick);
    // A rebuild can drop rows or move them, so the remembered, remote and other-storage lists sync
    // theirs again, and the details are read again from the row selected now. The devices found
    // are remembered before the remembered rows are synced, so that those rows are worked out from
    // the newest data.
    connect(&controller.deviceList(), &DeviceListModel::rowsRebuilt, this, [this] {
        m_macs->consider(m_controller.deviceList().registryCopy());
        m_live->rowsRebuilt();
        m_remembered->rememberFound();
        m_remembered->syncRows();
        m_remote->syncRows();
        m_otherStorage->syncRows();
        showSelection();
    });
    // The order matters: column widths are measured from the titles, so the new texts have to be
    // in place first.
    connect(&controller, &Controller::captionsApplied, this, [this] {
        retranslate();
        fitColumns();
    });
    // This listens to the selection model the table has now. Qt gives a view a new one with each
    // setModel, so the table must already have its model here, and giving it another later would
    // cut this connection.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        showSelection();
        m_actions->updateEnabled();
    });
    // Connected after restoreSort, so restoring the sort does not write it back. When the third
    // click clears the sort the column comes as -1, which is stored as it is and read by
    // restoreSort as no sort.
    connect(table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [](int column, Qt::SortOrder order) {
                WindowSettings::setValue(WindowSettings::kSortColumn, column);
                WindowSettings::setValue(WindowSettings::kSortOrder, static_cast<int>(order));
            });
    // A kept-up list changed after the countdown: new addresses are offered to the MAC lookup, new
    // devices are announced, and the line shows the new count with the time of the change.
    connect(m_live, &LiveList::changed, this, [this] {
        m_macs->consider(m_controller.deviceList().registryCopy());
        notifyNewDevices();
        m_status->showFound(m_controller.count, m_live->lastChange());
    });
    // A MAC learnt on purpose: the details show it and the remembered devices keep it.
    connect(m_macs, &MacResolver::learned, this, [this] {
        // The order lets the later steps see the MAC: the table's cells are filled again, the
        // remembered devices store it, and the details pane asks macFor once more.
        m_columns->refill();
        m_remembered->rememberFound();
        showSelection();
    });
    connect(m_actions, &DeviceActions::addressCopied, this, [this](const QString& address) {
        m_status->showNote(m_captions.text(QStringLiteral("Copied"), {address}));
    });
    connect(m_actions, &DeviceActions::detailsRequested, this, [this](const ShownDevice& device) {
        const QString text =
            DeviceDetails::asText(DeviceDetails::fields(device, macFor(device), m_captions));
        QApplication::clipboard()->setText(text);
    });
    connect(m_actions, &DeviceActions::wakeRequested, this, &WindowFeatures::wake);
    // Opening from the menu passes the same mayOpen that the controller gets as its guard below,
    // so a rule changed there holds for both ways.
    connect(m_actions, &DeviceActions::openRequested, this,
            [this](const QUrl& url, const QModelIndex& row) {
                if (mayOpen(url, row))
                    QDesktopServices::openUrl(url);
            });
    connect(m_status, &StatusLine::reportRequested, this, &WindowFeatures::showReport);
    // Warnings go to the status line even if the report was never opened. The dialog exists only
    // after the first showReport; from then on an open report follows the search.
    connect(m_report, &SearchReport::changed, this, [this] {
        m_status->setWarnings(m_report->warnings());
        if (m_reportDialog != nullptr)
            m_reportDialog->setReport(m_report->text());
    });
    // The outcome is noted in the status line either way; a failure is also shown in a box, as the
    // user may be looking at the dialog's place and not at the bottom of the window.
    connect(m_added, &AddedAddresses::done, this, [this](bool ok, const QString& note) {
        m_status->showNote(note);
        if (ok)
            return;
        // open returns at once, so the box has to outlive this handler: it is made on the heap and
        // deletes itself when closed.
        auto* box = new QMessageBox(QMessageBox::Warning,
                                    m_captions.text(QStringLiteral("Add Address Title")), note,
                                    QMessageBox::Ok, &m_window);
        box->setObjectName(QStringLiteral("addAddressProblem"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    connect(m_export, &ListExport::done, this,
            [this](bool, const QString& note) { m_status->showNote(note); });
    // The copied text is not repeated in the note, as it has many lines. The title of the details
    // stands for it, without its mnemonic marker.
    connect(m_details, &DetailsPane::copied, this, [this](const QString&) {
        m_status->showNote(m_captions.text(
            QStringLiteral("Copied"), {plain(m_captions.text(QStringLiteral("Details Title")))}));
    });
    // Gives the controller the check to ask before it opens a device's page. The function holds
    // this object, which the controller owns.
    controller.setOpenGuard(
        [this](const QUrl& url, const QModelIndex& row) { return mayOpen(url, row); });

    // Gives the menus and actions their first texts, as they were made without any. It uses the
    // filter, the menus, the column chooser and the remote list, so it has to stay after all of
    // them are built.
    retranslate();
    fitColumns();
    showSelection();
}

// Looks for the MAC in three places, the most current first: the system's neighbour table, the MAC
// carried by the device itself, then the one remembered under its id. Empty means that none of
// them knows it. A remembered device skips the neighbour table, since its last address may belong
// to another device by now.
QString WindowFeatures::macFor(const ShownDevice& device) const {
    const deviceinfo& record = device.entry.record;
    if (!device.remembered) {
        // The record's texts are arrays of fixed size that may be filled to the last byte with no
        // terminating zero. strnlen stops at the array's end, where a plain conversion to a string
        // could read past it.
        const std::string mac = NeighbourTable::MacForAddress(
            std::string(record.ip, strnlen(record.ip, sizeof record.ip)),
            device.entry.origin.strInterface);
        if (!mac.empty())
            return QString::fromStdString(mac);
    }
    if (!device.mac.isEmpty())
        return device.mac;
    const RememberedDevice* remembered =
        m_remembered->find(std::string(record.id, strnlen(record.id, sizeof record.id)));
    return remembered != nullptr ? QString::fromStdString(remembered->mac) : QString();
}

// Sends the wake-up, or says why it could not. Every outcome leaves a note in the status line; a
// missing MAC and a failed sending share the box at the end, while success returns before it.
void WindowFeatures::wake(const ShownDevice& device) {
    const deviceinfo& record = device.entry.record;
    const QString host =
        DisplayText::visible(DisplayText::fromSlot(record.host, sizeof record.host));
    const QString mac = macFor(device);
    QString problem;
    if (mac.isEmpty()) {
        problem = m_captions.text(QStringLiteral("Wake No MAC"), {host});
    } else {
        // Where it was last seen: its interface, else the subnet of its last address.
        const WakeOnLan::Result result =
            WakeOnLan::Wake(mac.toStdString(), device.entry.origin.strInterface,
                            std::string(record.ip, strnlen(record.ip, sizeof record.ip)));
        if (result.ok) {
            m_status->showNote(m_captions.text(QStringLiteral("Wake Sent"),
                                               {host, QString::fromStdString(result.broadcast),
                                                QString::fromStdString(result.interfaceName)}));
            return;
        }
        problem = m_captions.text(QStringLiteral("Wake Failed"),
                                  {host, QString::fromStdString(result.error)});
    }
    m_status->showNote(problem);
    auto* box =
        new QMessageBox(QMessageBox::Information, m_captions.text(QStringLiteral("Wake Title")),
                        problem, QMessageBox::Ok, &m_window);
    box->setObjectName(QStringLiteral("wakeProblem"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Makes the filter field and puts it in a row with the label that stood alone above the table.
// Typing reaches the proxy through textChanged, so emptying the field by Escape, by the clear
// button or by hand brings the rows back in the same way.
void WindowFeatures::buildFilter() {
    // Beside the label above the table: a field that keeps the rows containing its text.
    m_filter = new QLineEdit(&m_window);
    m_filter->setObjectName(QStringLiteral("deviceFilter"));
    // The clear button shows only with text, so it is made when the first text comes: its
    // icon comes from the icon theme, whose index costs milliseconds and half a megabyte that
    // a window nobody filters need not spend.
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Once made, the button stays enabled; Qt hides it while the field is empty. The second
        // test keeps this from running again at each key typed.
        if (text.isEmpty() || m_filter->isClearButtonEnabled())
            return;
        m_filter->setClearButtonEnabled(true);
        // The button exists only from this moment, so the naming done by retranslate before it
        // found nothing to name.
        nameClearButton();
    });
    m_filter->setMinimumWidth(m_filter->fontMetrics().averageCharWidth() * 16);
    auto* layout = qobject_cast<QBoxLayout*>(m_window.centralWidget()->layout());
    QLabel* label = m_controller.deviceListField;
    if (layout != nullptr) {
        // The position must be read before the label is removed, as indexOf answers -1 afterwards.
        // A label that is not directly in this layout gives -1 too, and the row then goes to the
        // top through the max with 0.
        const int at = layout->indexOf(label);
        layout->removeWidget(label);
        auto* row = new QHBoxLayout;
        // Equal stretch shares the width evenly between the label and the field.
        row->addWidget(label, 1);
        row->addWidget(m_filter, 1);
        layout->insertLayout(std::max(at, 0), row);
    }
    auto* filter = qobject_cast<DeviceFilter*>(m_controller.array_controller);
    connect(m_filter, &QLineEdit::textChanged, this, [filter](const QString& text) {
        if (filter != nullptr)
            filter->setText(text);
    });
    // Escape in the field empties it and goes back to the table.
    auto* clear = new QAction(m_filter);
    clear->setShortcut(QKeySequence(Qt::Key_Escape));
    // The shortcut works only while the field itself has the focus, so Escape keeps its meaning
    // elsewhere in the window.
    clear->setShortcutContext(Qt::WidgetShortcut);
    m_filter->addAction(clear);
    connect(clear, &QAction::triggered, this, [this] {
        m_filter->clear();
        m_controller.tableview->setFocus();
    });
    QWidget::setTabOrder(m_filter, m_controller.tableview);
}

// Makes the menus and their actions without texts; retranslate fills those in, at the start and
// after each change of captions. The object names stay the same in every language, so that is how
// an action can be found reliably.
void WindowFeatures::buildMenus() {
    QMenuBar* bar = m_window.menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));
    m_fileMenu = bar->addMenu(QString());
    m_viewMenu = bar->addMenu(QString());
    m_deviceMenu = bar->addMenu(QString());
    m_helpMenu = bar->addMenu(QString());

    quit = new QAction(&m_window);
    quit->setObjectName(QStringLiteral("actionQuit"));
    // The standard key gives the platform's own shortcuts, and there may be several of them or
    // none.
    quit->setShortcuts(QKeySequence::Quit);
    // On macOS this role moves the entry to the application menu, where users expect it.
    quit->setMenuRole(QAction::QuitRole);
    // Quitting is closing the window: the process ends as a close ends it.
    connect(quit, &QAction::triggered, &m_window, &QWidget::close);
    exportList = new QAction(&m_window);
    exportList->setObjectName(QStringLiteral("actionExport"));
    exportList->setShortcuts(QKeySequence::SaveAs);
    connect(exportList, &QAction::triggered, m_export, &ListExport::exportWithDialog);
    addAddress = new QAction(&m_window);
    addAddress->setObjectName(QStringLiteral("actionAddAddress"));
    connect(addAddress, &QAction::triggered, m_added, &AddedAddresses::askToAdd);
    showAddedAddresses = new QAction(&m_window);
    showAddedAddresses->setObjectName(QStringLiteral("actionAddedAddresses"));
    connect(showAddedAddresses, &QAction::triggered, m_added, &AddedAddresses::showList);
    m_fileMenu->addAction(addAddress);
    m_fileMenu->addAction(showAddedAddresses);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(exportList);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(quit);

    showDetails = new QAction(&m_window);
    showDetails->setObjectName(QStringLiteral("actionShowDetails"));
    showDetails->setCheckable(true);
    // The saved value is the user's choice, not whether the pane is visible: in a narrow window
    // the pane can stay hidden although the action is checked.
    connect(showDetails, &QAction::toggled, this, [this](bool on) {
        placeDetails();
        rememberChoice(WindowSettings::kShowDetails, on);
        fitColumns();
    });
    keepUpToDate = new QAction(&m_window);
    keepUpToDate->setObjectName(QStringLiteral("actionKeepUpToDate"));
    keepUpToDate->setCheckable(true);
    connect(keepUpToDate, &QAction::toggled, this, [this](bool on) {
        m_live->setEnabled(on);
        rememberChoice(WindowSettings::kLiveList, on);
    });
    showRemembered = new QAction(&m_window);
    showRemembered->setObjectName(QStringLiteral("actionShowRemembered"));
    showRemembered->setCheckable(true);
    connect(showRemembered, &QAction::toggled, this, [this](bool on) {
        m_remembered->setShown(on);
        rememberChoice(WindowSettings::kShowRemembered, on);
    });
    find = new QAction(&m_window);
    find->setObjectName(QStringLiteral("actionFind"));
    find->setShortcuts(QKeySequence::Find);
    connect(find, &QAction::triggered, this, [this] {
        m_filter->setFocus(Qt::ShortcutFocusReason);
        // Selects the old text, so that typing replaces it.
        m_filter->selectAll();
    });
    m_viewMenu->addAction(find);
    m_viewMenu->addSeparator();
    m_viewMenu->addAction(showDetails);
    m_viewMenu->addAction(keepUpToDate);
    showOtherStorage = new QAction(&m_window);
    showOtherStorage->setObjectName(QStringLiteral("actionShowOtherStorage"));
    showOtherStorage->setCheckable(true);
    connect(showOtherStorage, &QAction::toggled, this, [this](bool on) {
        m_otherStorage->setShown(on);
        rememberChoice(WindowSettings::kShowOtherStorage, on);
    });
    notifyNew = new QAction(&m_window);
    notifyNew->setObjectName(QStringLiteral("actionNotifyNew"));
    notifyNew->setCheckable(true);
    // Nothing but the saving is needed here, because notifyNewDevices reads the action's state
    // each time.
    connect(notifyNew, &QAction::toggled, this,
            [this](bool on) { rememberChoice(WindowSettings::kNotifyNew, on); });
    m_viewMenu->addAction(notifyNew);
    m_viewMenu->addAction(showRemembered);
    m_viewMenu->addAction(showOtherStorage);
    // The chooser works on the model behind the proxy, whose columns it fills. The cast is
    // unchecked and relies on the loader having set a QStandardItemModel as the proxy's source.
    m_columns = new ColumnChooser(
        static_cast<QStandardItemModel*>(m_controller.array_controller->sourceModel()),
        m_controller.tableview->horizontalHeader(), m_captions,
        [this](const ShownDevice& device) { return macFor(device); }, this);
    m_viewMenu->addMenu(m_columns->menu());
    brokerSetting = new QAction(&m_window);
    brokerSetting->setObjectName(QStringLiteral("actionBrokerSetting"));
    connect(brokerSetting, &QAction::triggered, this, [this] {
        BrokerDialog dialog(BrokerSetting::load(), m_captions, &m_window);
        if (dialog.exec() != QDialog::Accepted)
            return;
        // The setting is saved before it is tried, so one that has a problem is kept too: the
        // dialog shows it again for correction, and the next start reports the problem once more.
        const BrokerSetting chosen = dialog.setting();
        chosen.save();
        const QString problem = m_remote->apply(chosen);
        if (!problem.isEmpty())
            m_status->showNote(m_captions.text(QStringLiteral("Broker Bad Setting"), {problem}));
        fitColumns();
    });
    m_viewMenu->addSeparator();
    m_viewMenu->addAction(brokerSetting);

    m_deviceMenu->addAction(m_actions->openWebPage);
    m_deviceMenu->addAction(m_actions->openFileShare);
    m_deviceMenu->addAction(m_actions->openSecureWebPage);
    m_deviceMenu->addAction(m_actions->openWebPort);
    m_deviceMenu->addSeparator();
    m_deviceMenu->addAction(m_actions->copyAddress);
    m_deviceMenu->addAction(m_actions->copyDetails);
    m_deviceMenu->addSeparator();
    m_deviceMenu->addAction(m_actions->wakeUp);
    m_deviceMenu->addSeparator();
    m_deviceMenu->addAction(m_actions->refresh);

    searchReport = new QAction(&m_window);
    searchReport->setObjectName(QStringLiteral("actionSearchReport"));
    connect(searchReport, &QAction::triggered, this, &WindowFeatures::showReport);
    m_helpMenu->addAction(searchReport);
}

// Sets each text from the captions again, so it can run any number of times. Names derived from
// other texts come after them: the menus are named from titles set further up, and the buttons
// from the captions they carry now.
void WindowFeatures::retranslate() {
    m_fileMenu->setTitle(m_captions.text(QStringLiteral("Menu File")));
    m_viewMenu->setTitle(m_captions.text(QStringLiteral("Menu View")));
    m_deviceMenu->setTitle(m_captions.text(QStringLiteral("Menu Device")));
    m_helpMenu->setTitle(m_captions.text(QStringLiteral("Menu Help")));
    quit->setText(m_captions.text(QStringLiteral("Quit")));
    find->setText(m_captions.text(QStringLiteral("Find")));
    m_filter->setPlaceholderText(m_captions.text(QStringLiteral("Filter Placeholder")));
    m_filter->setAccessibleName(m_captions.text(QStringLiteral("Filter Name")));
    m_filter->setAccessibleDescription(m_captions.text(QStringLiteral("Filter Placeholder")));
    nameClearButton();
    showDetails->setText(m_captions.text(QStringLiteral("Show Details")));
    keepUpToDate->setText(m_captions.text(QStringLiteral("Live List")));
    showRemembered->setText(m_captions.text(QStringLiteral("Show Remembered")));
    showOtherStorage->setText(m_captions.text(QStringLiteral("Show Other Storage")));
    notifyNew->setText(m_captions.text(QStringLiteral("Notify New")));
    m_columns->retranslate();
    brokerSetting->setText(m_captions.text(QStringLiteral("Broker Menu")));
    m_remote->retranslate();
    exportList->setText(m_captions.text(QStringLiteral("Export")));
    addAddress->setText(m_captions.text(QStringLiteral("Add Address")));
    showAddedAddresses->setText(m_captions.text(QStringLiteral("Added Addresses")));
    searchReport->setText(m_captions.text(QStringLiteral("Search Report")));
    m_actions->retranslate();
    m_status->retranslate();
    m_details->retranslate();

    // The containers and the texts that may be empty are named too.
    const QList<std::pair<QWidget*, QString>> containers = {
        {m_window.centralWidget(), QStringLiteral("Central Name")},
        {m_splitter, QStringLiteral("Splitter Name")},
        {m_splitter->handle(1), QStringLiteral("Splitter Handle Name")},
        {m_window.statusBar(), QStringLiteral("Status Bar Name")},
        {m_window.statusBar()->findChild<QSizeGrip*>(), QStringLiteral("Size Grip Name")},
        {m_window.menuBar(), QStringLiteral("Menu Bar Name")}};
    for (const auto& [widget, key] : containers) {
        // Some of these may be absent: a status bar can be without a size grip, and the splitter
        // has a handle 1 only when it holds two widgets.
        if (widget != nullptr)
            widget->setAccessibleName(m_captions.text(key));
    }
    nameCountdown();
    // A menu is read by its title, as its entry in the menu bar is.
    for (QMenu* menu : m_window.findChildren<QMenu*>()) {
        if (!menu->title().isEmpty())
            menu->setAccessibleName(plain(menu->title()));
    }

    QTableView* table = m_controller.tableview;
    table->setAccessibleName(m_captions.text(QStringLiteral("Table Name")));
    table->setAccessibleDescription(m_captions.text(QStringLiteral("Table Description")));
    const QList<std::pair<QPushButton*, QString>> buttons = {
        {m_controller.loginbutton, QStringLiteral("Log In Description")},
        {m_controller.refreshbutton, QStringLiteral("Refresh Description")},
        {m_controller.storagebutton, QStringLiteral("My storage Description")}};
    for (const auto& [button, key] : buttons) {
        button->setAccessibleName(plain(button->text()));
        button->setAccessibleDescription(m_captions.text(key));
    }
}

void WindowFeatures::restoreSort() {
    QHeaderView* header = m_controller.tableview->horizontalHeader();
    header->setSortIndicatorClearable(true); // a third click returns to the registry's order
    // With nothing saved, -1 stands for no sort and 0 for ascending order.
    const int column = WindowSettings::value(WindowSettings::kSortColumn, -1).toInt();
    const int order = WindowSettings::value(WindowSettings::kSortOrder, 0).toInt();
    // The number comes from a settings file and may not fit this table: with 3 columns, 0 to 2 are
    // accepted, and -1 or 3 leaves the registry's order.
    if (column < 0 || column >= m_controller.array_controller->columnCount())
        return;
    // A stored value other than the one for descending counts as ascending, so an odd number in
    // the file does no harm.
    header->setSortIndicator(column, order == Qt::DescendingOrder ? Qt::DescendingOrder
                                                                  : Qt::AscendingOrder);
}

// Runs after each tick of the controller. During the countdown (idle is false) it shows the
// seconds left; afterwards it shows the result, and on the first idle tick it closes the search:
// the first row is selected, the known ids are taken and the report is collected.
void WindowFeatures::afterTick(bool idle) {
    if (!idle) {
        m_status->showSearching(kCountdownTicks - m_controller.counter, m_controller.count);
        // What could not be set up is known at once: say it during the countdown already.
        if (m_controller.counter == 1)
            collectReport();
    } else {
        if (!m_reportedThisSearch) {
            // From here on notifyNewDevices is allowed to speak. The ids of the devices found so
            // far are stored in this same pass and before idleTick, so what the countdown found is
            // not announced as new.
            m_reportedThisSearch = true;
            selectFirstRowIfNone();
            for (const DeviceEntry& entry : m_controller.deviceList().registryCopy())
                m_knownIds.insert(
                    std::string(entry.record.id, strnlen(entry.record.id, sizeof entry.record.id)));
            collectReport();
        }
        // Called at every idle tick, also with the list not kept up to date; the choice was given
        // to LiveList through setEnabled.
        m_live->idleTick();
        m_status->showFound(m_controller.count, m_live->lastChange());
        // Once a search: what it found, with when it was last seen.
        if (!m_rememberedThisSearch) {
            m_rememberedThisSearch = true;
            m_remembered->rememberFound();
        }
    }
    // The accessible name is a copy of the label's text and goes stale when the controller changes
    // that text, so it is taken again after each tick.
    nameCountdown();
    m_actions->updateEnabled();
}

void WindowFeatures::notifyNewDevices() {
    // Only after the countdown (the known ones are taken when it ends), with the list kept up
    // to date and the notifications asked for.
    if (!m_reportedThisSearch)
        return;
    for (const DeviceEntry& entry : m_controller.deviceList().registryCopy()) {
        const deviceinfo& record = entry.record;
        const std::string id(record.id, strnlen(record.id, sizeof record.id));
        // insert tells in second whether the id was new, so a device is announced once a search at
        // most. The id is stored before the choices are looked at: a device that comes while
        // notifications are off counts as known, and switching them on later does not announce it.
        if (!m_knownIds.insert(id).second)
            continue;
        if (!notifyNew->isChecked() || !keepUpToDate->isChecked())
            continue;
        const QString host =
            DisplayText::visible(DisplayText::fromSlot(record.host, sizeof record.host));
        const QString product =
            DisplayText::visible(DisplayText::fromSlot(record.product, sizeof record.product));
        const QString ip = DisplayText::visible(DisplayText::fromSlot(record.ip, sizeof record.ip));
        m_notifier->notify(m_captions.text(QStringLiteral("Notify New Summary"), {host}),
                           m_captions.text(QStringLiteral("Notify New Body"), {product, ip}));
    }
}

void WindowFeatures::nameClearButton() {
    // Before the first text is typed the field has no such button, and the loop does nothing.
    for (QToolButton* clear : m_filter->findChildren<QToolButton*>())
        clear->setAccessibleName(m_captions.text(QStringLiteral("Clear Filter Name")));
}

void WindowFeatures::nameCountdown() {
    // The seconds left are read as they are shown; the empty countdown by what it is for.
    QLabel* countdown = m_controller.countdownField;
    countdown->setAccessibleName(countdown->text().isEmpty()
                                     ? m_captions.text(QStringLiteral("Countdown Name"))
                                     : countdown->text());
}

// Leaves a selection the user has made alone, and does nothing with an empty table.
void WindowFeatures::selectFirstRowIfNone() {
    // When the countdown ends the keyboard starts on the first row: Down goes to the second.
    QTableView* table = m_controller.tableview;
    QItemSelectionModel* selection = table->selectionModel();
    QAbstractItemModel* model = table->model();
    if (model->rowCount() == 0 || selection->hasSelection())
        return;
    // The index is one of the proxy, so this is the first row as shown, after filter and sort.
    // Setting the current index as well as the selection is what lets the arrow keys go on from
    // there.
    selection->setCurrentIndex(model->index(0, 0),
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Without a selected device the pane gets an empty value and an empty MAC. The MAC is looked up at
// each call, so calling this again is enough to show one learnt since.
void WindowFeatures::showSelection() {
    const std::optional<ShownDevice> device = m_actions->selectedDevice();
    m_details->showDevice(device, device ? macFor(*device) : QString());
}

// Gathers the report from the added addresses as they are now. The outcome comes back through
// SearchReport::changed, which fills the warnings and the dialog.
void WindowFeatures::collectReport() {
    std::vector<std::string> targets;
    for (const QString& text : m_added->texts())
        targets.push_back(text.toStdString());
    m_report->collect(targets, m_added->addresses().size());
}

void WindowFeatures::showReport() {
    // The dialog is made once and used again. It has to exist before the report is collected,
    // because the changed handler passes the text on only to a dialog that is there.
    if (m_reportDialog == nullptr)
        m_reportDialog = new ReportDialog(m_captions, &m_window);
    collectReport();
    m_reportDialog->show();
    // show does nothing for a dialog that is already open, so raise and activateWindow bring it
    // forward from behind other windows.
    m_reportDialog->raise();
    m_reportDialog->activateWindow();
}

// Decides whether a URL may be opened, cheapest check first: other storage passes, a host that is
// no address is turned down, a refused kind of address is turned down with a note, and a doubtful
// claim is put to the user. It can block on that question, so callers must expect the list to have
// changed when it returns.
bool WindowFeatures::mayOpen(const QUrl& url, const QModelIndex& row) {
    // Other storage: its URLs were built from addresses heard on a local subnet or link
    // (IPv6 and host names included), never from a text the box chose.
    if (row.data(DeviceRows::kOtherStorageRole).isValid())
        return true;
    const std::optional<std::uint32_t> address = DeviceAddress::parse(url.host());
    if (!address)
        return false;
    // The networks are read at each opening, as interfaces come and go, and the one reading serves
    // both the refusal and the question, so the two cannot disagree.
    const std::vector<DeviceAddress::LocalNetwork> networks = DeviceAddress::localNetworks();
    const DeviceAddress::Refusal refusal = DeviceAddress::refusal(*address, networks);
    if (refusal != DeviceAddress::Refusal::None) {
        m_status->showNote(m_captions.text(refusalKey(refusal), {url.host()}));
        return false;
    }
    const std::optional<ShownDevice> device = DeviceRows::deviceAt(row);
    if (!device)
        return true;
    // A claim by another sender off the local subnets or of this machine's own address, or a
    // published device's address off the local subnets: the user decides.
    const QString text =
        DeviceDetails::openQuestion(*device, url.host(), url.toString(), networks, m_captions);
    if (text.isEmpty())
        return true;
    QMessageBox question(QMessageBox::Warning, m_captions.text(QStringLiteral("Confirm Title")),
                         text, QMessageBox::NoButton, &m_window);
    question.setObjectName(QStringLiteral("confirmOpen"));
    QPushButton* open =
        question.addButton(m_captions.text(QStringLiteral("Open Anyway")), QMessageBox::AcceptRole);
    QPushButton* cancel =
        question.addButton(m_captions.text(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    // Cancel is the default and the escape button, so Enter, Escape and closing the box all leave
    // the page unopened; it takes a deliberate choice to open it.
    question.setDefaultButton(cancel);
    question.setEscapeButton(cancel);
    question.exec();
    return question.clickedButton() == open;
}

// When the resize event arrives the window already has its new size, which detailsFit reads. The
// event is not consumed: the base class answers false and the window handles it as usual.
bool WindowFeatures::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_window && event->type() == QEvent::Resize)
        placeDetails();
    return QObject::eventFilter(watched, event);
}

// Compares the window's own width with what table and pane need at least. With a window of 700 and
// margins of 9 on each side the room is 682; a table minimum of 450, a handle of 5 and a pane of
// 220 need 675, so both fit. The table's minimum comes from fitColumns.
bool WindowFeatures::detailsFit() const {
    const QWidget* central = m_window.centralWidget();
    const QMargins margins =
        central->layout() != nullptr ? central->layout()->contentsMargins() : QMargins();
    const int room = m_window.width() - margins.left() - margins.right();
    const int need = m_controller.tableview->minimumWidth() + m_splitter->handleWidth() +
                     m_details->minimumSizeHint().width();
    return room >= need;
}

void WindowFeatures::rememberChoice(const char* key, bool on) {
    // Setting a choice from the file it came from would only write the same file again.
    if (!m_restoring)
        WindowSettings::setValue(key, on);
}

void WindowFeatures::placeDetails() {
    // The action keeps its check mark when the room is too small, so the pane comes back by itself
    // once the window is wide enough.
    const bool shown = showDetails->isChecked() && detailsFit();
    // isVisibleTo asks whether the pane would show if the window did; isVisible would be false for
    // as long as the window itself is not shown, as during start. Acting only on a difference
    // spares needless layout work at each resize.
    if (m_details->isVisibleTo(&m_window) != shown)
        m_details->setVisible(shown);
}

// Widens each shown column to fit its title and a typical value, then sets the table's minimum
// size so that the shown columns fit without scrolling sideways. It has to run again when titles
// or the choice of columns change.
void WindowFeatures::fitColumns() {
    QTableView* table = m_controller.tableview;
    QHeaderView* header = table->horizontalHeader();
    const QStyle* style = table->style();
    const int headerMargin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const int markSize = style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header);
    const int cellMargin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    const QAbstractItemModel* model = table->model();
    const int columns = model->columnCount();
    int lastShown = columns - 1;
    // Finds the last column that is not hidden, as that is the one that stretches. The loop stops
    // at 0, so the index stays valid even if all are hidden.
    while (lastShown > 0 && header->isSectionHidden(lastShown))
        --lastShown;
    int total = 0;
    for (int column = 0; column < columns; ++column) {
        if (header->isSectionHidden(column))
            continue;
        QFont headerFont = header->font();
        // A font the model gives for a title takes the place of the header's own when it is drawn,
        // so it is the one to measure with.
        const QVariant modelFont = model->headerData(column, Qt::Horizontal, Qt::FontRole);
        if (modelFont.isValid())
            headerFont = modelFont.value<QFont>();
        const QString title = model->headerData(column, Qt::Horizontal).toString();
        // Room for the title, margins and the sort mark: a title of 60 pixels with a margin of 4
        // and a mark of 16 needs 60 + 16 + 16 = 92.
        const int titleWidth =
            QFontMetrics(headerFont).horizontalAdvance(title) + 4 * headerMargin + markSize;
        // Columns after the third have no typical value; value then gives an empty text instead of
        // failing, and what remains is the margins, so the title usually decides.
        const int valueWidth =
            QFontMetrics(table->font()).horizontalAdvance(kTypicalValues.value(column)) +
            4 * cellMargin + 8;
        const int need = std::max(titleWidth, valueWidth);
        if (column < lastShown) {
            // Columns are widened but not narrowed here, so a width the user has dragged larger
            // stays and counts in the total as it is.
            if (header->sectionSize(column) < need)
                header->resizeSection(column, need);
            total += header->sectionSize(column);
        } else {
            // The last column stretches, but never below the size it had when stretching
            // began: give it just what it needs.
            header->setStretchLastSection(false);
            header->resizeSection(column, need);
            header->setStretchLastSection(true);
            total += need;
        }
    }
    const int frame = 2 * table->frameWidth();
    const int scrollBar = table->verticalScrollBar()->sizeHint().width();
    // Room for the vertical scroll bar is kept even while it is not shown, so its appearance does
    // not cover the last column.
    table->setMinimumWidth(total + frame + scrollBar);
    // The header and four rows; the window's minimum follows from its layout.
    const int rows = 4 * std::max(table->verticalHeader()->defaultSectionSize(),
                                  QFontMetrics(table->font()).height());
    table->setMinimumHeight(header->sizeHint().height() + rows + frame);
    // The table's minimum width has just changed and detailsFit depends on it, so the pane is
    // placed anew.
    placeDetails();
}
