// ShowLogBench.cpp - cost of one log line on the thread that logs it: with logging off (what
// every receive thread pays per line in the shipped set-up, where the log is off), on (formed
// and queued for the log's writer thread), and, as the baseline in the same run, the way a line
// used to be written: formed, then one open, write and close of the file and a write to
// standard output on the calling thread. Standard output goes to /dev/null; the files go to a
// fresh temporary directory.
//
// The "on" cases log a burst of kBurst lines per iteration, as a burst of answers does; between
// bursts (untimed) the writer is let catch up, so no line is dropped and the figure is the
// queueing itself. The per-line figure is the counter "per_line"; "dropped" must stay 0.
#include "BenchSupport.h"
#include "ShowLog.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The line a worker logs for every accepted record, with its two numbers.
constexpr const char* kRecordLine = "Handle %d : Search %d Thread Find Device and wait for mutex  ";
// Lines per timed burst: about what 100 answers bring (ten lines each).
constexpr int kBurst = 1000;

// A fresh temporary directory for one case, removed with the object.
class TempDirectory {
public:
    TempDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "nasscout-bench-log-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_strPath = pattern + "/";
        }
    }
    ~TempDirectory() {
        if (!m_strPath.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_strPath, ignored);
        }
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// The former io_printf, kept here as the baseline: the same formatting and stamp, then one
// open ("a+"), one write and one close of the file and a write to standard output, all on the
// calling thread.
int FormatMessage(char (&message)[1024], const char* format, std::va_list args) {
    return std::vsnprintf(message, 1023, format, args);
}

int PerLineFilePrintf(const char* path, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int PerLineFilePrintf(const char* path, const char* format, ...) {
    char message[1024];
    std::va_list args;
    va_start(args, format);
    const int n = FormatMessage(message, format, args);
    va_end(args);
    if (n <= 0 || n >= 1024) {
        return 0;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        return 0;
    }
    char line[1024];
    const int length = std::snprintf(line, 1023, "%s*[%02d::%02d:%02d:%02d]\r\n", message,
                                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (length <= 0 || length >= 1024) {
        return 0;
    }
    const std::size_t stored = static_cast<std::size_t>(std::min(length, 1021));
    const int fd = ::open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        const ssize_t written = ::write(fd, line, stored);
        (void)written;
        ::close(fd);
    }
    std::fwrite(line, 1, stored, stdout);
    return 1;
}

void AddMinMax(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics(
        "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics(
        "max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

void SetPerLine(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kBurst);
    state.counters["per_line"] = benchmark::Counter(
        kBurst, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LogLineOff(benchmark::State& state) {
    SearchDeviceShowLog::io_log_init(false, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(SearchDeviceShowLog::io_printf(kRecordLine, 1900, 1900));
    }
    state.SetItemsProcessed(state.iterations());
}

// Baseline: the line written on the calling thread, one open, write and close per line.
void BM_LogLinePerLineFile(benchmark::State& state) {
    const TempDirectory directory;
    if (directory.Path().empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string path = directory.Path() + "baseline-SearchDeviceLog.txt";
    BenchSupport::StdoutToDevNull quiet;
    if (PerLineFilePrintf(path.c_str(), kRecordLine, 1900, 1900) != 1) {
        state.SkipWithError("the baseline did not write a line");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            benchmark::DoNotOptimize(PerLineFilePrintf(path.c_str(), kRecordLine, 1900, 1900));
        }
    }
    std::fflush(stdout);
    SetPerLine(state);
}

// The log on: io_printf forms the line and queues it; the writer thread writes it.
void BM_LogLineOn(benchmark::State& state) {
    const TempDirectory directory;
    if (directory.Path().empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    BenchSupport::StdoutToDevNull quiet;
    if (SearchDeviceShowLog::io_log_init(true, directory.Path().c_str()) != 1 ||
        SearchDeviceShowLog::io_printf(kRecordLine, 1900, 1900) != 1) {
        state.SkipWithError("the log did not take a line");
        SearchDeviceShowLog::io_log_init(false, nullptr);
        return;
    }
    const std::uint64_t droppedBefore = SearchDeviceShowLog::io_log_stats().dropped;
    bool caughtUp = true;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            benchmark::DoNotOptimize(SearchDeviceShowLog::io_printf(kRecordLine, 1900, 1900));
        }
        state.PauseTiming();
        caughtUp = SearchDeviceShowLog::io_log_flush() && caughtUp;
        state.ResumeTiming();
    }
    const std::uint64_t dropped = SearchDeviceShowLog::io_log_stats().dropped - droppedBefore;
    SearchDeviceShowLog::io_log_init(false, nullptr);
    caughtUp = SearchDeviceShowLog::io_log_flush() && caughtUp;
    if (!caughtUp) {
        state.SkipWithError("the log's writer did not catch up");
        return;
    }
    SetPerLine(state);
    state.counters["dropped"] = static_cast<double>(dropped);
}

} // namespace

BENCHMARK(BM_LogLineOff);
BENCHMARK(BM_LogLinePerLineFile)->Apply(AddMinMax)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogLineOn)->Apply(AddMinMax)->Unit(benchmark::kMicrosecond);
