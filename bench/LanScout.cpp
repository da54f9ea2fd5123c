// bench_lan_scout - one measured search of NAS Scout on a benchmark LAN: starts the registry as
// the command-line finder does (all workers, log off unless --log), sends one probe, and
// records when the registry holds all N devices, or how many it holds at the deadline. Prints
// one result line (see --help) and ends.
//
// It sends discovery traffic: bench/lan-bench runs it inside its own network namespaces only.
#include "DeviceSearchInterface.h"
#include "LanSupport.h"
#include "SearchProtocol.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using LanSupport::NowNanos;

const char* const kUsage =
    "usage: bench_lan_scout --devices N [--deadline-ms MS] [--min-run-ms MS] [--log DIR/]\n"
    "                       [--single-interface]\n"
    "\n"
    "Starts NAS Scout's registry and library as nasscout-cli does, sends one probe and waits\n"
    "until the registry holds N devices or the deadline (default 3000 ms) has passed, then\n"
    "until --min-run-ms after the probe (default 0), so that late answers of this search do not\n"
    "reach the next program that binds the same ports. Run only inside a benchmark namespace.\n"
    "\n"
    "Prints one line of key=value pairs: found (devices in the registry), complete (0/1),\n"
    "all_us (probe to the N-th device in the registry; '-' if never), last_us (probe to the\n"
    "last new device), rcvbuf_errors (kernel drops in this namespace during the run), send_us\n"
    "(the probe call itself), answers (records handed to the registry) and, per worker kind\n"
    "(bc: port 67, mc: 1900, if: per-interface), answers_K, devices_K, first_K (devices this\n"
    "kind delivered first) and all_K_us (when this kind alone had delivered all N).\n";

// Worker kinds by the port that travels with each record.
enum Kind { kBroadcast = 0, kMulticast = 1, kInterface = 2, kKinds = 3 };
const char* const kKindNames[kKinds] = {"bc", "mc", "if"};

Kind KindOfPort(int nPort) {
    if (nPort == SearchProtocol::kBroadcastLocalPort)
        return kBroadcast;
    if (nPort == SearchProtocol::kMulticastPort)
        return kMulticast;
    return kInterface;
}

// Everything the callback learns; guarded by g_Mutex (the callback runs on the library's
// receive threads, one at a time, while the main thread waits and reads).
struct Observed {
    long long nWanted = 0;
    std::int64_t nProbeAt = 0;
    std::int64_t nAllAt = -1;      // the registry reached nWanted
    std::int64_t nLastGrowth = -1; // the registry's size last grew
    std::size_t nRegistrySize = 0;
    long long nAnswers = 0;
    LanSupport::AddressSet any;
    LanSupport::AddressSet byKind[kKinds];
    long long answers[kKinds] = {};
    long long first[kKinds] = {};
    std::int64_t allByKind[kKinds] = {-1, -1, -1};
};

std::mutex g_Mutex;
std::condition_variable g_Done;
Observed g_Observed;

// The front-end callback: called after the registry has merged the record.
int RecordCallback(void* pDeviceInfo, int nPort) {
    const std::int64_t now = NowNanos();
    deviceinfo record;
    std::memcpy(static_cast<void*>(&record), pDeviceInfo, sizeof record);
    const std::size_t nSize = CDeviceSearchInterface::GetInstance()->GetStats().nSize;
    const std::uint32_t address = LanSupport::ParseAddress(record.ip);
    const Kind kind = KindOfPort(nPort);

    bool bNotify = false;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        Observed& o = g_Observed;
        ++o.nAnswers;
        ++o.answers[kind];
        if (o.any.Insert(address))
            ++o.first[kind];
        if (o.byKind[kind].Insert(address) &&
            static_cast<long long>(o.byKind[kind].Size()) == o.nWanted)
            o.allByKind[kind] = now;
        if (nSize > o.nRegistrySize)
            o.nLastGrowth = now;
        o.nRegistrySize = nSize;
        if (o.nAllAt < 0 && static_cast<long long>(nSize) >= o.nWanted) {
            o.nAllAt = now;
            bNotify = true;
        }
    }
    if (bNotify)
        g_Done.notify_one();
    return 0;
}

int UsageError(const char* message) {
    std::fprintf(stderr, "bench_lan_scout: %s\nTry 'bench_lan_scout --help'.\n", message);
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    long long nDevices = -1, nDeadlineMs = 3000, nMinRunMs = 0;
    std::string strLogDir;
    bool bSingleInterface = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--single-interface") {
            bSingleInterface = true;
            continue;
        }
        if (value == nullptr)
            return UsageError(("missing value after " + arg).c_str());
        ++i;
        if (arg == "--devices") {
            if (!LanSupport::ParseCount(value, nDevices) || nDevices < 1)
                return UsageError("--devices needs a count of 1 or more");
        } else if (arg == "--deadline-ms") {
            if (!LanSupport::ParseCount(value, nDeadlineMs))
                return UsageError("--deadline-ms needs milliseconds");
        } else if (arg == "--min-run-ms") {
            if (!LanSupport::ParseCount(value, nMinRunMs))
                return UsageError("--min-run-ms needs milliseconds");
        } else if (arg == "--log") {
            strLogDir = value;
        } else {
            return UsageError(("unknown option " + arg).c_str());
        }
    }
    if (nDevices < 1)
        return UsageError("--devices N is required");

    // The result goes to the original standard output; the registry's and the log's own lines
    // go to /dev/null, as nasscout-cli sends them without --verbose.
    std::fflush(stdout);
    const int nResultFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int nNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nResultFd < 0 || nNull < 0 || ::dup2(nNull, STDOUT_FILENO) < 0) {
        std::perror("bench_lan_scout: standard output");
        return 1;
    }
    ::close(nNull);

    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Observed.nWanted = nDevices;
    }
    const long long nDropsBefore = LanSupport::ReadRcvbufErrors();
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    pRegistry->DeviceSearchDllInit(&RecordCallback, !strLogDir.empty(),
                                   strLogDir.empty() ? nullptr : strLogDir.c_str(),
                                   !bSingleInterface);

    const std::int64_t nProbeAt = NowNanos();
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Observed.nProbeAt = nProbeAt;
    }
    pRegistry->SendSearchDeviceCommand(nullptr);
    const std::int64_t nSentAt = NowNanos();

    {
        std::unique_lock<std::mutex> lock(g_Mutex);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(nDeadlineMs) -
                              std::chrono::nanoseconds(nSentAt - nProbeAt);
        g_Done.wait_until(lock, deadline, [] { return g_Observed.nAllAt >= 0; });
    }
    LanSupport::SleepUntil(nProbeAt + nMinRunMs * 1000000);
    const long long nDropsAfter = LanSupport::ReadRcvbufErrors();

    LanSupport::ResultLine line;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        const Observed& o = g_Observed;
        const auto since = [&](std::int64_t at) { return at < 0 ? -1 : at - nProbeAt; };
        line.Add("client", std::string(strLogDir.empty() ? "scout" : "scout_log"))
            .Add("n", nDevices)
            .Add("found", static_cast<long long>(o.nRegistrySize))
            .Add("complete", o.nAllAt >= 0 ? 1LL : 0LL)
            .AddMicros("all_us", since(o.nAllAt))
            .AddMicros("last_us", since(o.nLastGrowth))
            .Add("rcvbuf_errors",
                 nDropsBefore < 0 || nDropsAfter < 0 ? -1LL : nDropsAfter - nDropsBefore)
            .AddMicros("send_us", nSentAt - nProbeAt)
            .Add("answers", o.nAnswers);
        for (int k = 0; k < kKinds; ++k) {
            const std::string name = kKindNames[k];
            line.Add(("answers_" + name).c_str(), o.answers[k])
                .Add(("devices_" + name).c_str(), static_cast<long long>(o.byKind[k].Size()))
                .Add(("first_" + name).c_str(), o.first[k])
                .AddMicros(("all_" + name + "_us").c_str(), since(o.allByKind[k]));
        }
    }
    const std::string text = line.Text() + "\n";
    if (::write(nResultFd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return 1;
    // The library's receive threads are still running: end without static destructors.
    std::_Exit(0);
}
