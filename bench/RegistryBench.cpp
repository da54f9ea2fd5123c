// RegistryBench.cpp - cost of the registry's record handler and of the front end's list copy
// at list sizes of 1 to 5000 devices, and one whole probe round (every device answers once)
// beside two baselines written here with the same merge rules: a plain hash index from ip to
// position, and the linear walk the registry had before its index (each record O(n), a round
// O(n^2)). All three do the same fixed part per record (copy, upper-casing, the standard-output
// line, the whitelist test, the mutex), so the figures differ by the merge alone.
// The handler is fed directly: the library is never started, so no socket is opened. The line
// printed per answer goes to /dev/null during the measured loops.
#include "BenchSupport.h"
#include "DeviceSearchInterface.h"
#include "RegistryConstants.h"
#include "SearchProtocol.h"

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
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

// Empties the registry and fills it with devices 0 .. count-1, in that order. The list's cap is
// lifted so that 5000 devices fit; the records carry no sender, so no sender limit applies.
bool Seed(int count) {
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    pRegistry->SetLimits(0, RegistryConstants::kMaxEntriesPerSender);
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

// The last device answers again, unchanged: its lifetime is refreshed. The most common record
// of a search, at the position that was the worst for a walk over the list.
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

// The last device answers with a new host name (two names in turn): the entry with the same ip
// is overwritten.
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

// The first device in the list says bye and comes back: the bye removes the front entry (the
// rest of the list moves up), the answer appends it again. Two records per iteration; the list
// keeps its size, its front moving on by one device each time.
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
// iteration.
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

// --- One probe round beside the baselines --------------------------------------------------

// The handler's fixed part, the same for the registry and both baselines: upper-case the
// vendor, print the line, test the whitelist.
bool FixedPart(deviceinfo& record) {
    ToUpper(record.factory);
    std::printf("\nNewDeviceInfo.factory = %s\n", record.factory);
    for (const char* name : SearchProtocol::kVendorWhitelist) {
        if (std::strcmp(record.factory, name) == 0) {
            return true;
        }
    }
    return false;
}

// Baseline: the list in order and a hash map from ip text to position; the same merge rules
// (identical record refreshes the lifetime, same ip is overwritten, otherwise appended).
class HashBaseline {
public:
    HashBaseline() { pthread_mutex_init(&m_Mutex, nullptr); }
    ~HashBaseline() { pthread_mutex_destroy(&m_Mutex); }
    HashBaseline(const HashBaseline&) = delete;
    HashBaseline& operator=(const HashBaseline&) = delete;

    void Handle(const void* pRecord) {
        deviceinfo record;
        std::memcpy(static_cast<void*>(&record), pRecord, sizeof record);
        if (record.type != SearchProtocol::kTypeAnswer &&
            record.type != SearchProtocol::kTypeAlive) {
            return;
        }
        if (!FixedPart(record)) {
            return;
        }
        const std::string ip(record.ip, strnlen(record.ip, sizeof record.ip));
        pthread_mutex_lock(&m_Mutex);
        const auto found = m_Index.find(ip);
        if (found == m_Index.end()) {
            m_Index.emplace(ip, m_List.size());
            m_List.push_back(record);
        } else if (m_List[found->second].compare(record)) {
            m_List[found->second].lifetime = record.lifetime;
        } else {
            m_List[found->second].alterValue(record);
        }
        pthread_mutex_unlock(&m_Mutex);
    }
    std::size_t Size() const { return m_List.size(); }

private:
    std::vector<deviceinfo> m_List;
    std::unordered_map<std::string, std::size_t> m_Index;
    pthread_mutex_t m_Mutex;
};

// Baseline: the registry's merge before its index, a walk over the list for every record.
class LinearBaseline {
public:
    LinearBaseline() { pthread_mutex_init(&m_Mutex, nullptr); }
    ~LinearBaseline() { pthread_mutex_destroy(&m_Mutex); }
    LinearBaseline(const LinearBaseline&) = delete;
    LinearBaseline& operator=(const LinearBaseline&) = delete;

    void Handle(const void* pRecord) {
        deviceinfo record;
        std::memcpy(static_cast<void*>(&record), pRecord, sizeof record);
        if (record.type != SearchProtocol::kTypeAnswer &&
            record.type != SearchProtocol::kTypeAlive) {
            return;
        }
        if (!FixedPart(record)) {
            return;
        }
        pthread_mutex_lock(&m_Mutex);
        bool merged = false;
        for (deviceinfo& entry : m_List) {
            if (entry.compare(record)) {
                entry.lifetime = record.lifetime;
                merged = true;
                break;
            }
            if (std::strncmp(entry.ip, record.ip, sizeof entry.ip) == 0) {
                entry.alterValue(record);
                merged = true;
                break;
            }
        }
        if (!merged) {
            m_List.push_back(record);
        }
        pthread_mutex_unlock(&m_Mutex);
    }
    std::size_t Size() const { return m_List.size(); }

private:
    std::vector<deviceinfo> m_List;
    pthread_mutex_t m_Mutex;
};

std::vector<deviceinfo> RoundAnswers(int n) {
    std::vector<deviceinfo> answers(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        answers[static_cast<std::size_t>(i)] = MakeDevice(i);
    }
    return answers;
}

// One probe round through a baseline: seeded with every device, then each answers once, in
// list order. The time shown is per round of n records.
template <class Baseline> void ProbeRoundOf(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<deviceinfo> answers = RoundAnswers(n);
    Baseline baseline;
    {
        BenchSupport::StdoutToDevNull quiet;
        for (const deviceinfo& answer : answers) {
            baseline.Handle(&answer);
        }
        if (baseline.Size() != answers.size()) {
            state.SkipWithError("baseline did not keep the seeded devices");
            return;
        }
        for (auto _ : state) {
            for (const deviceinfo& answer : answers) {
                baseline.Handle(&answer);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ProbeRoundHashBaseline(benchmark::State& state) {
    ProbeRoundOf<HashBaseline>(state);
}

void BM_ProbeRoundLinearBaseline(benchmark::State& state) {
    ProbeRoundOf<LinearBaseline>(state);
}

// The registry's round through its record handler, as the library calls it.
void BM_ProbeRoundRegistry(benchmark::State& state) {
    BM_HandlerProbeRound(state);
}

// The same round with each device's origin known (its own address as the sender), as the
// registry gets it from AddDeviceInfo with an origin: the sender's share is looked at too.
void BM_ProbeRoundRegistryWithOrigin(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    if (!SeedOrSkip(state, 0)) { // an empty list, the cap lifted
        return;
    }
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    const std::vector<deviceinfo> answers = RoundAnswers(n);
    std::vector<DeviceOrigin> origins(answers.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        origins[i].strSender = answers[i].ip;
        origins[i].strLocalIP = "10.0.0.1";
        origins[i].strInterface = "eth0";
        origins[i].nInterfaceIndex = 2;
        origins[i].nPort = kWorkerPort;
        origins[i].nProtocol = SEARCHDEVICE_PROTOCOL_SSDP;
    }
    {
        BenchSupport::StdoutToDevNull quiet;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            deviceinfo record = answers[i];
            pRegistry->AddDeviceInfo(record, origins[i]);
        }
        if (pRegistry->GetStats().nSize != answers.size()) {
            state.SkipWithError("registry did not keep the seeded devices");
            return;
        }
        for (auto _ : state) {
            for (std::size_t i = 0; i < answers.size(); ++i) {
                deviceinfo record = answers[i];
                pRegistry->AddDeviceInfo(record, origins[i]);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(BM_HandlerRefreshLast)->RangeMultiplier(10)->Range(1, 1000);
BENCHMARK(BM_HandlerOverwriteLast)->RangeMultiplier(10)->Range(1, 1000);
BENCHMARK(BM_HandlerByeAndReturnFirst)->RangeMultiplier(10)->Range(1, 1000);
BENCHMARK(BM_HandlerRejectedVendor)->Arg(1)->Arg(1000);
BENCHMARK(BM_HandlerProbeRound)->RangeMultiplier(10)->Range(1, 1000);
BENCHMARK(BM_GetDeviceListFresh)->RangeMultiplier(10)->Range(1, 1000);
BENCHMARK(BM_GetDeviceListReused)->RangeMultiplier(10)->Range(1, 1000);
BENCHMARK(BM_ProbeRoundRegistry)->Arg(100)->Arg(1000)->Arg(5000);
BENCHMARK(BM_ProbeRoundRegistryWithOrigin)->Arg(100)->Arg(1000)->Arg(5000);
BENCHMARK(BM_ProbeRoundHashBaseline)->Arg(100)->Arg(1000)->Arg(5000);
BENCHMARK(BM_ProbeRoundLinearBaseline)->Arg(100)->Arg(1000)->Arg(5000);
