// DesktopNotifier.h - a desktop notification through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus): "a new device appeared".
//
// The call is asynchronous and its answer is not waited for; without a session bus or a
// notification service nothing is shown and nothing fails.
//
// Threads: GUI thread only.
#pragma once

#include <QObject>
#include <QString>

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    explicit DesktopNotifier(QObject* parent = nullptr);

    // Shows summary and body under the application's name; false when there is no session bus.
    bool notify(const QString& summary, const QString& body);
};
