// FrontLog.cpp - diagnostic lines to syslog and standard error, or to a sink set by the caller.
#include "FrontLog.h"

#include <QByteArray>

#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

std::function<void(const QString&)>& sinkSlot() {
    static std::function<void(const QString&)> sink;
    return sink;
}

void writeDefault(const QString& line) {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("nasscout", LOG_PID, LOG_USER); });
    const QByteArray text = line.toUtf8();
    syslog(LOG_INFO, "%s", text.constData());
    // One write per line, so lines from different threads do not interleave.
    const QByteArray withNewline = text + '\n';
    std::fwrite(withNewline.constData(), 1, static_cast<size_t>(withNewline.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void FrontLog(const QString& line) {
    std::function<void(const QString&)> sink;
    {
        std::lock_guard<std::mutex> lock(sinkMutex());
        sink = sinkSlot();
    }
    if (sink) {
        sink(line);
        return;
    }
    writeDefault(line);
}

void SetFrontLogSink(std::function<void(const QString&)> sink) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    sinkSlot() = std::move(sink);
}
