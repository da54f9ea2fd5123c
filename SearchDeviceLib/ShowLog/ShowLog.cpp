// ShowLog.cpp - the discovery library's log file.
//
// Each line is formed whole in buffers of the call's own, then appended with one open, one
// write and one close, so lines from several threads land whole without a lock.
#include "ShowLog.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

namespace SearchDeviceShowLog {

namespace {

constexpr std::size_t kPathSize = 4096;       // path text and its terminator
constexpr std::size_t kLineBufferSize = 1024; // one message or one line
constexpr std::size_t kLineCapacity = 1023;   // what the formatting may use of a line buffer
constexpr std::size_t kNameSize = 64;         // the dated file name
constexpr const char* kLogFileName = "SearchDeviceLog.txt";
constexpr const char* kStartBanner = "------Start Log System-------\r\n";
constexpr const char* kExitBanner = "------Exit Log System-------\r\n";

// Written only by io_log_init, before any worker thread exists; read by everything else.
bool g_bLogEnable = false;
char io_log_path[kPathSize] = {0};

bool logging_to_file() {
    return g_bLogEnable && io_log_path[0] != '\0';
}

// Local broken-down time of the current second, safe for concurrent callers.
bool local_now(std::tm& out) {
    const std::time_t now = std::time(nullptr);
    return localtime_r(&now, &out) != nullptr;
}

// Opens the log file for reading and appending, creating it when missing ("a+").
int open_log() {
    return ::open(io_log_path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

// One write of a whole line, then close. A file that does not open loses the line silently.
void append_to_file(const char* text, std::size_t length) {
    const int fd = open_log();
    if (fd < 0) {
        return;
    }
    ssize_t written = ::write(fd, text, length);
    (void)written; // write errors are not reported
    ::close(fd);
}

// Step shared by io_printf and io_printf_time: the message, cut to the line capacity.
// false when the message is empty, fails to format, or is 1024 characters or longer.
bool format_message(char (&message)[kLineBufferSize], const char* format, std::va_list args) {
    const int n = std::vsnprintf(message, kLineCapacity, format, args);
    return n > 0 && static_cast<std::size_t>(n) < kLineBufferSize;
}

// Writes a formed line to the file and prints it to standard output as data.
// lineLength is the full length the formatting reported; the text holds at most 1022 of it.
int emit_line(const char* line, int lineLength) {
    if (lineLength <= 0 || static_cast<std::size_t>(lineLength) >= kLineBufferSize) {
        return 0;
    }
    const std::size_t full = static_cast<std::size_t>(lineLength);
    const std::size_t stored = full < kLineCapacity ? full : kLineCapacity - 1;
    append_to_file(line, stored);
    std::fwrite(line, 1, stored, stdout);
    return 1;
}

} // namespace

int io_log_init(bool enable, const char* directory) {
    g_bLogEnable = enable;
    std::memset(io_log_path, 0, sizeof io_log_path);
    if (!enable || directory == nullptr) {
        return 0;
    }

    std::tm local{};
    if (!local_now(local)) {
        return 0;
    }
    char name[kNameSize] = {0};
    std::snprintf(name, sizeof name, "%02d-%02d-%02d-%s", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, kLogFileName);

    // A directory that leaves no room for the file name is refused rather than cut: a cut path
    // would name some other file. The path stays empty, so nothing is logged.
    const std::size_t directoryLength = std::strlen(directory);
    if (directoryLength + std::strlen(name) > kPathSize - 1) {
        return 0;
    }
    std::memcpy(io_log_path, directory, directoryLength + 1);
    io_log_path_create(io_log_path);
    std::memcpy(io_log_path + directoryLength, name, std::strlen(name) + 1);

    append_to_file(kStartBanner, std::strlen(kStartBanner));
    return 1;
}

void io_log_path_create(const char* path) {
    (void)path;
}

int io_printf(const char* format, ...) {
    if (!logging_to_file() || format == nullptr) {
        return 0;
    }
    char message[kLineBufferSize];
    std::va_list args;
    va_start(args, format);
    const bool formed = format_message(message, format, args);
    va_end(args);
    if (!formed) {
        return 0;
    }

    std::tm local{};
    if (!local_now(local)) {
        return 0;
    }
    char line[kLineBufferSize];
    const int n = std::snprintf(line, kLineCapacity, "%s*[%02d::%02d:%02d:%02d]\r\n", message,
                                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return emit_line(line, n);
}

int io_printf_time(const char* format, ...) {
    if (!logging_to_file() || format == nullptr) {
        return 0;
    }
    char message[kLineBufferSize];
    std::va_list args;
    va_start(args, format);
    const bool formed = format_message(message, format, args);
    va_end(args);
    if (!formed) {
        return 0;
    }

    const std::string now = get_curtime();
    char line[kLineBufferSize];
    const int n = std::snprintf(line, kLineCapacity, "[--%s--]*%s\r\n", now.c_str(), message);
    return emit_line(line, n);
}

int io_log(const char* first, const char* second, int number, const char* message) {
    if (!logging_to_file() || first == nullptr || second == nullptr || message == nullptr) {
        return 0;
    }
    // The file is opened before the line is formed: a rejected line still creates the file.
    const int fd = open_log();
    if (fd < 0) {
        return 0;
    }
    char line[kLineBufferSize];
    const int n =
        std::snprintf(line, sizeof line, "[%s]:%s(%d): %s\r\n", first, second, number, message);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof line) {
        ::close(fd);
        return 0;
    }
    ssize_t written = ::write(fd, line, static_cast<std::size_t>(n));
    (void)written;
    ::close(fd);
    return 1;
}

std::string time_of_day_text(const boost::posix_time::ptime& moment) {
    const std::string stamp = boost::posix_time::to_iso_extended_string(moment);
    const std::string::size_type t = stamp.find('T');
    return t == std::string::npos ? stamp : stamp.substr(t + 1);
}

std::string get_curtime() {
    // microsec_clock::local_time converts with the reentrant localtime_r; it throws only when
    // the clock cannot be converted, and the log never throws: no time then.
    try {
        return time_of_day_text(boost::posix_time::microsec_clock::local_time());
    } catch (const std::exception&) {
        return std::string();
    }
}

void io_log_exit() {
    if (logging_to_file()) {
        append_to_file(kExitBanner, std::strlen(kExitBanner));
    }
}

} // namespace SearchDeviceShowLog
