// ColumnChooser.h - more columns for the table on request: vendor, product, firmware, MAC
// address and when the device was last seen (View > Columns, and the header's context menu).
//
// The window's own three columns stay as they are. A chosen column is added to the end of the
// rows' model the first time it is chosen and hidden, never removed, when it is unchosen, so
// that the columns after it keep their places. Its cells are filled from the device of each
// row whenever rows are inserted, and again on refill() (a MAC learnt later). The choice is
// remembered.
//
// Threads: GUI thread only.
#pragma once

#include "Captions.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QHeaderView;
class QMenu;
class QStandardItemModel;
struct ShownDevice;

class ColumnChooser : public QObject {
    Q_OBJECT
public:
    // The MAC address shown for a device ("" when not known).
    using MacFor = std::function<QString(const ShownDevice&)>;

    // The header role that names an added column ("Vendor", "Product", "Firmware", "MAC",
    // "LastSeen").
    static constexpr int kColumnKeyRole = Qt::UserRole + 3;

    ColumnChooser(QStandardItemModel* model, QHeaderView* header, Captions captions, MacFor macFor,
                  QObject* parent = nullptr);

    // The submenu of checkable columns, for the View menu and the header.
    QMenu* menu() const { return m_menu; }
    // The action of a column key; null for an unknown key.
    QAction* action(const QString& key) const;
    void setShown(const QString& key, bool shown);
    // The source column of an added column; -1 before it was first chosen.
    int column(const QString& key) const;
    // Fills every row's added cells again.
    void refill();
    void retranslate();

private:
    struct Extra {
        QString key;
        QString caption; // the caption key of its title
        QAction* action = nullptr;
    };
    void fill(int firstRow, int lastRow);
    QString text(const QString& key, const ShownDevice& device) const;

    QStandardItemModel* m_model;
    QHeaderView* m_header;
    Captions m_captions;
    MacFor m_macFor;
    QMenu* m_menu;
    std::vector<Extra> m_extras;
};
