// NotificationCenter.cpp - named notifications handed to the main thread by queued invocation.
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

const QString kReflashLanguage = QStringLiteral("AddEarthquakesNotif");
const QString kEarthquakesErrorNotif = QStringLiteral("EarthquakeErrorNotif");
const QString kEarthquakesMsgErrorKey = QStringLiteral("EarthquakesMsgErrorKey");

NotificationCenter::NotificationCenter(QObject* parent) : QObject(parent) {
    // Delivery happens on the thread the centre lives in: make that the main thread, also when
    // the first caller is a worker.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (thread() != app->thread()) {
            moveToThread(app->thread());
        }
    }
}

NotificationCenter* NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter;
    return center;
}

void NotificationCenter::addObserver(QObject* observer, const QString& name,
                                     std::function<void(const Notification&)> handler) {
    if (observer == nullptr || !handler) {
        return;
    }
    m_observers.push_back(Observer{m_nextId++, observer, name, std::move(handler)});
}

void NotificationCenter::removeObserver(QObject* observer) {
    m_observers.erase(std::remove_if(m_observers.begin(), m_observers.end(),
                                     [observer](const Observer& o) {
                                         return o.observer.isNull() || o.observer == observer;
                                     }),
                      m_observers.end());
}

void NotificationCenter::postNotificationName(const QString& name, QObject* object,
                                              const QVariantMap& userInfo) {
    Notification note{name, object, userInfo};
    QMetaObject::invokeMethod(
        this, [this, note] { deliver(note); }, Qt::QueuedConnection);
}

void NotificationCenter::sendNotificationName(const QString& name, QObject* object,
                                              const QVariantMap& userInfo) {
    if (QThread::currentThread() != thread()) {
        postNotificationName(name, object, userInfo);
        return;
    }
    deliver(Notification{name, object, userInfo});
}

void NotificationCenter::deliver(const Notification& note) {
    // Handlers may add or remove observers: walk a list of ids taken now, and look each one up
    // again before calling it, so a removed observer is not called.
    std::vector<quint64> ids;
    for (const Observer& o : m_observers) {
        if (o.name == note.name && !o.observer.isNull()) {
            ids.push_back(o.id);
        }
    }
    for (quint64 id : ids) {
        auto it = std::find_if(m_observers.begin(), m_observers.end(),
                               [id](const Observer& o) { return o.id == id; });
        if (it == m_observers.end() || it->observer.isNull()) {
            continue;
        }
        // Copy: the handler may change m_observers.
        std::function<void(const Notification&)> handler = it->handler;
        handler(note);
    }
    m_observers.erase(std::remove_if(m_observers.begin(), m_observers.end(),
                                     [](const Observer& o) { return o.observer.isNull(); }),
                      m_observers.end());
}
