// ShowLogBench.cpp - cost of one log line: with logging off (what every receive thread pays
// per line in the shipped set-up, where the log is off) and on (formed, appended to a file in
// a fresh temporary directory with one open, write and close, and printed to standard output,
// which is sent to /dev/null here).
#include "BenchSupport.h"
#include "ShowLog.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// The line a worker logs for every accepted record, with its two numbers.
constexpr const char* kRecordLine = "Handle %d : Search %d Thread Find Device and wait for mutex  ";

void BM_LogLineOff(benchmark::State& state) {
    SearchDeviceShowLog::io_log_init(false, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(SearchDeviceShowLog::io_printf(kRecordLine, 1900, 1900));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LogLineOn(benchmark::State& state) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "nasscout-bench-log-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string directory = pattern + "/";
    int formed = 0;
    {
        BenchSupport::StdoutToDevNull quiet;
        if (SearchDeviceShowLog::io_log_init(true, directory.c_str()) == 1) {
            formed = SearchDeviceShowLog::io_printf(kRecordLine, 1900, 1900);
            for (auto _ : state) {
                benchmark::DoNotOptimize(SearchDeviceShowLog::io_printf(kRecordLine, 1900, 1900));
            }
        }
        SearchDeviceShowLog::io_log_init(false, nullptr);
    }
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    if (formed != 1) {
        state.SkipWithError("the log did not write a line");
        return;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_LogLineOff);
BENCHMARK(BM_LogLineOn);
