// The notification centre: delivery on the main thread, in posting order, without the poster
// waiting, and only to observers that are still there.
#include "CaptionTestSupport.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

// Registers lambdas on QObject observers, posts through the shared
// NotificationCenter::defaultCenter(), then runs the main thread's queue with DrainNotifications
// and checks what arrived. The lambdas write to locals of their test by reference, so each
// observer is removed, or destroyed, before those locals go out of scope. A check placed before
// the drain shows what has not been delivered yet, and one placed after it shows the result.
const QString kName = QStringLiteral("nasscout.test.ping");
const QString kOther = QStringLiteral("nasscout.test.other");

// Pins the literal texts, which do not follow from the identifiers: kReflashLanguage reads
// "AddEarthquakesNotif". Code that spells out the text instead of using the constant would stop
// matching if one changed.
TEST(CaptionNotificationCenter, ConstantsHaveTheirTexts) {
    EXPECT_EQ(kReflashLanguage, QString("AddEarthquakesNotif"));
    EXPECT_EQ(kEarthquakesErrorNotif, QString("EarthquakeErrorNotif"));
    EXPECT_EQ(kEarthquakesMsgErrorKey, QString("EarthquakesMsgErrorKey"));
}

TEST(CaptionNotificationCenter, PostFromAWorkerArrivesOnTheMainThreadWithoutThePosterWaiting) {
    QCoreApplication* app = EnsureCoreApplication();
    NotificationCenter* center = NotificationCenter::defaultCenter();
    QObject observer;
    std::vector<int> seen;
    bool onMain = true;
    QObject sender;
    center->addObserver(&observer, kName, [&](const Notification& n) {
        // Accumulated with &&, so a single delivery on another thread leaves it false for good.
        // The lambda touches seen and onMain without a lock, which relies on that same main-thread
        // delivery.
        onMain = onMain && QThread::currentThread() == app->thread();
        EXPECT_EQ(n.object, &sender);
        seen.push_back(n.userInfo.value("i").toInt());
    });

    // The main thread is blocked until every post has returned: a post that waited for its
    // delivery would never return.
    std::promise<void> posted;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            center->postNotificationName(kName, &sender, {{"i", i}});
        }
        // Reached after the hundredth post has returned, so the future becomes ready without any
        // delivery having taken place.
        posted.set_value();
    });
    const bool returned =
        posted.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Joined before the assertion: ASSERT_TRUE returns from the test on failure, and destroying a
    // std::thread that is still joinable ends the process.
    worker.join();
    ASSERT_TRUE(returned);
    EXPECT_TRUE(seen.empty()) << "delivered before the main thread ran its event loop";

    ASSERT_TRUE(DrainNotifications());
    // An assertion rather than an expectation, because the loop below indexes seen up to 99.
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    }
    EXPECT_TRUE(onMain);
    center->removeObserver(&observer);
}

TEST(CaptionNotificationCenter, PostOnTheMainThreadIsQueuedSendIsImmediate) {
    EnsureCoreApplication();
    NotificationCenter* center = NotificationCenter::defaultCenter();
    QObject observer;
    int count = 0;
    center->addObserver(&observer, kName, [&](const Notification&) { ++count; });
    center->postNotificationName(kName, nullptr);
    EXPECT_EQ(count, 0);
    // The direct send overtakes the post made before it: count goes from 0 to 1 here, and the
    // queued post brings it to 2 in the drain.
    center->sendNotificationName(kName, nullptr);
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(DrainNotifications());
    EXPECT_EQ(count, 2);
    center->removeObserver(&observer);
}

TEST(CaptionNotificationCenter, DeliversByNameToLiveRegisteredObserversOnly) {
    EnsureCoreApplication();
    NotificationCenter* center = NotificationCenter::defaultCenter();
    int named = 0;
    int other = 0;
    int removed = 0;
    int destroyed = 0;
    int removedByPeer = 0;
    QObject a;
    QObject b;
    QObject c;
    QObject d;
    auto gone = std::make_unique<QObject>();
    // The 0 expected for removedByPeer depends on a, registered earlier, being called before d
    // within the same delivery.
    center->addObserver(&a, kName, [&](const Notification&) {
        ++named;
        // A handler that removes another observer: that one is not called for this post.
        center->removeObserver(&d);
    });
    center->addObserver(&b, kOther, [&](const Notification&) { ++other; });
    center->addObserver(&c, kName, [&](const Notification&) { ++removed; });
    center->addObserver(&d, kName, [&](const Notification&) { ++removedByPeer; });
    center->addObserver(gone.get(), kName, [&](const Notification&) { ++destroyed; });
    // A null observer shares the counter of the destroyed one: neither registration may lead to a
    // call.
    center->addObserver(nullptr, kName, [&](const Notification&) { ++destroyed; });
    center->removeObserver(&c);
    // Destroyed without a removeObserver call, so the centre has to find out for itself that this
    // observer is gone.
    gone.reset();

    center->postNotificationName(kName, nullptr);
    ASSERT_TRUE(DrainNotifications());
    EXPECT_EQ(named, 1);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(removedByPeer, 0);
    center->removeObserver(&a);
    center->removeObserver(&b);
}

TEST(CaptionNotificationCenter, ErrorHandOffKeepsPostingOrder) {
    // The error of a document whose root ended first arrives after the refresh.
    EnsureCoreApplication();
    LogCapture quiet;
    NotificationCenter* center = NotificationCenter::defaultCenter();
    QObject observer;
    QStringList order;
    center->addObserver(&observer, kReflashLanguage,
                        [&](const Notification&) { order << kReflashLanguage; });
    center->addObserver(&observer, kEarthquakesErrorNotif,
                        [&](const Notification&) { order << kEarthquakesErrorNotif; });
    // The first root's end tag posts the refresh; the second root is then an error, as XML allows
    // one root element. One document thus yields both notifications.
    ParseOperation op("<LanguageCFG/><LanguageCFG/>");
    op.main(); // on this thread: both hand-offs are queued before anything is delivered
    EXPECT_TRUE(order.isEmpty());
    ASSERT_TRUE(DrainNotifications());
    EXPECT_EQ(order, QStringList({kReflashLanguage, kEarthquakesErrorNotif}));
    center->removeObserver(&observer);
}

} // namespace
