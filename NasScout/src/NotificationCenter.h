// NotificationCenter.h - post a named notification from any thread; observers receive it on the
// main (GUI) thread, without the poster waiting.
//
// Threads: postNotificationName from any thread; addObserver/removeObserver on the main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

extern const QString kReflashLanguage;        // "AddEarthquakesNotif"
extern const QString kEarthquakesErrorNotif;  // "EarthquakeErrorNotif"
extern const QString kEarthquakesMsgErrorKey; // "EarthquakesMsgErrorKey"

struct Notification {
    QString name;
    QObject* object = nullptr;
    QVariantMap userInfo;
};

class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static NotificationCenter* defaultCenter();

    // handler runs on the main thread for every notification of that name, from any sender,
    // for as long as observer lives.
    void addObserver(QObject* observer, const QString& name,
                     std::function<void(const Notification&)> handler);
    void removeObserver(QObject* observer);

    // Queues the notification for delivery on the main thread and returns at once.
    void postNotificationName(const QString& name, QObject* object,
                              const QVariantMap& userInfo = {});

private:
    explicit NotificationCenter(QObject* parent = nullptr);
    void deliver(const Notification& note);

    struct Observer {
        QPointer<QObject> observer;
        QString name;
        std::function<void(const Notification&)> handler;
    };
    std::vector<Observer> m_observers;
};
