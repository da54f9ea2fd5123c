// RegistryBench.cpp - cost of the registry's record handler and of the front end's list copy
// at list sizes of 1, 10, 100 and 1000 devices. The list operations scan the list in order,
// so each record costs O(n) and one probe round of n answers O(n^2); these figures show what
// that means in time. The handler is fed directly: the library is never started, so no socket
// is opened. The handler prints one line per answer to standard output; that goes to /dev/null
// during the measured loops.
#include "BenchSupport.h"
#include "DeviceSearchInterface.h"
#include "SearchProtocol.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWorkerPort = 1900; // the multicast worker's port; the handler only passes it on

// Device number i: distinct id, ip and host; a whitelisted vendor in the case devices send.
deviceinfo MakeDevice(int i, int type = SearchProtocol::kTypeAnswer) {
    deviceinfo record;
    std::snprintf(record.id, sizeof record.id, "0011-2233-%06d", i);
    std::snprintf(record.ip, sizeof record.ip, "10.%d.%d.%d", (i >> 16) & 0xff, (i >> 8) & 0xff,
                  i & 0xff);
    std::snprintf(record.host, sizeof record.host, "nas-%d", i);
    std::snprintf(record.product, sizeof record.product, "K200");
    std::snprintf(record.firmware, sizeof record.firmware, "1.3.7");
    std::snprintf(record.os_version, sizeof record.os_version, "4.2.1");
    std::snprintf(record.factory, sizeof record.factory, "Kolda");
    record.type = type;
    return record;
}

void Hand(deviceinfo record) {
    CDeviceSearchInterface::SearchDeviceRecallHandle(&record, kWorkerPort);
}

// Empties the registry and fills it with devices 0 .. count-1, in that order.
bool Seed(int count) {
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    pRegistry->ClearDeviceList();
    {
        BenchSupport::StdoutToDevNull quiet;
        for (int i = 0; i < count; ++i) {
            Hand(MakeDevice(i));
        }
    }
    std::vector<deviceinfo> list;
    pRegistry->GetDeviceList(list);
    return list.size() == static_cast<std::size_t>(count);
}

// Seed for a benchmark; on failure the benchmark is marked skipped and false returned.
bool SeedOrSkip(benchmark::State& state, int count) {
    if (Seed(count)) {
        return true;
    }
    state.SkipWithError("registry did not keep the seeded devices");
    return false;
}

// The last device answers again, unchanged: the whole list is scanned, then its lifetime is
// refreshed. The most common record of a search, at its worst position.
void BM_HandlerRefreshLast(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    if (!SeedOrSkip(state, n)) {
        return;
    }
    const deviceinfo last = MakeDevice(n - 1);
    {
        BenchSupport::StdoutToDevNull quiet;
        for (auto _ : state) {
            Hand(last);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The last device answers with a new host name (two names in turn): the whole list is scanned,
// then the entry with the same ip is overwritten.
void BM_HandlerOverwriteLast(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    if (!SeedOrSkip(state, n)) {
        return;
    }
    deviceinfo renamed[2] = {MakeDevice(n - 1), MakeDevice(n - 1)};
    std::snprintf(renamed[0].host, sizeof renamed[0].host, "renamed-a");
    std::snprintf(renamed[1].host, sizeof renamed[1].host, "renamed-b");
    std::size_t k = 0;
    {
        BenchSupport::StdoutToDevNull quiet;
        for (auto _ : state) {
            Hand(renamed[k]);
            k ^= 1;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The first device in the list says bye and comes back: the bye erases the front entry (the
// rest of the list moves up), the answer scans the whole list and appends. Two records per
// iteration; the list keeps its size, its front moving on by one device each time.
void BM_HandlerByeAndReturnFirst(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    if (!SeedOrSkip(state, n)) {
        return;
    }
    std::vector<deviceinfo> byes;
    std::vector<deviceinfo> answers;
    answers.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        byes.push_back(MakeDevice(i, SearchProtocol::kTypeBye));
        answers.push_back(MakeDevice(i));
    }
    std::size_t front = 0;
    {
        BenchSupport::StdoutToDevNull quiet;
        for (auto _ : state) {
            Hand(byes[front]);
            Hand(answers[front]);
            front = front + 1 == byes.size() ? 0 : front + 1;
        }
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

// A vendor that is not whitelisted: refused before the list is touched, whatever its size.
void BM_HandlerRejectedVendor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    if (!SeedOrSkip(state, n)) {
        return;
    }
    deviceinfo other = MakeDevice(n);
    std::snprintf(other.factory, sizeof other.factory, "Acme");
    {
        BenchSupport::StdoutToDevNull quiet;
        for (auto _ : state) {
            Hand(other);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// One probe round: every known device answers once, unchanged, in list order. n records per
// iteration, each scanning up to its own entry: O(n^2) per round.
void BM_HandlerProbeRound(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    if (!SeedOrSkip(state, n)) {
        return;
    }
    std::vector<deviceinfo> answers(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        answers[static_cast<std::size_t>(i)] = MakeDevice(i);
    }
    {
        BenchSupport::StdoutToDevNull quiet;
        for (auto _ : state) {
            for (const deviceinfo& answer : answers) {
                Hand(answer);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The poll timer's copy: a fresh vector each tick, as the window and the finder do.
void BM_GetDeviceListFresh(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    if (!SeedOrSkip(state, n)) {
        return;
    }
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    for (auto _ : state) {
        std::vector<deviceinfo> list;
        pRegistry->GetDeviceList(list);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * static_cast<std::int64_t>(sizeof(deviceinfo)));
}

// The same copy into a vector that is kept between calls (no allocation once it is large enough).
void BM_GetDeviceListReused(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    if (!SeedOrSkip(state, n)) {
        return;
    }
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    std::vector<deviceinfo> list;
    for (auto _ : state) {
        pRegistry->GetDeviceList(list);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * static_cast<std::int64_t>(sizeof(deviceinfo)));
}

} // namespace

BENCHMARK(BM_HandlerRefreshLast)->RangeMultiplier(10)->Range(1, 1000);
BENCHMARK(BM_HandlerOverwriteLast)->RangeMultiplier(10)->Range(1, 1000);
BENCHMARK(BM_HandlerByeAndReturnFirst)->RangeMultiplier(10)->Range(1, 1000);
BENCHMARK(BM_HandlerRejectedVendor)->Arg(1)->Arg(1000);
BENCHMARK(BM_HandlerProbeRound)->RangeMultiplier(10)->Range(1, 1000);
BENCHMARK(BM_GetDeviceListFresh)->RangeMultiplier(10)->Range(1, 1000);
BENCHMARK(BM_GetDeviceListReused)->RangeMultiplier(10)->Range(1, 1000);
