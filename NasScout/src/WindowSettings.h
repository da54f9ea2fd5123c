// WindowSettings.h - the window's remembered choices (sort, details pane, kept-up list,
// remembered devices shown, added addresses), in the user's settings file
// (~/.config/nasscout/nasscout.conf). Each change is written at once: closing the window ends
// the process without saving anything.
//
// Threads: any (QSettings is reentrant); the window uses them on the GUI thread.
#pragma once

#include <QString>
#include <QVariant>

namespace WindowSettings {

inline constexpr char kSortColumn[] = "table/sortColumn"; // -1: the registry's order
inline constexpr char kSortOrder[] = "table/sortOrder";   // Qt::SortOrder
inline constexpr char kShowDetails[] = "view/showDetails";
inline constexpr char kLiveList[] = "view/keepListUpToDate";
inline constexpr char kNotifyNew[] = "view/notifyNewDevices";
inline constexpr char kColumns[] = "view/columns";
inline constexpr char kShowRemembered[] = "view/showRememberedDevices";
inline constexpr char kShowOtherStorage[] = "view/showOtherStorage";
// "Also show devices from broker": on or off, the broker's URL, the topic prefix, the
// password file (the password itself is never stored).
inline constexpr char kBrokerEnabled[] = "broker/enabled";
inline constexpr char kBrokerUrl[] = "broker/url";
inline constexpr char kBrokerPrefix[] = "broker/prefix";
inline constexpr char kBrokerPasswordFile[] = "broker/passwordFile";
inline constexpr char kAddedAddresses[] = "search/addedAddresses"; // list of texts

QVariant value(const char* key, const QVariant& fallback = QVariant());
// Stores and writes the file at once.
void setValue(const char* key, const QVariant& value);

} // namespace WindowSettings
