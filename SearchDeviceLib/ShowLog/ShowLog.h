// ShowLog.h - the discovery library's optional log file: one time-stamped line per event,
// appended to "<directory>YYYY-MM-DD-SearchDeviceLog.txt"; io_printf lines also go to stdout.
// A line is formed on the caller's thread and queued; the log's writer thread writes the queue
// in order and in batches. The file is opened once per run (no link followed, only a regular
// file) and rotated at 10 MiB into ".1", ".2" and ".3". A full queue drops lines and says so.
//
// Threads: every call may come from any thread at once, io_log_init too (lines logged while it
// runs go to the old file or the new one, or are not logged).
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace SearchDeviceShowLog {

// Sets the switch, rebuilds the path, writes the start banner. 1 when on with a directory.
// Returns once the previous file has been written and closed (waits at most two seconds).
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
// Appends the exit banner after every line queued so far (waits for it, at most two seconds);
// logging stays on.
void io_log_exit();

// Room for a 32-byte record slot with every byte escaped, and the terminator.
constexpr std::size_t kEscapedSlotSize = 4 * 32 + 1;
// Device text for a log line: at most maxLength bytes of text (up to its NUL), with control
// bytes, the backslash, bytes that are not UTF-8 and characters that are not shown or that
// break or reorder a line written as \xHH. Cut at a whole character or escape to fit outSize.
// Returns out.
const char* io_log_escape(const char* text, std::size_t maxLength, char* out, std::size_t outSize);

// For the library and its tests; not exported.
// Waits until every line queued before the call has been written, at most for the deadline;
// true when they were (and when logging was never switched on).
bool io_log_flush(std::chrono::milliseconds deadline = std::chrono::seconds(10));
struct LogStats {
    std::uint64_t queued;  // lines, banners and file changes accepted
    std::uint64_t written; // of those, handled by the writer
    std::uint64_t dropped; // lines dropped because the queue was full
};
LogStats io_log_stats();
// The queue's bound in bytes and the file's size cap; 0 for the defaults.
void io_log_set_limits(std::size_t queueBytes, std::size_t fileCap);

} // namespace SearchDeviceShowLog
