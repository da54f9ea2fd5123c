// SpinLock.h - take a mutex that is held only briefly without putting the caller to sleep.
//
// The receive threads of all workers meet at the record hand-off and at the log's queue, and
// each holds them for a few microseconds. A plain lock() sleeps in the kernel at the first
// conflict; waking the sleeper again costs more than the whole hold, and during a burst of
// answers every conflict turned into a sleep and a wake. LockSpinning tries the lock for a
// bounded time first (a few microseconds, so a preempted holder costs no more than that) and
// only then waits in lock().
// Any thread; the mutex is taken as lock() takes it, with the same ownership rules.
#pragma once

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace SearchDeviceCommon {

// How long a caller tries before it sleeps: several holds of the hand-off with the log on (four
// log lines and the registry's merge), and bounded, so a preempted holder costs little.
constexpr std::chrono::microseconds kSpinLimit{20};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// Locks m (a BasicLockable with try_lock); the caller unlocks it, e.g. through adopt_lock.
template <class Mutex> void LockSpinning(Mutex& m) {
    if (m.try_lock())
        return;
    const auto giveUp = std::chrono::steady_clock::now() + kSpinLimit;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            CpuRelax();
            if (m.try_lock())
                return;
        }
        if (std::chrono::steady_clock::now() >= giveUp)
            break;
    }
    m.lock();
}

} // namespace SearchDeviceCommon
