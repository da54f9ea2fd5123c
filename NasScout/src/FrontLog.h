// FrontLog.h - the front end's diagnostic lines: one call, one line, to the system log
// (ident "nasscout") and to standard error.
//
// Threads: FrontLog from any thread; SetFrontLogSink before other threads log, or at any time
// (it is guarded, but a line being written may still go to the previous sink).
#pragma once

#include <QString>

#include <functional>

// Writes one diagnostic line.
void FrontLog(const QString& line);

// Sends every later line to sink instead of the system log and standard error (tests and
// front ends with a log of their own); an empty sink restores the default.
void SetFrontLogSink(std::function<void(const QString&)> sink);
