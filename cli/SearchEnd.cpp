// SearchEnd.cpp - the end of a one-shot search.
#include "SearchEnd.h"

#include <algorithm>

// The window runs from the last probe sent: the sweep's last target is asked at its end.
SearchEnd::SearchEnd(Millis nSweep)
    : m_nEarliest(nSweep + kAnswerWindow),
      m_nLatest(std::max(kLimit, nSweep + kAnswerWindow + kQuietPeriod)) {}

SearchEnd SearchEnd::Fixed(Millis nTimeout) {
    SearchEnd end;
    end.m_bFixed = true;
    end.m_nEarliest = nTimeout;
    end.m_nLatest = nTimeout;
    return end;
}

void SearchEnd::NewDevice(Millis nElapsed) {
    m_nLastNew = std::max(m_nLastNew, nElapsed);
    m_bAnyNew = true;
}

bool SearchEnd::Done(Millis nElapsed) const {
    if (nElapsed >= m_nLatest)
        return true;
    if (m_bFixed || nElapsed < m_nEarliest)
        return false;
    return !m_bAnyNew || nElapsed - m_nLastNew >= kQuietPeriod;
}
