// SpinLockTest.cpp - LockSpinning: exclusion under contention, and the fall-back to lock().
#include "SpinLock.h"

#include <gtest/gtest.h>

#include <boost/thread/mutex.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using SearchDeviceCommon::LockSpinning;

// Threads that increment a plain counter under the lock lose no increment, with the mutex
// types the hand-off and the log use.
template <class Mutex> void ExpectExclusion() {
    Mutex mutex;
    long counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 50000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                LockSpinning(mutex);
                const long seen = counter;
                counter = seen + 1;
                mutex.unlock();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

TEST(SpinLock, ExcludesWithStdMutex) {
    ExpectExclusion<std::mutex>();
}

TEST(SpinLock, ExcludesWithBoostMutex) {
    ExpectExclusion<boost::mutex>();
}

// A holder that keeps the mutex far past the spinning time: the caller gets the lock only
// after the holder has let it go (it waits in lock() rather than returning without it).
TEST(SpinLock, LongHoldEndsInTheLock) {
    std::mutex mutex;
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::thread holder([&] {
        mutex.lock();
        held = true;
        std::this_thread::sleep_for(SearchDeviceCommon::kSpinLimit * 50);
        released = true;
        mutex.unlock();
    });
    while (!held)
        std::this_thread::yield();
    LockSpinning(mutex);
    EXPECT_TRUE(released.load());
    mutex.unlock();
    holder.join();
}

} // namespace
