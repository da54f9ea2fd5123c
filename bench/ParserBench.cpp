// ParserBench.cpp - cost of the two datagram parsers that every receive thread runs once per
// datagram: the broadcast answer and the SSDP-style answer or announcement. Inputs are the
// parser test fixtures; each case first checks that its fixture takes the path it is named
// after, so a changed fixture cannot silently turn a "record" case into a "dropped" one.
#include "BenchSupport.h"
#include "BroadcastParser.h"
#include "SsdpParser.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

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

// name: fixture base name under ssdp/ (.msg message, .fields expected outcome).
void BM_ParseSsdpMessage(benchmark::State& state, const char* name) {
    const std::string base = std::string("ssdp/") + name;
    std::string message;
    if (!BenchSupport::ReadFixture(base + ".msg", message)) {
        state.SkipWithError("fixture not readable");
        return;
    }
    const char* sender = "192.0.2.30";
    deviceinfo record;
    const bool first =
        DiscoveryParser::ParseSsdpMessage(message.data(), message.size(), sender, record);
    if (BenchSupport::ExpectedResult(base + ".fields") != (first ? "Record" : "Drop")) {
        state.SkipWithError("fixture does not give its expected result");
        return;
    }

    for (auto _ : state) {
        benchmark::DoNotOptimize(message.data());
        const bool accepted =
            DiscoveryParser::ParseSsdpMessage(message.data(), message.size(), sender, record);
        benchmark::DoNotOptimize(accepted);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.size()));
}

} // namespace

// Broadcast: a typical answer, two long texts, three datagrams the parser refuses.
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
