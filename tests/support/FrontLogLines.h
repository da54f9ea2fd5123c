// FrontLogLines.h - every FrontLog line, collected from any thread (the GUI thread and the
// caption parse's thread both log).
#pragma once

#include "FrontLog.h"

#include <QString>
#include <QStringList>

#include <mutex>

class FrontLogLines {
public:
    // Makes this object the FrontLog sink; it must outlive its time as the sink.
    void install() {
        SetFrontLogSink([this](const QString& line) { append(line); });
    }
    void append(const QString& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines << line;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }
    // A copy, taken under the lock: another thread may append meanwhile.
    QStringList lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};
