// NotificationCenter.h - post a named notification from any thread; observers receive it on the
// main (GUI) thread, without the poster waiting.
//
// Threads: postNotificationName and sendNotificationName from any thread;
// addObserver/removeObserver on the main thread. A QCoreApplication must exist before the first
// call of defaultCenter().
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
    QObject* object = nullptr; // the sender; compare it, do not rely on it still living
    QVariantMap userInfo;
};

class NotificationCenter : public QObject {
    Q_OBJECT
public:
    // The process-wide centre; it lives on the application's main thread.
    static NotificationCenter* defaultCenter();

    // handler runs on the main thread for every notification of that name, from any sender,
    // for as long as observer lives (a null observer registers nothing).
    void addObserver(QObject* observer, const QString& name,
                     std::function<void(const Notification&)> handler);
    // Drops every registration of observer; none of its handlers runs afterwards.
    void removeObserver(QObject* observer);

    // Queues the notification for delivery on the main thread and returns at once, also when
    // called on the main thread. Notifications are delivered in the order they were posted.
    void postNotificationName(const QString& name, QObject* object,
                              const QVariantMap& userInfo = {});
    // Delivers the notification at once when called on the main thread (its observers run
    // before this returns); from any other thread it queues it as postNotificationName does.
    void sendNotificationName(const QString& name, QObject* object,
                              const QVariantMap& userInfo = {});

private:
    explicit NotificationCenter(QObject* parent = nullptr);
    void deliver(const Notification& note);

    struct Observer {
        quint64 id;
        QPointer<QObject> observer;
        QString name;
        std::function<void(const Notification&)> handler;
    };
    std::vector<Observer> m_observers;
    quint64 m_nextId = 1;
};
