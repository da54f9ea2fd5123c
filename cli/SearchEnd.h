// SearchEnd.h - when a one-shot search without --timeout has its answers: the SSDP answer
// window after the probe has passed, the target sweep is done, and no new device has come for
// a quiet period; at the latest at the limit, for a LAN where new devices never stop coming.
//
// Threads: a plain value; use it from one thread.
#pragma once

#include <chrono>

class SearchEnd {
public:
    using Millis = std::chrono::milliseconds;

    // The MX of the search request: devices answer within this long after it.
    static constexpr Millis kAnswerWindow{3000};
    // No new device for this long after the window: the answers are in.
    static constexpr Millis kQuietPeriod{1000};
    // The latest end without --timeout, the window's countdown: also when devices keep coming.
    static constexpr Millis kLimit{11000};

    // nSweep: how long the unicast sweep of the targets takes (0 without targets).
    explicit SearchEnd(Millis nSweep);
    // A fixed time (--timeout): nothing else ends it.
    static SearchEnd Fixed(Millis nTimeout);

    // A new device was listed nElapsed after the probe.
    void NewDevice(Millis nElapsed);
    // Whether the search is over at nElapsed after the probe.
    bool Done(Millis nElapsed) const;
    // The latest time it can end, whatever comes.
    Millis Latest() const { return m_nLatest; }

private:
    SearchEnd() = default;

    bool m_bFixed = false;
    Millis m_nEarliest{0}; // the sweep and the window after it
    Millis m_nLatest{0};
    Millis m_nLastNew{0};
    bool m_bAnyNew = false;
};
