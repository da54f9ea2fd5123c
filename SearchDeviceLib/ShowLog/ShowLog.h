// ShowLog.h - the discovery library's optional log file: one time-stamped line per event,
// appended to "<directory>YYYY-MM-DD-SearchDeviceLog.txt"; io_printf lines also go to stdout.
//
// Threads: io_log_init runs before any worker thread exists; every other call may come from
// any thread at once. There is no lock: each line is formed whole and written with one write.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <string>

namespace SearchDeviceShowLog {

// Sets the switch, rebuilds the path, writes the start banner. 1 when on with a directory.
int io_log_init(bool enable, const char* directory);
// Called between copying the directory and appending the file name; creates nothing.
void io_log_path_create(const char* path);
// "<message>*[DD::HH:MM:SS]\r\n" to the file and to standard output. 1 when a line was formed.
int io_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "[--HH:MM:SS.ffffff--]*<message>\r\n" to the file and to standard output.
int io_printf_time(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "[first]:second(number): message\r\n" to the file only.
int io_log(const char* first, const char* second, int number, const char* message);
// Local time of day, "HH:MM:SS" with ".ffffff" only when the microseconds are not zero.
std::string get_curtime();
// The time of day as get_curtime renders it, for a given moment.
std::string time_of_day_text(const boost::posix_time::ptime& moment);
// Appends the exit banner; logging stays on.
void io_log_exit();

} // namespace SearchDeviceShowLog
