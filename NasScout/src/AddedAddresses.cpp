// AddedAddresses.cpp - the addresses every search also asks.
#include "AddedAddresses.h"

#include "Controller.h"
#include "SearchDeviceOpt.h"
#include "WindowSettings.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

// Turns the texts a user typed into addresses for the discovery library and saves the list between
// runs. A text passes from add() to expand(), which resolves on a pool thread, then back to the
// GUI thread, where handToLibrary() replaces the library's targets, may probe, and redraws the
// list dialog. remove() takes that path through apply(). The constructor only reads the saved
// texts; nothing reaches the library until add(), remove() or apply() runs.
AddedAddresses::AddedAddresses(Controller& controller, QMainWindow& window, Captions captions,
                               SearchTargets::Resolver resolve, QObject* parent)
    : QObject(parent), m_controller(controller), m_window(window), m_captions(std::move(captions)),
      m_resolve(std::move(resolve)),
      m_texts(WindowSettings::value(WindowSettings::kAddedAddresses).toStringList()) {}

void AddedAddresses::expand(
    const QStringList& texts,
    const std::function<void(bool, const std::vector<std::string>&, const QString&)>& finish) {
    // The worker gets its own copies of the texts and the resolver, so it reads no member of this
    // object from the other thread.
    std::vector<std::string> inputs;
    for (const QString& text : texts)
        inputs.push_back(text.toStdString());
    const SearchTargets::Resolver resolve = m_resolve;
    // Tells the queued result whether this object still exists. The finish lambdas capture this,
    // so running one after the destructor would touch freed memory.
    const QPointer<AddedAddresses> self(this);
    // A host name may wait for the name service: never on the GUI thread.
    QThreadPool::globalInstance()->start([inputs, resolve, self, finish] {
        std::vector<std::string> addresses;
        std::string error;
        const bool ok = SearchTargets::ExpandTargets(inputs, addresses, error, resolve);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, finish, ok, addresses, error] {
                if (self)
                    finish(ok, addresses, QString::fromStdString(error));
            },
            Qt::QueuedConnection);
    });
}

// Blank text, or text already listed, returns without a done() signal. The comparison is exact, so
// "nas" and "NAS" are two entries.
void AddedAddresses::add(const QString& text) {
    const QString given = text.trimmed();
    if (given.isEmpty() || m_texts.contains(given))
        return;
    // The new text goes into a copy, so a refusal leaves m_texts, the saved setting and the
    // library's targets as they were.
    QStringList next = m_texts;
    next << given;
    expand(next, [this, given, next](bool ok, const std::vector<std::string>& addresses,
                                     const QString& error) {
        if (!ok) {
            emit done(false, m_captions.text(QStringLiteral("Add Address Refused"), {error}));
            return;
        }
        // Must come before handToLibrary(), whose refreshList() fills the dialog from m_texts.
        m_texts = next;
        store();
        // During the countdown the table follows what the probe finds; after it the table
        // stands still, so a new search shows what the added address answers.
        const bool searching = !m_controller.refreshbutton->isEnabled();
        // The targets go in before the click, so the search it starts already has them. A running
        // countdown gets a probe, a finished one a fresh search, never both.
        handToLibrary(addresses, searching);
        if (!searching)
            m_controller.refreshbutton->click();
        emit done(true, m_captions.text(QStringLiteral("Added Address Searching"), {given}));
    });
}

void AddedAddresses::remove(const QString& text) {
    if (!m_texts.removeOne(text))
        return;
    // The shorter list is saved at once; unless it is empty, the library and the dialog follow
    // only when the worker's result is back.
    store();
    apply(false);
}

void AddedAddresses::apply(bool probe) {
    // With nothing to expand, the empty list is handed over directly, and no probe follows even if
    // one was asked for.
    if (m_texts.isEmpty()) {
        handToLibrary({}, false);
        return;
    }
    expand(m_texts, [this, probe](bool ok, const std::vector<std::string>& addresses,
                                  const QString& error) {
        if (!ok) {
            // A name that no longer resolves: the rest still count.
            emit done(false, m_captions.text(QStringLiteral("Add Address Refused"), {error}));
        }
        handToLibrary(ok ? addresses : std::vector<std::string>(), probe && ok);
    });
}

void AddedAddresses::handToLibrary(const std::vector<std::string>& addresses, bool probe) {
    m_addresses = addresses;
    // These pointers borrow the strings in addresses, which must stay unchanged until the call
    // below returns.
    std::vector<const char*> list;
    list.reserve(addresses.size());
    for (const std::string& address : addresses) {
        // A local subnet's broadcast address is no device's: left out, so the rest still count.
        if (search_dll_check_target(address.c_str()) == SEARCHDEVICE_TARGET_OK)
            list.push_back(address.c_str());
    }
    // Also runs for an empty list, which is how the last removal reaches the library.
    search_dll_set_targets(list.data(), static_cast<int>(list.size()));
    if (probe)
        m_controller.deviceList().probeNow();
    refreshList();
    emit applied(addresses.size());
}

void AddedAddresses::store() {
    WindowSettings::setValue(WindowSettings::kAddedAddresses, m_texts);
}

void AddedAddresses::askToAdd() {
    // open() returns at once, so the dialog lives on the heap and WA_DeleteOnClose frees it.
    // Cancelling emits no textValueSelected, so nothing is added.
    auto* ask = new QInputDialog(&m_window);
    ask->setObjectName(QStringLiteral("addAddressDialog"));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(m_captions.text(QStringLiteral("Add Address Title")));
    ask->setLabelText(m_captions.text(QStringLiteral("Add Address Prompt")));
    ask->setInputMode(QInputDialog::TextInput);
    connect(ask, &QInputDialog::textValueSelected, this, &AddedAddresses::add);
    ask->open();
}

void AddedAddresses::showList() {
    if (m_listDialog != nullptr) {
        m_listDialog->raise();
        return;
    }
    m_listDialog = new QDialog(&m_window);
    m_listDialog->setObjectName(QStringLiteral("addedAddressesDialog"));
    m_listDialog->setAttribute(Qt::WA_DeleteOnClose);
    m_listDialog->setWindowTitle(m_captions.text(QStringLiteral("Added Addresses Title")));
    auto* empty = new QLabel(m_captions.text(QStringLiteral("Added Addresses Empty")));
    empty->setObjectName(QStringLiteral("addedAddressesEmpty"));
    empty->setWordWrap(true);
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("addedAddressesList"));
    list->setAccessibleName(m_captions.text(QStringLiteral("Added Addresses Title")));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QPushButton* add = buttons->addButton(m_captions.text(QStringLiteral("Add Address")),
                                          QDialogButtonBox::ActionRole);
    QPushButton* remove =
        buttons->addButton(m_captions.text(QStringLiteral("Remove")), QDialogButtonBox::ActionRole);
    remove->setObjectName(QStringLiteral("addedAddressesRemove"));
    buttons->button(QDialogButtonBox::Close)->setText(m_captions.text(QStringLiteral("Close")));
    connect(buttons, &QDialogButtonBox::rejected, m_listDialog, &QDialog::reject);
    connect(add, &QPushButton::clicked, this, &AddedAddresses::askToAdd);
    // The text is passed as a copy because removing the last entry runs refreshList() within this
    // call, and its clear() deletes the item.
    connect(remove, &QPushButton::clicked, this, [this, list] {
        if (QListWidgetItem* item = list->currentItem())
            this->remove(item->text());
    });
    connect(m_listDialog, &QObject::destroyed, this, [this] { m_listDialog = nullptr; });
    auto* layout = new QVBoxLayout(m_listDialog);
    layout->addWidget(empty);
    layout->addWidget(list, 1);
    layout->addWidget(buttons);
    // Has to follow the layout calls: they make the widgets children of the dialog, and
    // refreshList() uses what findChild() returns without a null test.
    refreshList();
    m_listDialog->resize(420, 300);
    m_listDialog->show();
}

void AddedAddresses::refreshList() {
    if (m_listDialog == nullptr)
        return;
    auto* list = m_listDialog->findChild<QListWidget*>(QStringLiteral("addedAddressesList"));
    auto* empty = m_listDialog->findChild<QLabel*>(QStringLiteral("addedAddressesEmpty"));
    auto* remove = m_listDialog->findChild<QPushButton*>(QStringLiteral("addedAddressesRemove"));
    list->clear();
    list->addItems(m_texts);
    // clear() dropped the selection; choosing the first row gives Remove a target again.
    if (!m_texts.isEmpty())
        list->setCurrentRow(0);
    empty->setVisible(m_texts.isEmpty());
    list->setVisible(!m_texts.isEmpty());
    remove->setEnabled(!m_texts.isEmpty());
}
