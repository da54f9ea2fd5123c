// DeviceRows.h - the items of one table row: the text shown (made safe to draw), the key the
// column sorts by, the tooltip, and the device the row stands for.
//
// Threads: GUI thread (items and models are widgets' data).
#pragma once

#include "Captions.h"
#include "DeviceSearchInterface.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <string>

struct DeviceView;
class QModelIndex;
class QStandardItem;

// What one row of the table stands for.
struct ShownDevice {
    DeviceEntry entry;       // the registry's record and where it came from
    bool remembered = false; // not found in this search: made from the remembered devices
    QString mac;             // the remembered MAC address ("" when none)
    // A device another site's finder published to the broker: its site's name (empty for a
    // device found here), and whether that finder is offline.
    QString site;
    bool siteOffline = false;
    bool siteStale = false;      // its summary was not refreshed for three intervals
    bool siteIncomplete = false; // its devices do not match its summary (yet)
};
Q_DECLARE_METATYPE(ShownDevice)

namespace DeviceRows {

// The proxy sorts by this role: numbers for addresses, folded text for the rest.
inline constexpr int kSortRole = Qt::UserRole + 1;
// Column 0 holds the ShownDevice under this role (and the row's texts under Qt::UserRole).
inline constexpr int kDeviceRole = Qt::UserRole + 2;
// Column 0 of a row of other storage (View > Also show other storage) holds under this role
// the URLs its search built, {"http": Log In, "smb": My storage}: they open it instead of
// http:// and smb:// to the record's address. Other rows have nothing under it.
inline constexpr int kOtherStorageRole = Qt::UserRole + 3;

// The key a cell sorts by: a canonical IPv4 address as a zero-padded number text, so that
// 10.0.0.9 < 10.0.0.20 < 10.0.0.100; anything else (and an IP text that is no address, after
// every address) as case-folded text.
QString sortKey(const QString& columnKey, const QString& text);

// The cells of one row for columns columnCount, the column keys naming which text of row each
// shows (a column without a key stays empty). Cells are read-only; column 0 carries row and
// device. The tooltip tells host, addresses and product.
QList<QStandardItem*> makeItems(const QVariantMap& row, const ShownDevice& device,
                                const QStringList& columnKeys, int columnCount,
                                const Captions& captions);

// The device a row stands for, from any cell of it; none when the row has none.
std::optional<ShownDevice> deviceAt(const QModelIndex& index);

// The lines of a device's tooltip, made safe to draw.
QString tooltip(const ShownDevice& device, const Captions& captions);

// A published device's site as shown: "NAME (offline)", "NAME (stale)", "NAME (incomplete)"
// (in that order of precedence) or the name.
QString siteText(const ShownDevice& device, const Captions& captions);

// A registry entry made of texts kept elsewhere (remembered devices): each is cut to the 31
// bytes of its slot.
// A registry entry made of a device's texts (published devices): each cut to the 31 bytes of
// its slot, the view's sender as the entry's.
DeviceEntry entryFromView(const DeviceView& view);
DeviceEntry entryFromTexts(const std::string& id, const std::string& ip, const std::string& host,
                           const std::string& product, const std::string& vendor,
                           const std::string& firmware, const std::string& osVersion);

} // namespace DeviceRows
