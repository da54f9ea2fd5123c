// ParserBench.cpp - cost of the two datagram parsers that every receive thread runs once per
// datagram: the broadcast answer and the SSDP-style answer or announcement. Inputs are the
// parser test fixtures; each case first checks that its fixture takes the path it is named
// after, so a changed fixture cannot silently turn a "record" case into a "dropped" one.
//
// Beside them, baselines over the same bytes: a memmem scan for the broadcast keys and a strstr
// scan for the SSDP-style headers, the least any parser that searches for those keys must do.
// Each parser case also counts the heap allocations of its parse (allocs_per_parse, which
// should be 0).
#include "AllocationCounter.h"
#include "BenchSupport.h"
#include "BroadcastParser.h"
#include "SsdpParser.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

constexpr int kCountedParses = 1000; // parses whose allocations are counted, outside the timing

constexpr std::size_t kOptionsOffset = 20;  // the text field of the 148-byte packet
constexpr std::size_t kOptionsLength = 128; // its size

// Runs parse kCountedParses times and reports the allocations per call as allocs_per_parse.
template <typename Parse> void CountAllocations(benchmark::State& state, Parse parse) {
    const std::uint64_t before = BenchSupport::AllocationCount();
    for (int i = 0; i < kCountedParses; ++i)
        parse();
    const std::uint64_t made = BenchSupport::AllocationCount() - before;
    state.counters["allocs_per_parse"] =
        static_cast<double>(made) / static_cast<double>(kCountedParses);
}

const char* BroadcastResultName(DiscoveryParser::BroadcastResult result) {
    switch (result) {
    case DiscoveryParser::BroadcastResult::WrongLength:
        return "WrongLength";
    case DiscoveryParser::BroadcastResult::NotDevice:
        return "NotDevice";
    case DiscoveryParser::BroadcastResult::Record:
        return "Record";
    }
    return "";
}

// name: fixture base name under broadcast/ (.bin datagram, .fields expected outcome).
void BM_ParseBroadcastAnswer(benchmark::State& state, const char* name) {
    const std::string base = std::string("broadcast/") + name;
    std::string datagram;
    if (!BenchSupport::ReadFixture(base + ".bin", datagram)) {
        state.SkipWithError("fixture not readable");
        return;
    }
    const char* sender = "192.0.2.10";
    deviceinfo record;
    const DiscoveryParser::BroadcastResult first =
        DiscoveryParser::ParseBroadcastAnswer(datagram.data(), datagram.size(), sender, record);
    if (BenchSupport::ExpectedResult(base + ".fields") != BroadcastResultName(first)) {
        state.SkipWithError("fixture does not give its expected result");
        return;
    }
    CountAllocations(state, [&] {
        DiscoveryParser::ParseBroadcastAnswer(datagram.data(), datagram.size(), sender, record);
    });

    for (auto _ : state) {
        benchmark::DoNotOptimize(datagram.data());
        const DiscoveryParser::BroadcastResult result =
            DiscoveryParser::ParseBroadcastAnswer(datagram.data(), datagram.size(), sender, record);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(datagram.size()));
}

using SsdpParser = bool (*)(const char*, std::size_t, const char*, deviceinfo&);

// name: fixture base name under ssdp/ (.msg message, .fields expected outcome); parse: the
// specified reading or the HTTP reading of the header lines (the workers').
void ParseSsdpWith(benchmark::State& state, const char* name, SsdpParser parse) {
    const std::string base = std::string("ssdp/") + name;
    std::string message;
    if (!BenchSupport::ReadFixture(base + ".msg", message)) {
        state.SkipWithError("fixture not readable");
        return;
    }
    const char* sender = "192.0.2.30";
    deviceinfo record;
    const bool first = parse(message.data(), message.size(), sender, record);
    if (BenchSupport::ExpectedResult(base + ".fields") != (first ? "Record" : "Drop")) {
        state.SkipWithError("fixture does not give its expected result");
        return;
    }
    CountAllocations(state, [&] { parse(message.data(), message.size(), sender, record); });

    for (auto _ : state) {
        benchmark::DoNotOptimize(message.data());
        const bool accepted = parse(message.data(), message.size(), sender, record);
        benchmark::DoNotOptimize(accepted);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.size()));
}

// Baseline for the broadcast parser: memmem for each of the four keys over the answer's options
// text (up to its first zero byte), as a scan with the C library's substring search would do.
// No value is copied.
void BM_BaselineBroadcastMemmem(benchmark::State& state, const char* name) {
    std::string datagram;
    if (!BenchSupport::ReadFixture(std::string("broadcast/") + name + ".bin", datagram) ||
        datagram.size() < kOptionsOffset + kOptionsLength) {
        state.SkipWithError("fixture not readable or not a whole packet");
        return;
    }
    const char* keys[] = {"id=", "host=", "vendor=", "product="};
    std::size_t keyLengths[4];
    for (int i = 0; i < 4; ++i)
        keyLengths[i] = std::strlen(keys[i]);

    for (auto _ : state) {
        benchmark::DoNotOptimize(datagram.data());
        const char* text = datagram.data() + kOptionsOffset;
        const void* nul = std::memchr(text, 0, kOptionsLength);
        const std::size_t length =
            nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text)
                           : kOptionsLength;
        for (int i = 0; i < 4; ++i)
            benchmark::DoNotOptimize(::memmem(text, length, keys[i], keyLengths[i]));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// Baseline for the SSDP-style parser: the same chain of searches its grammar makes on an
// answer, each with strstr or strchr from where the previous one ended: the marker, LOCATION
// with "//" and ":", SERVER with "ZEPH/", two commas and the CR, USN with "uuid:" and "::".
// Nothing is copied.
void BM_BaselineSsdpStrstr(benchmark::State& state, const char* name) {
    std::string message;
    if (!BenchSupport::ReadFixture(std::string("ssdp/") + name + ".msg", message)) {
        state.SkipWithError("fixture not readable");
        return;
    }
    const char* text = message.c_str();
    int found = 0;

    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        found = 0;
        found += std::strstr(text, "ZEPH") != nullptr;
        if (const char* p = std::strstr(text, "LOCATION:"))
            if ((p = std::strstr(p, "//")) != nullptr)
                found += std::strchr(p + 2, ':') != nullptr;
        if (const char* p = std::strstr(text, "SERVER:"))
            if ((p = std::strstr(p, "ZEPH/")) != nullptr)
                if ((p = std::strchr(p + 5, ',')) != nullptr)
                    if ((p = std::strchr(p + 1, ',')) != nullptr)
                        found += std::strchr(p + 1, '\r') != nullptr;
        if (const char* p = std::strstr(text, "USN:"))
            if ((p = std::strstr(p, "uuid:")) != nullptr)
                found += std::strstr(p + 5, "::") != nullptr;
        found += std::strncmp(text, "HTTP", 4) == 0;
        benchmark::DoNotOptimize(found);
        benchmark::ClobberMemory();
    }
    if (found != 5)
        state.SkipWithError("the fixture lacks a header the baseline searches for");
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Broadcast: a typical answer, two long texts, three datagrams the parser refuses.
void BM_ParseSsdpMessage(benchmark::State& state, const char* name) {
    ParseSsdpWith(state, name, &DiscoveryParser::ParseSsdpMessage);
}

void BM_ParseSsdpHttpMessage(benchmark::State& state, const char* name) {
    ParseSsdpWith(state, name, &DiscoveryParser::ParseSsdpHttpMessage);
}

BENCHMARK_CAPTURE(BM_ParseBroadcastAnswer, typical, "answer-basic");
BENCHMARK_CAPTURE(BM_ParseBroadcastAnswer, long_value, "answer-long-value");
BENCHMARK_CAPTURE(BM_ParseBroadcastAnswer, options_full, "answer-options-full");
BENCHMARK_CAPTURE(BM_ParseBroadcastAnswer, rejected_short_147, "answer-short-147");
BENCHMARK_CAPTURE(BM_ParseBroadcastAnswer, rejected_probe_op_11, "probe-op-11");
BENCHMARK_CAPTURE(BM_ParseBroadcastAnswer, rejected_dhcp_300, "dhcp-discover-300");

// SSDP-style: an answer, the two announcements, two messages that are dropped (our own
// request, which every multicast worker hears back, and an answer without the ZEPH token).
BENCHMARK_CAPTURE(BM_ParseSsdpMessage, answer, "answer-full");
BENCHMARK_CAPTURE(BM_ParseSsdpMessage, alive, "notify-alive");
BENCHMARK_CAPTURE(BM_ParseSsdpMessage, byebye, "notify-byebye");
BENCHMARK_CAPTURE(BM_ParseSsdpMessage, dropped_own_msearch, "own-msearch");
BENCHMARK_CAPTURE(BM_ParseSsdpMessage, dropped_no_marker, "answer-no-marker");
// The same messages read as HTTP reads header lines.
BENCHMARK_CAPTURE(BM_ParseSsdpHttpMessage, answer, "answer-full");
BENCHMARK_CAPTURE(BM_ParseSsdpHttpMessage, alive, "notify-alive");
BENCHMARK_CAPTURE(BM_ParseSsdpHttpMessage, byebye, "notify-byebye");
BENCHMARK_CAPTURE(BM_ParseSsdpHttpMessage, dropped_own_msearch, "own-msearch");
BENCHMARK_CAPTURE(BM_ParseSsdpHttpMessage, dropped_no_marker, "answer-no-marker");

// Baselines over the same bytes as the cases above of the same name.
BENCHMARK_CAPTURE(BM_BaselineBroadcastMemmem, typical, "answer-basic");
BENCHMARK_CAPTURE(BM_BaselineBroadcastMemmem, options_full, "answer-options-full");
BENCHMARK_CAPTURE(BM_BaselineSsdpStrstr, answer, "answer-full");
