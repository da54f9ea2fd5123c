// ColumnChooser.cpp - the added columns, their cells and their menu.
#include "ColumnChooser.h"

#include "DeviceRows.h"
#include "DisplayText.h"
#include "SeenTime.h"
#include "WindowSettings.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QStandardItemModel>

// Keeps a fixed set of optional table columns in step with checkable menu actions. An action's
// toggle leads to setShown, which creates the model column on first use, hides or shows its header
// section and stores the choice. Cells are written by fill, which reads the device held in column
// 0 of a row and runs after a column is created, when top-level rows are inserted, and on refill.
// A column is found again through the key stored in its header, so that key must be set before
// titles or cells are written.
ColumnChooser::ColumnChooser(QStandardItemModel* model, QHeaderView* header, Captions captions,
                             MacFor macFor, QObject* parent)
    : QObject(parent), m_model(model), m_header(header), m_captions(std::move(captions)),
      m_macFor(std::move(macFor)), m_menu(new QMenu(header)) {
    m_menu->setObjectName(QStringLiteral("columnsMenu"));
    const QList<std::pair<const char*, const char*>> extras = {{"Vendor", "Field Vendor"},
                                                               {"Product", "Field Product"},
                                                               {"Firmware", "Field Firmware"},
                                                               {"MAC", "Field MAC"},
                                                               {"LastSeen", "Field Last Seen"}};
    for (const auto& [key, caption] : extras) {
        Extra extra{QString::fromLatin1(key), QString::fromLatin1(caption), new QAction(m_menu)};
        extra.action->setObjectName(QStringLiteral("actionColumn") + extra.key);
        extra.action->setCheckable(true);
        m_menu->addAction(extra.action);
        // The lambda holds its own copy of the key, because extra is a local that ends with this
        // pass of the loop.
        const QString k = extra.key;
        connect(extra.action, &QAction::toggled, this, [this, k](bool on) { setShown(k, on); });
        m_extras.push_back(extra);
    }
    connect(m_model, &QStandardItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid())
                    fill(first, last);
            });
    // Without this policy the header does not emit customContextMenuRequested.
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { m_menu->popup(m_header->viewport()->mapToGlobal(at)); });
    retranslate();
    // Read once before the loop: each setChecked(true) below runs setShown, which overwrites the
    // stored list with the actions checked so far. With Vendor and MAC stored, the setting is
    // briefly Vendor alone, then both again.
    const QStringList chosen =
        WindowSettings::value(WindowSettings::kColumns, QStringList()).toStringList();
    for (Extra& extra : m_extras)
        extra.action->setChecked(chosen.contains(extra.key));
}

QAction* ColumnChooser::action(const QString& key) const {
    for (const Extra& extra : m_extras) {
        if (extra.key == key)
            return extra.action;
    }
    return nullptr;
}

// Matches the key role and not the title, so a change of language does not lose the column.
int ColumnChooser::column(const QString& key) const {
    for (int c = 0; c < m_model->columnCount(); ++c) {
        if (m_model->headerData(c, Qt::Horizontal, kColumnKeyRole).toString() == key)
            return c;
    }
    return -1;
}

void ColumnChooser::setShown(const QString& key, bool shown) {
    QAction* toggle = action(key);
    if (toggle == nullptr)
        return;
    // A direct call only flips the action here; the toggled signal re-enters with both states
    // equal, and that inner call does the work once.
    if (toggle->isChecked() != shown) {
        toggle->setChecked(shown); // comes back here through toggled
        return;
    }
    int c = column(key);
    if (c < 0 && shown) {
        // The new column goes last: with three columns present, c is 3 and the count becomes 4.
        c = m_model->columnCount();
        m_model->setColumnCount(c + 1);
        m_model->setHeaderData(c, Qt::Horizontal, key, kColumnKeyRole);
        retranslate();
        fill(0, m_model->rowCount() - 1);
    }
    if (c >= 0)
        m_header->setSectionHidden(c, !shown);
    // Rebuilt from the actions, so the stored order is the menu's, not the order of choosing.
    QStringList chosen;
    for (const Extra& extra : m_extras) {
        if (extra.action->isChecked())
            chosen << extra.key;
    }
    WindowSettings::setValue(WindowSettings::kColumns, chosen);
}

void ColumnChooser::refill() {
    fill(0, m_model->rowCount() - 1);
}

void ColumnChooser::retranslate() {
    m_menu->setTitle(m_captions.text(QStringLiteral("Menu Columns")));
    for (const Extra& extra : m_extras) {
        const QString title = m_captions.text(extra.caption);
        extra.action->setText(title);
        const int c = column(extra.key);
        if (c >= 0)
            m_model->setHeaderData(c, Qt::Horizontal, title);
    }
}

// Returns the raw value; an unknown key or a last-seen time of 0 or less gives an empty text.
QString ColumnChooser::text(const QString& key, const ShownDevice& device) const {
    const deviceinfo& record = device.entry.record;
    if (key == QLatin1String("Vendor"))
        return DisplayText::fromSlot(record.factory, sizeof record.factory);
    if (key == QLatin1String("Product"))
        return DisplayText::fromSlot(record.product, sizeof record.product);
    if (key == QLatin1String("Firmware"))
        return DisplayText::fromSlot(record.firmware, sizeof record.firmware);
    if (key == QLatin1String("MAC"))
        return m_macFor ? m_macFor(device) : device.mac;
    if (key == QLatin1String("LastSeen") && device.entry.origin.nLastSeen > 0)
        return SeenTime::fromSecs(device.entry.origin.nLastSeen);
    return QString();
}

void ColumnChooser::fill(int firstRow, int lastRow) {
    std::vector<std::pair<int, QString>> columns;
    for (const Extra& extra : m_extras) {
        const int c = column(extra.key);
        // Hidden columns count too, so showing one again needs no new fill.
        if (c >= 0)
            columns.emplace_back(c, extra.key);
    }
    if (columns.empty())
        return;
    for (int row = firstRow; row <= lastRow && row < m_model->rowCount(); ++row) {
        const QVariant data = m_model->index(row, 0).data(DeviceRows::kDeviceRole);
        // A row without a device in column 0 keeps its added cells untouched.
        if (!data.canConvert<ShownDevice>())
            continue;
        const ShownDevice device = data.value<ShownDevice>();
        const QString tip = m_model->index(row, 0).data(Qt::ToolTipRole).toString();
        for (const auto& [c, key] : columns) {
            const QString value = text(key, device);
            auto* item = new QStandardItem(DisplayText::visible(value));
            item->setEditable(false);
            // The sort key is made from the raw value, not from the text prepared for display.
            item->setData(DeviceRows::sortKey(key, value), DeviceRows::kSortRole);
            item->setToolTip(tip);
            QStandardItem* first = m_model->item(row, 0);
            if (first != nullptr) {
                item->setForeground(first->foreground());
            }
            // The model takes ownership of the item and deletes the one it replaces, so repeated
            // fills do not pile up cells.
            m_model->setItem(row, c, item);
        }
    }
}
