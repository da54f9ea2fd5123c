// ShowLog.cpp - the discovery library's log file.
//
// Each line is formed whole in buffers of the call's own and handed to the log's writer
// (CLogWriter), which writes the lines in order, in batches, to the file and to standard
// output on a thread of its own. The caller never waits for the disk or the terminal.
#include "ShowLog.h"

#include "LogWriter.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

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

// io_log_init waits for its file to be opened, io_log_exit for everything queued to be
// written; a stalled standard output holds neither for longer.
constexpr std::chrono::milliseconds kInitWait{2000};
constexpr std::chrono::milliseconds kExitWait{2000};

// The switch and the path. io_log_init writes them under g_InitMutex; the line operations read
// only the two flags, so a second io_log_init under running threads is safe.
std::atomic<bool> g_bLogEnable{false};
std::atomic<bool> g_bHavePath{false};
char io_log_path[kPathSize] = {0};
std::mutex g_InitMutex;

// The writer, once logging has been switched on with a directory; and the limits it gets.
std::atomic<CLogWriter*> g_pWriter{nullptr};
std::atomic<std::size_t> g_nQueueBytes{CLogWriter::kDefaultQueueBytes};
std::atomic<std::size_t> g_nFileCap{CLogFile::kDefaultCap};

CLogWriter* logging_to_file() {
    if (!g_bLogEnable.load(std::memory_order_acquire) ||
        !g_bHavePath.load(std::memory_order_acquire)) {
        return nullptr;
    }
    return g_pWriter.load(std::memory_order_acquire);
}

// Bumped by every io_log_init: a new run converts its first stamp anew (after a change of TZ).
std::atomic<unsigned> g_nStampGeneration{0};

// Local broken-down time of the current second, safe for concurrent callers. Each thread keeps
// the last second it converted: localtime_r takes the C library's one time zone lock, which the
// receive threads of a burst would otherwise meet at for every line.
bool local_now(std::tm& out) {
    thread_local std::time_t t_second = static_cast<std::time_t>(-1);
    thread_local unsigned t_generation = 0;
    thread_local std::tm t_local{};
    const std::time_t now = std::time(nullptr);
    const unsigned generation = g_nStampGeneration.load(std::memory_order_relaxed);
    if (now != t_second || generation != t_generation) {
        t_generation = generation;
        if (localtime_r(&now, &t_local) == nullptr) {
            t_second = static_cast<std::time_t>(-1);
            return false;
        }
        t_second = now;
    }
    out = t_local;
    return true;
}

// Step shared by io_printf and io_printf_time: the message, cut to the line capacity.
// false when the message is empty, fails to format, or is 1024 characters or longer.
bool format_message(char (&message)[kLineBufferSize], const char* format, std::va_list args) {
    const int n = std::vsnprintf(message, kLineCapacity, format, args);
    return n > 0 && static_cast<std::size_t>(n) < kLineBufferSize;
}

// "*[DD::HH:MM:SS]\r\n": each number two digits with a leading zero.
constexpr std::size_t kStampLength = 17;

void put_two_digits(char* at, int value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
}

// false for a field outside 0..99, which two digits cannot show as "%02d" would.
bool form_stamp(const std::tm& local, char (&stamp)[kStampLength + 1]) {
    for (const int field : {local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec}) {
        if (field < 0 || field > 99) {
            return false;
        }
    }
    std::memcpy(stamp, "*[00::00:00:00]\r\n", kStampLength + 1);
    put_two_digits(stamp + 2, local.tm_mday);
    put_two_digits(stamp + 6, local.tm_hour);
    put_two_digits(stamp + 9, local.tm_min);
    put_two_digits(stamp + 12, local.tm_sec);
    return true;
}

// Queues a formed line for the file and standard output, where it is printed as data.
// lineLength is the full length the formatting reported; the text holds at most 1022 of it.
// A line the full queue has to drop still counts as logged: the writer reports the drops.
int emit_line(CLogWriter* writer, const char* line, int lineLength) {
    if (lineLength <= 0 || static_cast<std::size_t>(lineLength) >= kLineBufferSize) {
        return 0;
    }
    const std::size_t full = static_cast<std::size_t>(lineLength);
    const std::size_t stored = full < kLineCapacity ? full : kLineCapacity - 1;
    writer->Push(line, stored, CLogWriter::kToFile | CLogWriter::kToStdout);
    return 1;
}

std::string absolute_path(const char* path) {
    if (path[0] == '/') {
        return path;
    }
    char cwd[kPathSize];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        return path;
    }
    return std::string(cwd) + "/" + path;
}

// Turns the file off: lines queued before still go to the old file, then it is closed. Waits
// for that, so a caller may remove the directory once io_log_init has returned.
void close_file() {
    if (CLogWriter* writer = g_pWriter.load()) {
        writer->Switch(std::string());
        writer->Flush(kInitWait);
    }
}

} // namespace

int io_log_init(bool enable, const char* directory) {
    g_nStampGeneration.fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(g_InitMutex);
    g_bHavePath.store(false);
    g_bLogEnable.store(enable);
    std::memset(io_log_path, 0, sizeof io_log_path);
    if (!enable || directory == nullptr) {
        close_file();
        return 0;
    }

    std::tm local{};
    if (!local_now(local)) {
        close_file();
        return 0;
    }
    char name[kNameSize] = {0};
    std::snprintf(name, sizeof name, "%02d-%02d-%02d-%s", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, kLogFileName);

    // A directory that leaves no room for the file name is refused rather than cut: a cut path
    // would name some other file. The path stays empty, so nothing is logged.
    const std::size_t directoryLength = std::strlen(directory);
    if (directoryLength + std::strlen(name) > kPathSize - 1) {
        close_file();
        return 0;
    }
    std::memcpy(io_log_path, directory, directoryLength + 1);
    io_log_path_create(io_log_path);
    std::memcpy(io_log_path + directoryLength, name, std::strlen(name) + 1);

    CLogWriter* writer = CLogWriter::Start(g_nQueueBytes.load());
    if (writer == nullptr) {
        std::fputs("SearchDevice: the log cannot start its writer thread; nothing is logged\n",
                   stderr);
        return 1;
    }
    writer->SetLimits(g_nQueueBytes.load(), g_nFileCap.load());
    g_pWriter.store(writer);
    // The file is opened once per run, by the writer; the banner is its first line. A relative
    // path names the file in the working directory of now, also for reopening it later.
    writer->Switch(absolute_path(io_log_path), kStartBanner);
    g_bHavePath.store(true, std::memory_order_release);
    writer->Flush(kInitWait);
    return 1;
}

void io_log_path_create(const char* path) {
    (void)path;
}

int io_printf(const char* format, ...) {
    CLogWriter* const writer = logging_to_file();
    if (writer == nullptr || format == nullptr) {
        return 0;
    }
    // The message is formed straight into the line, then the stamp is put after it: the same
    // bytes as "%s*[%02d::%02d:%02d:%02d]\r\n" from the message, with one formatting pass.
    char line[kLineBufferSize];
    std::va_list args;
    va_start(args, format);
    const bool formed = format_message(line, format, args);
    va_end(args);
    if (!formed) {
        return 0;
    }

    std::tm local{};
    if (!local_now(local)) {
        return 0;
    }
    const std::size_t message = std::strlen(line);
    char stamp[kStampLength + 1];
    if (!form_stamp(local, stamp)) {
        return 0;
    }
    const std::size_t full = message + kStampLength;
    if (full >= kLineBufferSize) {
        return 0;
    }
    const std::size_t stored = full < kLineCapacity ? full : kLineCapacity - 1;
    std::memcpy(line + message, stamp, stored - message);
    writer->Push(line, stored, CLogWriter::kToFile | CLogWriter::kToStdout);
    return 1;
}

int io_printf_time(const char* format, ...) {
    CLogWriter* const writer = logging_to_file();
    if (writer == nullptr || format == nullptr) {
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
    return emit_line(writer, line, n);
}

int io_log(const char* first, const char* second, int number, const char* message) {
    CLogWriter* const writer = logging_to_file();
    if (writer == nullptr || first == nullptr || second == nullptr || message == nullptr) {
        return 0;
    }
    if (!writer->FileOpen()) {
        return 0;
    }
    char line[kLineBufferSize];
    const int n =
        std::snprintf(line, sizeof line, "[%s]:%s(%d): %s\r\n", first, second, number, message);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof line) {
        // The file is there before the line is formed: an empty entry has the writer make sure
        // of it, so a rejected line still creates a file that went missing.
        writer->Push(line, 0, CLogWriter::kToFile);
        return 0;
    }
    writer->Push(line, static_cast<std::size_t>(n), CLogWriter::kToFile);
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
    if (CLogWriter* writer = logging_to_file()) {
        // Queued behind every line logged so far, so it follows them in the file.
        writer->Push(kExitBanner, std::strlen(kExitBanner), CLogWriter::kToFile, true);
        writer->Flush(kExitWait);
    }
}

namespace {

// Code points that are not shown or that break or reorder a line: C1 controls, the soft
// hyphen, the Arabic letter mark, the Mongolian vowel separator, zero-width and direction
// marks, line and paragraph separators, embeddings and overrides, invisible operators and
// isolates, the byte order mark and the interlinear annotation marks.
bool hidden_code_point(std::uint32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// The bytes at p (n of them left) that start a character shown as it is: its length, or 0
// when the byte is written as an escape. Only well-formed UTF-8 passes (no overlong forms, no
// surrogates, nothing past U+10FFFF).
std::size_t shown_length(const unsigned char* p, std::size_t n) {
    const unsigned char b = p[0];
    if (b < 0x80) {
        return b >= 0x20 && b < 0x7F && b != '\\' ? 1 : 0;
    }
    std::size_t length = 0;
    std::uint32_t c = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        c = b & 0x1FU;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        c = b & 0x0FU;
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        c = b & 0x07U;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (length > n) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = p[i];
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return 0;
        }
        c = (c << 6U) | (next & 0x3FU);
    }
    return hidden_code_point(c) ? 0 : length;
}

} // namespace

const char* io_log_escape(const char* text, std::size_t maxLength, char* out, std::size_t outSize) {
    if (out == nullptr || outSize == 0) {
        return "";
    }
    std::size_t used = 0;
    const std::size_t length = text == nullptr ? 0 : strnlen(text, maxLength);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < length) {
        const std::size_t shown = shown_length(bytes + i, length - i);
        if (shown > 0) {
            if (used + shown >= outSize) {
                break;
            }
            std::memcpy(out + used, bytes + i, shown);
            used += shown;
            i += shown;
            continue;
        }
        if (used + 4 >= outSize) {
            break;
        }
        static const char kHex[] = "0123456789ABCDEF";
        out[used++] = '\\';
        out[used++] = 'x';
        out[used++] = kHex[bytes[i] >> 4U];
        out[used++] = kHex[bytes[i] & 0x0FU];
        ++i;
    }
    out[used] = '\0';
    return out;
}

bool io_log_flush(std::chrono::milliseconds deadline) {
    CLogWriter* writer = g_pWriter.load();
    return writer == nullptr || writer->Flush(deadline);
}

LogStats io_log_stats() {
    CLogWriter* writer = g_pWriter.load();
    if (writer == nullptr) {
        return LogStats{0, 0, 0};
    }
    const CLogWriter::Stats stats = writer->GetStats();
    return LogStats{stats.queued, stats.written, stats.dropped};
}

void io_log_set_limits(std::size_t queueBytes, std::size_t fileCap) {
    g_nQueueBytes.store(queueBytes == 0 ? CLogWriter::kDefaultQueueBytes : queueBytes);
    g_nFileCap.store(fileCap == 0 ? CLogFile::kDefaultCap : fileCap);
    if (CLogWriter* writer = g_pWriter.load()) {
        writer->SetLimits(g_nQueueBytes.load(), g_nFileCap.load());
    }
}

} // namespace SearchDeviceShowLog
