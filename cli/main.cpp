// nasscout-cli - finds the network storage devices on the local network, like the window does,
// and prints them as a table or as JSON, once or as a running list of changes.
//
// Standard output carries only the result. The library's log lines and the registry's own
// line are printed to the process's standard output by design, so file descriptor 1 is pointed
// at standard error (--verbose) or /dev/null, and results go to a saved copy of the original.
#include "CliOptions.h"
#include "DeviceDiff.h"
#include "DeviceExport.h"
#include "DeviceFormat.h"
#include "DeviceSearchInterface.h"
#include "MqttCommands.h"
#include "MqttSettings.h"
#include "NeighbourTable.h"
#include "PortProbe.h"
#include "SearchProtocol.h"
#include "WakeAndRemember.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#ifndef NASSCOUT_VERSION
#define NASSCOUT_VERSION "unknown"
#endif

namespace {

constexpr int kExitFound = 0;
constexpr int kExitNoneFound = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// How often --watch compares the list: often enough that a bye shows within a second.
constexpr long kWatchPollMillis = 500;

// Results: the original standard output. Written by the main thread and, with --raw, by the
// library's receive threads, so every write takes g_OutputMutex and is flushed whole.
FILE* g_pResultOut = nullptr;
std::mutex g_OutputMutex;
bool g_bRawJson = false;

void WriteResult(const std::string& strText) {
    std::lock_guard<std::mutex> lock(g_OutputMutex);
    std::fwrite(strText.data(), 1, strText.size(), g_pResultOut);
    std::fflush(g_pResultOut);
}

// The front-end callback for --raw: every record the library hands on, before any filter.
int RawRecordCallback(void* pDeviceInfo, int nPort) {
    deviceinfo device;
    std::memcpy(static_cast<void*>(&device), pDeviceInfo, sizeof device);
    WriteResult(FormatRawRecord(device, nPort, g_bRawJson) + "\n");
    return 0;
}

// Ends the process without running static destructors: the library's receive threads go on
// handing in records until the very end, and must not meet destroyed objects.
[[noreturn]] void Finish(int nStatus) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (g_pResultOut != nullptr) {
        std::lock_guard<std::mutex> lock(g_OutputMutex);
        std::fflush(g_pResultOut);
    }
    std::_Exit(nStatus);
}

// Keeps the results on a copy of fd 1 and points fd 1 at stderr or /dev/null.
bool DivertStandardOutput(bool bVerbose) {
    std::fflush(stdout);
    const int nResultFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (nResultFd < 0)
        return false;
    g_pResultOut = fdopen(nResultFd, "w");
    if (g_pResultOut == nullptr)
        return false;
    int nTarget = STDERR_FILENO;
    if (!bVerbose) {
        nTarget = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nTarget < 0)
            return false;
    }
    if (dup2(nTarget, STDOUT_FILENO) < 0)
        return false;
    if (nTarget != STDERR_FILENO)
        close(nTarget);
    // Diverted lines interleave with ours on stderr: keep them whole and prompt.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return true;
}

// SIGINT and SIGTERM are blocked in every thread (the library's threads inherit the mask) and
// taken only by WaitForSignal, so they end the program at a point of its choosing.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Waits until the deadline for SIGINT or SIGTERM; true when one came.
bool WaitForSignal(const sigset_t& set, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        const auto nLeft = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(nLeft.count() / 1000000000);
        ts.tv_nsec = static_cast<long>(nLeft.count() % 1000000000);
        const int nSignal = sigtimedwait(&set, nullptr, &ts);
        if (nSignal > 0)
            return true;
        if (nSignal < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
}

// The running program's own path, for the privilege hint: what setcap must be given, also
// when the program was started by a path that is not on PATH. Empty when it cannot be read.
std::string ProgramPath() {
    char strPath[PATH_MAX];
    const ssize_t nLen = readlink("/proc/self/exe", strPath, sizeof strPath - 1);
    if (nLen <= 0)
        return "";
    return std::string(strPath, static_cast<std::size_t>(nLen));
}

// Columns of the terminal that results go to; 0 when they do not go to a terminal, so that
// nothing is cut for a pipe or a file.
std::size_t ResultTerminalColumns() {
    const int fd = fileno(g_pResultOut);
    if (isatty(fd) != 1)
        return 0;
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    const char* strColumns = std::getenv("COLUMNS");
    if (strColumns != nullptr) {
        const long nColumns = std::strtol(strColumns, nullptr, 10);
        if (nColumns > 0 && nColumns < 10000)
            return static_cast<std::size_t>(nColumns);
    }
    return 0;
}

void ReportUnboundPorts() {
    // The library's fixed ports: the broadcast and the multicast worker bind these.
    constexpr std::uint16_t nBroadcast = SearchProtocol::kBroadcastLocalPort;
    constexpr std::uint16_t nMulticast = SearchProtocol::kMulticastPort;
    const std::string strHint = BindHint(nBroadcast, ProbeUdpPort(nBroadcast), nMulticast,
                                         ProbeUdpPort(nMulticast), ProgramPath());
    if (!strHint.empty())
        std::fputs(strHint.c_str(), stderr);
}

// Adds the devices listed to the remembered ones, each with its MAC from the neighbour table.
// A store that cannot be written is worth a warning, not a failure of the search.
void RememberDevices(const std::vector<DeviceEntry>& vEntries) {
    const std::string strWarning =
        RememberListed(vEntries, RememberedDevices::DefaultPath(), [](const DeviceEntry& e) {
            const std::string strIP(e.record.ip, strnlen(e.record.ip, sizeof e.record.ip));
            return NeighbourTable::MacForAddress(strIP, e.origin.strInterface);
        });
    if (!strWarning.empty())
        std::fprintf(stderr, "nasscout-cli: warning: %s\n", strWarning.c_str());
}

// --wake: one magic packet, no search.
int RunWake(const CliOptions& opts) {
    RememberedDevices remembered;
    std::string strLoadError;
    if (!remembered.Load(RememberedDevices::DefaultPath(), &strLoadError))
        std::fprintf(stderr, "nasscout-cli: warning: %s\n", strLoadError.c_str());
    const WakePlan plan = PlanWake(opts.strWake, opts.strInterface, remembered);
    switch (plan.outcome) {
    case WakePlan::Outcome::Usage:
        std::fprintf(stderr, "nasscout-cli: %s (see 'nasscout-cli --help')\n", plan.error.c_str());
        return kExitUsage;
    case WakePlan::Outcome::CannotWake:
        std::fprintf(stderr, "nasscout-cli: cannot wake: %s\n", plan.error.c_str());
        return kExitNoneFound;
    case WakePlan::Outcome::Send:
        break;
    }
    const WakeOnLan::Result result =
        WakeOnLan::Wake(plan.mac, plan.interfaceName, plan.lastAddress);
    if (!result.ok) {
        std::fprintf(stderr, "nasscout-cli: cannot wake %s: %s\n", plan.mac.c_str(),
                     result.error.c_str());
        return kExitNoneFound;
    }
    std::printf("%s\n", WakeSentLine(plan, result).c_str());
    return kExitFound;
}

int RunSearch(const CliOptions& opts, const sigset_t& stopSignals) {
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    pRegistry->SendSearchDeviceCommand(nullptr);

    const bool bProgress = isatty(STDERR_FILENO) == 1;
    const bool bUtf8 = LocaleIsUtf8();
    const auto start = std::chrono::steady_clock::now();
    std::vector<deviceinfo> vDevices;
    for (unsigned nElapsed = 0; nElapsed < opts.nTimeout; ++nElapsed) {
        if (bProgress) {
            pRegistry->GetDeviceList(vDevices);
            std::fprintf(stderr, "\r%s\x1b[K",
                         SearchProgress(opts.nTimeout - nElapsed, vDevices.size(), bUtf8).c_str());
            std::fflush(stderr);
        }
        if (WaitForSignal(stopSignals, start + std::chrono::seconds(nElapsed + 1))) {
            if (bProgress)
                std::fputs("\r\x1b[K", stderr);
            return kExitInterrupted;
        }
    }
    if (bProgress) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }

    std::vector<DeviceEntry> vEntries;
    pRegistry->GetDeviceEntries(vEntries);
    vDevices.clear();
    for (const DeviceEntry& entry : vEntries)
        vDevices.push_back(entry.record);
    if (opts.bCsv) {
        WriteResult(ExportCsv(vEntries));
    } else if (opts.bJson) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const deviceinfo& device : vDevices)
            array.push_back(DeviceToJson(device));
        WriteResult(JsonLine(array) + "\n");
    } else if (!vDevices.empty()) {
        WriteResult(FormatDeviceTable(vDevices, ResultTerminalColumns(), bUtf8));
    } else {
        std::fputs("nasscout-cli: no devices found\n", stderr);
    }
    if (!opts.bNoRemember && !vEntries.empty())
        RememberDevices(vEntries);
    return vDevices.empty() ? kExitNoneFound : kExitFound;
}

void* RefreshLoop(void* pParam) {
    return CDeviceSearchInterface::RefreshDeviceList(pParam);
}

// How long the end of --watch waits for the broker to take the finder's "offline".
constexpr auto kPublishStopWait = std::chrono::seconds(2);

int RunWatch(const CliOptions& opts, const sigset_t& stopSignals, MqttPublisher* pPublisher) {
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();

    // The registry's own refresh loop: probe, wait 10 s, age; it runs until the process ends.
    pthread_t refreshThread;
    if (pthread_create(&refreshThread, nullptr, &RefreshLoop, nullptr) != 0) {
        std::fputs("nasscout-cli: cannot start the refresh loop\n", stderr);
        return kExitNoneFound;
    }
    pthread_detach(refreshThread);

    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(opts.nTimeout);
    std::vector<deviceinfo> vShown, vNow;
    std::vector<DeviceEntry> vEntries;
    const auto stopPublishing = [pPublisher] {
        if (pPublisher != nullptr)
            pPublisher->Stop(std::chrono::steady_clock::now() + kPublishStopWait);
        return kExitFound;
    };
    for (auto tick = start;;) {
        tick += std::chrono::milliseconds(kWatchPollMillis);
        if (opts.bTimeoutGiven && tick > end)
            tick = end;
        if (WaitForSignal(stopSignals, tick))
            return stopPublishing();

        pRegistry->GetDeviceList(vNow);
        if (pPublisher != nullptr) {
            pRegistry->GetDeviceEntries(vEntries);
            pPublisher->Update(vEntries);
        }
        std::string strLines;
        for (const DeviceChange& change : DiffDeviceLists(vShown, vNow)) {
            if (opts.bJson)
                strLines += JsonLine({{"event", DeviceChangeName(change.kind)},
                                      {"device", DeviceToJson(change.device)}});
            else
                strLines += std::string(DeviceChangeName(change.kind)) + " " +
                            FormatDeviceFields(change.device);
            strLines += '\n';
        }
        if (!strLines.empty())
            WriteResult(strLines);

        if (opts.bTimeoutGiven && tick >= end)
            return stopPublishing();
    }
}

// Exits with a usage error (2) for a bad broker setting.
[[noreturn]] void BrokerUsageError(const std::string& strError) {
    std::fprintf(stderr, "nasscout-cli: %s (see 'nasscout-cli --help')\n", strError.c_str());
    Finish(kExitUsage);
}

// The broker settings of --publish or --from; exits on a bad one.
MqttClientConfig BrokerConfig(const std::string& strUrl, const CliOptions& opts) {
    MqttClientConfig config;
    std::string strError, strWarning;
    if (!BrokerConfigFromOptions(strUrl, opts, config, strError, strWarning))
        BrokerUsageError(strError);
    if (!strWarning.empty())
        PrintBrokerStatus(strWarning);
    return config;
}

} // namespace

int main(int argc, char* argv[]) {
    // The character set only: it chooses plain ASCII progress outside UTF-8 locales.
    std::setlocale(LC_CTYPE, "");
    const CliParseResult parsed = ParseCliOptions(argc, argv);
    switch (parsed.action) {
    case CliParseResult::Action::UsageError:
        std::fprintf(stderr, "nasscout-cli: %s (see 'nasscout-cli --help')\n",
                     parsed.strError.c_str());
        return kExitUsage;
    case CliParseResult::Action::Help:
        std::fputs(CliUsage().c_str(), stdout);
        return 0;
    case CliParseResult::Action::Version:
        std::printf("nasscout-cli %s\n", NASSCOUT_VERSION);
        return 0;
    case CliParseResult::Action::Run:
        break;
    }
    const CliOptions& opts = parsed.options;
    if (!opts.strWake.empty())
        return RunWake(opts);

    if (!DivertStandardOutput(opts.bVerbose)) {
        std::fprintf(stderr, "nasscout-cli: cannot set up standard output: %s\n",
                     std::strerror(errno));
        return kExitNoneFound;
    }
    const sigset_t stopSignals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Reading from a broker searches nothing.
    if (!opts.strFromUrl.empty()) {
        CliIo io;
        io.writeResult = &WriteResult;
        io.waitForSignal = [&stopSignals](std::chrono::steady_clock::time_point deadline) {
            return WaitForSignal(stopSignals, deadline);
        };
        io.nColumns = ResultTerminalColumns();
        io.bUtf8 = LocaleIsUtf8();
        Finish(RunFromBroker(opts, BrokerConfig(opts.strFromUrl, opts), io));
    }
    // The publisher starts before the library, whose threads must not see the password's
    // variable being wiped.
    std::unique_ptr<MqttPublisher> pPublisher;
    if (!opts.strPublishUrl.empty()) {
        std::string strError;
        if (!opts.strSite.empty() && !CheckSiteName(opts.strSite, strError))
            BrokerUsageError("the argument for option '--site' is invalid: " + strError);
        pPublisher = StartPublisher(opts, BrokerConfig(opts.strPublishUrl, opts), strError);
        if (!pPublisher) {
            PrintBrokerStatus(strError);
            Finish(kExitNoneFound);
        }
    }

    ReportUnboundPorts();

    g_bRawJson = opts.bJson;
    CDeviceSearchInterface::GetInstance()->DeviceSearchDllInit(
        opts.bRaw ? &RawRecordCallback : nullptr, !opts.strLogDir.empty(),
        opts.strLogDir.empty() ? nullptr : opts.strLogDir.c_str(), !opts.bSingleInterface);

    Finish(opts.bWatch ? RunWatch(opts, stopSignals, pPublisher.get())
                       : RunSearch(opts, stopSignals));
}
