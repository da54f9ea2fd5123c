// CallbackEntries.h - what a test's result callback keeps: one entry per call, in arrival order,
// with waits that have a deadline. It also watches that the callback is never entered by two
// threads at once: it counts the calls inside and keeps the most seen together. An optional
// hold inside each call widens the window in which a second call could overlap it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

template <class Entry> class CallbackEntries {
public:
    // The callback's work once it has made its entry: counted in and held, kept, counted out,
    // waiters woken.
    void Add(const Entry& entry) {
        const int inside = ++inside_;
        int seen = maxInside_.load();
        while (inside > seen && !maxInside_.compare_exchange_weak(seen, inside)) {
        }
        const long long holdMs = holdMs_.load();
        if (holdMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.push_back(entry);
        }
        --inside_;
        changed_.notify_all();
    }

    // Forgets the entries and the most calls seen together; the hold stays.
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
        maxInside_ = 0;
    }

    void SetHold(std::chrono::milliseconds hold) { holdMs_ = hold.count(); }

    // The most calls that were inside the callback at one time since Reset.
    int MaxInside() const { return maxInside_; }

    std::vector<Entry> Snapshot() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

    // The entries once done(entries) holds, or whatever came when the deadline passed.
    template <class Done>
    std::vector<Entry> WaitFor(Done done, std::chrono::milliseconds deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, deadline, [&] { return done(entries_); });
        return entries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
    std::atomic<int> inside_{0};
    std::atomic<int> maxInside_{0};
    std::atomic<long long> holdMs_{0};
};
