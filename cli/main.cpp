// nasscout-cli - finds the network storage devices on the local network, like the window does,
// and prints them as a table or as JSON, once or as a running list of changes; or reports why
// a search found what it found (--diagnose).
//
// Standard output carries only the result. The library's log lines and the registry's own
// line are printed to the process's standard output by design, so file descriptor 1 is pointed
// at /dev/null or (--verbose) at a pipe whose lines go on to standard error, and results go to
// a saved copy of the original. Every output is written by a writer thread of its own
// (ResultWriter), bounded: a reader who stops reading - also of standard error, as with
// '2>&1 | sleep' - stalls neither the search nor the handling of SIGINT and SIGTERM.
#include "AllStorageCli.h"
#include "CliOptions.h"
#include "DeviceDiff.h"
#include "DeviceExport.h"
#include "DeviceFormat.h"
#include "DeviceSearchInterface.h"
#include "DeviceSort.h"
#include "Diagnostics.h"
#include "ExitStatus.h"
#include "MqttCommands.h"
#include "MqttSettings.h"
#include "NeighbourTable.h"
#include "PortProbe.h"
#include "RegistryLine.h"
#include "ResultWriter.h"
#include "SearchEnd.h"
#include "SearchProtocol.h"
#include "SearchTargets.h"
#include "WakeAndRemember.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef NASSCOUT_VERSION
#define NASSCOUT_VERSION "unknown"
#endif

namespace {

// How often --watch compares the list: often enough that a bye shows within a second.
constexpr long kWatchPollMillis = 500;
// Results waiting for a slow reader, at most: a --watch batch of a full list fits.
constexpr std::size_t kResultQueueBytes = 4U << 20;
// --verbose lines waiting for standard error, at most; more are left out.
constexpr std::size_t kVerboseQueueBytes = 1U << 20;
// After SIGINT or SIGTERM, how long what is queued may take to reach a reader who reads;
// a stalled reader is then abandoned, well within a second.
constexpr long kStopFlushMillis = 250;

using Clock = std::chrono::steady_clock;

ResultWriter* g_pWriter = nullptr;
// --verbose: the library's and the registry's lines on their way to standard error.
ResultWriter* g_pVerbose = nullptr;
int g_nDivertedFd = -1; // the read end of the pipe that fd 1 now writes to
int g_nResultFd = -1;
bool g_bRawJson = false;
Diagnostics::RecordTally g_Tally;

std::string RecordSender() {
    searchdevice_origin origin{};
    if (search_dll_record_origin(&origin) != 1)
        return "";
    return std::string(origin.sender, strnlen(origin.sender, sizeof origin.sender));
}

// Raw records are printed until the final list is formed: the receive threads go on handing
// in records while the list is written, and a raw line after it would end the output.
std::mutex g_RawMutex;
bool g_bRawOpen = true;

// --watch --publish: readable after a record came, so that a change of the list reaches the
// broker at once instead of at the next look (-1: not used).
int g_nRecordFd = -1;

// Tells the watch loop that the registry may have changed; never blocks a receive thread.
void NoteRecord() {
    if (g_nRecordFd < 0)
        return;
    const std::uint64_t nOne = 1;
    [[maybe_unused]] const ssize_t n = write(g_nRecordFd, &nOne, sizeof nOne);
}

// The front-end callback of --watch --publish without --raw.
int PublishRecordCallback(void* /*pDeviceInfo*/, int /*nPort*/) {
    NoteRecord();
    return 0;
}

// The front-end callback for --raw: every record the library hands on, before any filter.
// Runs on a receive thread inside the hand-off; Push never blocks it.
int RawRecordCallback(void* pDeviceInfo, int nPort) {
    NoteRecord();
    deviceinfo device;
    std::memcpy(static_cast<void*>(&device), pDeviceInfo, sizeof device);
    std::string strLine = FormatRawRecord(device, nPort, g_bRawJson, RecordSender()) + "\n";
    const std::lock_guard<std::mutex> lock(g_RawMutex);
    if (g_bRawOpen)
        g_pWriter->Push(std::move(strLine), true);
    return 0;
}

// No raw line is queued after this returns.
void CloseRawRecords() {
    const std::lock_guard<std::mutex> lock(g_RawMutex);
    g_bRawOpen = false;
}

// The front-end callback for --diagnose: counts the records and keeps those of other vendors.
int TallyRecordCallback(void* pDeviceInfo, int /*nPort*/) {
    deviceinfo device;
    std::memcpy(static_cast<void*>(&device), pDeviceInfo, sizeof device);
    searchdevice_origin origin{};
    const bool bOrigin = search_dll_record_origin(&origin) == 1;
    g_Tally.Observe(device, bOrigin ? &origin : nullptr);
    return 0;
}

// Ends the process without running static destructors: the library's receive threads go on
// handing in records until the very end, and must not meet destroyed objects. A writer thread
// blocked on a reader who does not read ends with the process.
// Standard output (fd 1) is not flushed: only the diverted lines go there, and a writer that
// is stuck on it holds its lock. The last word goes to standard error only if it has room.
[[noreturn]] void Finish(int nStatus) {
    if (g_pWriter != nullptr && g_pWriter->Dropped() > 0) {
        char line[160];
        const int n = std::snprintf(line, sizeof line,
                                    "nasscout-cli: standard output was not read in time; %llu "
                                    "raw records were left out\n",
                                    static_cast<unsigned long long>(g_pWriter->Dropped()));
        pollfd ready{STDERR_FILENO, POLLOUT, 0};
        if (n > 0 && poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0)
            [[maybe_unused]] const ssize_t nWritten =
                write(STDERR_FILENO, line, static_cast<std::size_t>(n));
    }
    std::_Exit(nStatus);
}

// The registry's line: into the --verbose writer, or nowhere.
void VerboseLine(const char* text, std::size_t length) {
    if (g_pVerbose != nullptr)
        g_pVerbose->Push(std::string(text, length), true);
}
void NoLine(const char*, std::size_t) {}

// Reads what is printed to fd 1 (the library's log lines) and queues it, whole lines at a
// time, for standard error; never blocks on standard error, so fd 1 never fills for long.
void* PumpDiverted(void*) {
    std::string strPending;
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(g_nDivertedFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return nullptr;
        strPending.append(buffer, static_cast<std::size_t>(n));
        const std::size_t nEnd = strPending.rfind('\n');
        if (nEnd != std::string::npos) {
            g_pVerbose->Push(strPending.substr(0, nEnd + 1), true);
            strPending.erase(0, nEnd + 1);
        } else if (strPending.size() > sizeof buffer) {
            g_pVerbose->Push(std::move(strPending), true);
            strPending.clear();
        }
    }
}

// Starts the --verbose writer and the pump; false when a thread cannot be started.
bool StartVerbose() {
    g_pVerbose = new ResultWriter(STDERR_FILENO, kVerboseQueueBytes);
    if (!g_pVerbose->Start())
        return false;
    pthread_t pump;
    if (pthread_create(&pump, nullptr, &PumpDiverted, nullptr) != 0)
        return false;
    pthread_detach(pump);
    return true;
}

// Keeps the results on a copy of fd 1 and points fd 1 at stderr or /dev/null; the copy's fd.
int DivertStandardOutput(bool bVerbose) {
    std::fflush(stdout);
    const int nResultFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (nResultFd < 0)
        return -1;
    int nTarget = -1;
    if (bVerbose) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        g_nDivertedFd = fds[0];
        nTarget = fds[1];
    } else {
        nTarget = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nTarget < 0)
            return -1;
    }
    if (dup2(nTarget, STDOUT_FILENO) < 0)
        return -1;
    close(nTarget);
    // Diverted lines interleave with ours on stderr: keep them whole and prompt.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return nResultFd;
}

// SIGINT and SIGTERM are blocked in every thread (the library's threads inherit the mask) and
// read from a signalfd by the main thread only, so they end the program at a point of its
// choosing, also while the writer thread is stuck on a stalled reader.
class StopSignals {
public:
    enum class Wake { Signal, Ready, Deadline };

    bool Open() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
            return false;
        m_nFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        return m_nFd >= 0;
    }

    // Waits for a stop signal, for nReadyFd (if not -1) to become readable, or the deadline.
    Wake Wait(Clock::time_point deadline, int nReadyFd) const {
        for (;;) {
            const auto now = Clock::now();
            if (now >= deadline)
                return Wake::Deadline;
            const auto nLeft = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            const Wake wake = Poll(static_cast<int>(std::min<long long>(nLeft, 60000)), nReadyFd);
            if (wake != Wake::Deadline)
                return wake;
        }
    }
    Wake WaitForever(int nReadyFd) const {
        for (;;) {
            const Wake wake = Poll(-1, nReadyFd);
            if (wake != Wake::Deadline)
                return wake;
        }
    }

private:
    Wake Poll(int nTimeoutMillis, int nReadyFd) const {
        pollfd fds[2] = {{m_nFd, POLLIN, 0}, {nReadyFd, POLLIN, 0}};
        const int n = poll(fds, nReadyFd >= 0 ? 2 : 1, nTimeoutMillis);
        if (n <= 0)
            return Wake::Deadline; // timed out, or interrupted: the caller looks at the clock
        if ((fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (read(m_nFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                m_nSignal = static_cast<int>(info.ssi_signo);
            return Wake::Signal;
        }
        if (nReadyFd >= 0 && fds[1].revents != 0)
            return Wake::Ready;
        return Wake::Deadline;
    }

    int m_nFd = -1;
    mutable int m_nSignal = SIGINT;

public:
    // The exit status for the stop signal that came last: 128 and its number.
    int StopStatus() const { return m_nSignal == SIGTERM ? kExitTerminated : kExitInterrupted; }
};

StopSignals g_StopSignals;

// Waits until the writer has written everything, or a stop signal comes (false), or - when
// a deadline is given - the deadline passes (false).
bool WaitForOutput(const Clock::time_point* pDeadline) {
    for (;;) {
        if (g_pWriter->Idle())
            return true;
        const int nIdleFd = g_pWriter->IdleFd();
        const StopSignals::Wake wake = pDeadline != nullptr
                                           ? g_StopSignals.Wait(*pDeadline, nIdleFd)
                                           : g_StopSignals.WaitForever(nIdleFd);
        if (wake != StopSignals::Wake::Ready)
            return false;
        std::uint64_t nCount = 0;
        [[maybe_unused]] const ssize_t nRead = read(nIdleFd, &nCount, sizeof nCount);
    }
}

// After a stop signal: a reader who reads gets what is queued; a stalled one is left behind.
void FlushBriefly() {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStopFlushMillis);
    WaitForOutput(&deadline);
}

// Columns of the terminal that results go to; 0 when they do not go to a terminal, so that
// nothing is cut for a pipe or a file.
std::size_t ResultTerminalColumns() {
    if (isatty(g_nResultFd) != 1)
        return 0;
    winsize size{};
    if (ioctl(g_nResultFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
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
    const std::string strHint =
        BindHint(nBroadcast, ProbeUdpPort(nBroadcast), nMulticast, ProbeUdpPort(nMulticast),
                 Diagnostics::ReadProgramPath("/proc"));
    if (!strHint.empty())
        std::fputs(strHint.c_str(), stderr);
}

// Adds the devices listed to the remembered ones, each with its MAC from the neighbour table.
// A store that cannot be written is worth a warning, not a failure of the search.
void RememberDevices(const std::vector<DeviceEntry>& vEntries) {
    const NeighbourTable::Snapshot neighbours = NeighbourTable::ReadSnapshot();
    const std::string strWarning = RememberListed(
        vEntries, RememberedDevices::DefaultPath(), [&neighbours](const DeviceEntry& e) {
            const std::string strIP(e.record.ip, strnlen(e.record.ip, sizeof e.record.ip));
            return neighbours.MacFor(strIP, e.origin.strInterface);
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

// The sender address of each listed entry, by its ip text.
std::map<std::string, std::string> SendersByIp(const std::vector<DeviceEntry>& vEntries) {
    std::map<std::string, std::string> mFrom;
    for (const DeviceEntry& e : vEntries)
        mFrom[std::string(e.record.ip, strnlen(e.record.ip, sizeof e.record.ip))] =
            e.origin.strSender;
    return mFrom;
}

std::string SenderOf(const std::map<std::string, std::string>& mFrom, const deviceinfo& device) {
    const auto it = mFrom.find(std::string(device.ip, strnlen(device.ip, sizeof device.ip)));
    return it == mFrom.end() ? "" : it->second;
}

// How often a search looks for new devices: the quiet period is measured to this.
constexpr auto kSearchLookPeriod = std::chrono::milliseconds(100);

// How long the unicast sweep of nTargets addresses takes at the library's pace.
std::chrono::milliseconds SweepTime(std::size_t nTargets) {
    return std::chrono::milliseconds((nTargets * 1000 + SEARCHDEVICE_TARGET_RATE - 1) /
                                     SEARCHDEVICE_TARGET_RATE);
}

// A given --timeout is a fixed time; without one the search ends when the answers are in.
SearchEnd SearchEndFor(const CliOptions& opts, std::size_t nTargets) {
    if (opts.bTimeoutGiven)
        return SearchEnd::Fixed(std::chrono::seconds(opts.nTimeout));
    return SearchEnd(SweepTime(nTargets));
}

// Searches until end says so, with a progress line on a terminal; false when interrupted.
bool SearchFor(SearchEnd end, bool bCountdown) {
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    pRegistry->SendSearchDeviceCommand(nullptr);

    const bool bProgress = isatty(STDERR_FILENO) == 1;
    const bool bUtf8 = LocaleIsUtf8();
    const auto start = Clock::now();
    // Entries appended so far: the list's size and what left it (an announced-only entry that
    // gave its place to an answer counts as left). It grows exactly when a new device is
    // listed; the list itself is not copied for it.
    const auto appended = [](const RegistryStats& stats) {
        return stats.nSize + stats.nRemovedBye + stats.nRemovedAged + stats.nReplacedAnnounced;
    };
    RegistryStats stats = pRegistry->GetStats();
    std::uint64_t nAppended = appended(stats);
    for (auto tick = start;;) {
        const auto nElapsed = std::chrono::duration_cast<std::chrono::milliseconds>(tick - start);
        stats = pRegistry->GetStats();
        if (appended(stats) != nAppended) {
            nAppended = appended(stats);
            end.NewDevice(nElapsed);
        }
        if (end.Done(nElapsed))
            break;
        if (bProgress) {
            const auto nLeft =
                std::chrono::ceil<std::chrono::seconds>(end.Latest() - nElapsed).count();
            std::fprintf(stderr, "\r%s\x1b[K",
                         (bCountdown ? SearchProgress(static_cast<unsigned>(nLeft),
                                                      stats.nSize, bUtf8)
                                     : SearchProgress(stats.nSize, bUtf8))
                             .c_str());
            std::fflush(stderr);
        }
        tick = std::min(tick + kSearchLookPeriod, start + end.Latest());
        if (g_StopSignals.Wait(tick, -1) == StopSignals::Wake::Signal) {
            if (bProgress)
                std::fputs("\r\x1b[K", stderr);
            return false;
        }
    }
    if (bProgress) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
    return true;
}

int RunSearch(const CliOptions& opts, std::size_t nTargetAddresses) {
    // The other storage is searched for the whole --timeout (11 s without it): its answers and
    // descriptions do not end with the vendors' answer window.
    AllStorage::AllStorageSearch allStorage;
    if (opts.bAllStorage)
        allStorage.Start(opts.vInterfaces, Clock::now() + std::chrono::seconds(opts.nTimeout));
    if (!SearchFor(SearchEndFor(opts, nTargetAddresses), opts.bTimeoutGiven)) {
        FlushBriefly();
        return g_StopSignals.StopStatus();
    }

    CloseRawRecords();
    std::vector<DeviceEntry> vEntries;
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    pRegistry->GetDeviceEntries(vEntries);
    // The list is taken: the registry's copy goes, so that a long list is not held twice
    // while it is written and remembered. Late answers refill it; nothing reads it again.
    pRegistry->ClearDeviceList();
    DeviceSortKey sortKey = DeviceSortKey::Arrival;
    if (!opts.strSort.empty())
        ParseDeviceSortKey(opts.strSort, sortKey);
    SortDeviceEntries(vEntries, sortKey);
    const std::vector<AllStorage::StorageBox> vOthers =
        opts.bAllStorage ? AllStorage::FinishForCli(allStorage, vEntries, opts.bVerbose)
                         : std::vector<AllStorage::StorageBox>{};
    if (opts.bCsv) {
        g_pWriter->Push(ExportCsv(vEntries), false);
    } else if (opts.bJson) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const DeviceEntry& e : vEntries)
            array.push_back(DeviceToJson(e.record, e.origin.strSender));
        AllStorage::AppendOtherStorage(array, vOthers);
        g_pWriter->Push(JsonLine(array) + "\n", false);
    } else if (!vEntries.empty() || !vOthers.empty()) {
        if (!vEntries.empty())
            g_pWriter->Push(
                FormatDeviceTable(
                    vEntries.size(),
                    [&vEntries](std::size_t i) -> const deviceinfo& { return vEntries[i].record; },
                    ResultTerminalColumns(), LocaleIsUtf8()),
                false);
        if (!vOthers.empty())
            g_pWriter->Push(AllStorage::OtherStorageTable(vOthers, !vEntries.empty(),
                                                          ResultTerminalColumns(), LocaleIsUtf8()),
                            false);
    } else {
        std::fputs("nasscout-cli: no devices found\n", stderr);
    }
    if (!opts.bNoRemember && !vEntries.empty())
        RememberDevices(vEntries);
    if (!WaitForOutput(nullptr))
        return g_StopSignals.StopStatus();
    return vEntries.empty() && vOthers.empty() ? kExitNoneFound : kExitFound;
}

int RunDiagnose(const CliOptions& opts, std::size_t nTargetAddresses) {
    AllStorage::AllStorageSearch allStorage;
    if (opts.bAllStorage)
        allStorage.Start(opts.vInterfaces, Clock::now() + std::chrono::seconds(opts.nTimeout));
    if (!SearchFor(SearchEnd::Fixed(std::chrono::seconds(opts.nTimeout)), true))
        return g_StopSignals.StopStatus();

    Diagnostics::SearchContext context;
    context.nSearchSeconds = opts.nTimeout;
    context.bMultiInterface = !opts.bSingleInterface;
    context.vInterfaces = opts.vInterfaces;
    context.vTargets = opts.vTargets;
    context.nTargetAddresses = nTargetAddresses;
    context.pTally = &g_Tally;
    const Diagnostics::Report report = Diagnostics::Collect(context);
    std::string strReport =
        opts.bJson ? Diagnostics::FormatJson(report) : Diagnostics::FormatText(report);
    if (opts.bAllStorage)
        strReport = AllStorage::AddToDiagnosis(strReport, opts.bJson, allStorage,
                                               report.inputs.vListed);
    g_pWriter->Push(std::move(strReport), false);
    if (!WaitForOutput(nullptr))
        return g_StopSignals.StopStatus();
    return report.inputs.vListed.empty() ? kExitNoneFound : kExitFound;
}

void* RefreshLoop(void* pParam) {
    return CDeviceSearchInterface::RefreshDeviceList(pParam);
}

// How long the end of --watch waits for the broker to take the finder's "offline".
constexpr auto kPublishStopWait = std::chrono::seconds(2);

int RunWatch(const CliOptions& opts, MqttPublisher* pPublisher) {
    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();

    // The registry's own refresh loop: probe, wait 10 s, age; it runs until the process ends.
    pthread_t refreshThread;
    if (pthread_create(&refreshThread, nullptr, &RefreshLoop, nullptr) != 0) {
        std::fputs("nasscout-cli: cannot start the refresh loop\n", stderr);
        return kExitCannotSearch;
    }
    pthread_detach(refreshThread);

    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(opts.nTimeout);
    std::vector<deviceinfo> vShown, vNow;
    std::map<std::string, std::string> mShownFrom;
    std::vector<DeviceEntry> vEntries;
    const auto stopPublishing = [pPublisher] {
        if (pPublisher != nullptr)
            pPublisher->Stop(Clock::now() + kPublishStopWait);
    };
    for (auto tick = start;;) {
        tick += std::chrono::milliseconds(kWatchPollMillis);
        if (opts.bTimeoutGiven && tick > end)
            tick = end;
        StopSignals::Wake wake;
        // A record came: the broker gets the list at once (the record was in the registry
        // before the callback ran); the lines for people wait for the look.
        while ((wake = g_StopSignals.Wait(tick, g_nRecordFd)) == StopSignals::Wake::Ready) {
            std::uint64_t nCount = 0;
            [[maybe_unused]] const ssize_t n = read(g_nRecordFd, &nCount, sizeof nCount);
            pRegistry->GetDeviceEntries(vEntries);
            pPublisher->Update(vEntries);
        }
        if (wake == StopSignals::Wake::Signal) {
            stopPublishing();
            FlushBriefly();
            return kExitFound;
        }

        // The broker gets every change, whether or not standard output is read.
        if (pPublisher != nullptr) {
            pRegistry->GetDeviceEntries(vEntries);
            pPublisher->Update(vEntries);
        }

        // While the reader lags, the shown state stays as it is: the changes since then come
        // as one batch when it has caught up, so nothing is lost and nothing piles up.
        if (g_pWriter->HasRoom()) {
            pRegistry->GetDeviceEntries(vEntries);
            vNow.clear();
            for (const DeviceEntry& e : vEntries)
                vNow.push_back(e.record);
            const std::map<std::string, std::string> mNowFrom = SendersByIp(vEntries);
            std::string strLines;
            for (const DeviceChange& change : DiffDeviceLists(vShown, vNow)) {
                const bool bRemoved = change.kind == DeviceChange::Kind::Removed;
                const std::string strFrom =
                    SenderOf(bRemoved ? mShownFrom : mNowFrom, change.device);
                if (opts.bJson)
                    strLines += JsonLine({{"event", DeviceChangeName(change.kind)},
                                          {"device", DeviceToJson(change.device, strFrom)}});
                else
                    strLines += std::string(DeviceChangeName(change.kind)) + " " +
                                FormatDeviceFields(change.device);
                strLines += '\n';
            }
            mShownFrom = mNowFrom;
            if (!strLines.empty())
                g_pWriter->Push(std::move(strLines), false);
        }

        if (opts.bTimeoutGiven && tick >= end) {
            stopPublishing();
            WaitForOutput(nullptr);
            return kExitFound;
        }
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

// The interfaces there are, for the message about an unknown one: "lo (127.0.0.1), lan1".
std::string InterfaceList() {
    const std::vector<Diagnostics::InterfaceAddress> vAddresses = Diagnostics::ReadInterfaces();
    std::string strList;
    for (const std::string& strName : Diagnostics::ReadInterfaceNames()) {
        std::vector<std::string> vIPs;
        for (const auto& a : vAddresses) {
            if (a.strName == strName)
                vIPs.push_back(a.strAddress);
        }
        if (!strList.empty())
            strList += ", ";
        strList += strName;
        if (!vIPs.empty()) {
            strList += " (";
            for (std::size_t i = 0; i < vIPs.size(); ++i)
                strList += (i == 0 ? "" : " ") + vIPs[i];
            strList += ")";
        }
    }
    return strList.empty() ? "none" : strList;
}

// Why no search can be made, after the workers were set up; "" when one can. Without a
// target, the search needs an interface that is up with an IPv4 address (not loopback).
std::string CannotSearchReason(const CliOptions& opts, bool bNoTargets) {
    const int nWorkers = search_dll_worker_status(nullptr, 0);
    std::vector<searchdevice_worker_status> vStatus(static_cast<std::size_t>(std::max(nWorkers, 0)));
    const int nRead = search_dll_worker_status(vStatus.data(), static_cast<int>(vStatus.size()));
    vStatus.resize(static_cast<std::size_t>(std::clamp(nRead, 0, static_cast<int>(vStatus.size()))));
    if (std::none_of(vStatus.begin(), vStatus.end(), [](const searchdevice_worker_status& w) {
            return w.state == SEARCHDEVICE_STATE_RUNNING;
        }))
        return "no discovery worker could be set up (see --diagnose)";
    if (!bNoTargets)
        return "";
    for (const Diagnostics::InterfaceAddress& a : Diagnostics::ReadInterfaces()) {
        const std::string strDevice = a.strName.substr(0, a.strName.find(':'));
        const bool bChosen =
            opts.vInterfaces.empty() ||
            std::find(opts.vInterfaces.begin(), opts.vInterfaces.end(), strDevice) !=
                opts.vInterfaces.end() ||
            std::find(opts.vInterfaces.begin(), opts.vInterfaces.end(), a.strName) !=
                opts.vInterfaces.end();
        if (bChosen && a.bUp && !a.bLoopback)
            return "";
    }
    return opts.vInterfaces.empty()
               ? "no network interface with an IPv4 address is up (only loopback); connect "
                 "to a network, or give --target"
               : "none of the interfaces given with --interface is up with an IPv4 address";
}

int UsageFailure(const std::string& strError) {
    std::fprintf(stderr, "nasscout-cli: %s (see 'nasscout-cli --help')\n", strError.c_str());
    return kExitUsage;
}

} // namespace

int main(int argc, char* argv[]) {
    // The character set only: it chooses plain ASCII progress outside UTF-8 locales.
    std::setlocale(LC_CTYPE, "");
    const CliParseResult parsed = ParseCliOptions(argc, argv);
    switch (parsed.action) {
    case CliParseResult::Action::UsageError:
        return UsageFailure(parsed.strError);
    case CliParseResult::Action::Help:
        std::fputs(CliUsage().c_str(), stdout);
        return 0;
    case CliParseResult::Action::Version:
        std::printf("nasscout-cli %s\n", NASSCOUT_VERSION);
        return 0;
    case CliParseResult::Action::Run:
        break;
    }
    CliOptions opts = parsed.options;
    if (!opts.strWake.empty())
        return RunWake(opts);

    // Interfaces and targets are checked before anything starts, as part of the command line.
    if (!opts.vInterfaces.empty()) {
        const std::vector<std::string> vKnown = Diagnostics::ReadInterfaceNames();
        for (const std::string& strName : opts.vInterfaces) {
            if (std::find(vKnown.begin(), vKnown.end(), strName) == vKnown.end())
                return UsageFailure(
                    "no interface '" + strName +
                    "' for option '--interface'; the interfaces here are: " + InterfaceList());
        }
    }
    std::vector<std::string> vTargets;
    std::string strTargetError;
    if (!SearchTargets::ExpandTargets(opts.vTargets, vTargets, strTargetError))
        return UsageFailure("option '--target': " + strTargetError);
    // A search shorter than the sweep would leave targets unasked.
    const auto nSweepSeconds = static_cast<unsigned>(
        std::chrono::ceil<std::chrono::seconds>(SweepTime(vTargets.size())).count());
    if (opts.bTimeoutGiven && opts.nTimeout < nSweepSeconds) {
        std::fprintf(stderr,
                     "nasscout-cli: --timeout %u is shorter than the sweep of the %zu target "
                     "%s; searching for %u s instead\n",
                     opts.nTimeout, vTargets.size(), vTargets.size() == 1 ? "address" : "addresses",
                     nSweepSeconds);
        opts.nTimeout = nSweepSeconds;
    }

    const int nResultFd = DivertStandardOutput(opts.bVerbose);
    g_nResultFd = nResultFd;
    if (nResultFd < 0) {
        std::fprintf(stderr, "nasscout-cli: cannot set up standard output: %s\n",
                     std::strerror(errno));
        return kExitCannotSearch;
    }
    // Before any other thread starts, so that every thread has the stop signals blocked.
    if (!g_StopSignals.Open()) {
        std::fprintf(stderr, "nasscout-cli: cannot set up signal handling: %s\n",
                     std::strerror(errno));
        return kExitCannotSearch;
    }
    g_pWriter = new ResultWriter(nResultFd, kResultQueueBytes);
    if (!g_pWriter->Start() || g_pWriter->IdleFd() < 0 || (opts.bVerbose && !StartVerbose())) {
        std::fputs("nasscout-cli: cannot start the output thread\n", stderr);
        return kExitCannotSearch;
    }
    // The registry's line never waits for a reader: the verbose writer drops what lags.
    RegistryLine::SetSink(opts.bVerbose ? &VerboseLine : &NoLine);

    // Reading from a broker searches nothing.
    if (!opts.strFromUrl.empty()) {
        CliIo io;
        io.writeResult = [](const std::string& strText) { g_pWriter->Push(strText, false); };
        io.hasRoom = [] { return g_pWriter->HasRoom(); };
        io.waitForSignal = [](Clock::time_point deadline) {
            return g_StopSignals.Wait(deadline, -1) == StopSignals::Wake::Signal;
        };
        io.nColumns = ResultTerminalColumns();
        io.bUtf8 = LocaleIsUtf8();
        const int nStatus = RunFromBroker(opts, BrokerConfig(opts.strFromUrl, opts), io);
        if (nStatus == kExitInterrupted) {
            FlushBriefly();
            Finish(g_StopSignals.StopStatus());
        }
        if (opts.bWatch)
            FlushBriefly();
        else if (!WaitForOutput(nullptr))
            Finish(g_StopSignals.StopStatus());
        Finish(nStatus);
    }
    // The publisher's thread starts after the stop signals are blocked, and the password's
    // variable is wiped before the library's threads start.
    std::unique_ptr<MqttPublisher> pPublisher;
    if (!opts.strPublishUrl.empty()) {
        std::string strError;
        if (!opts.strSite.empty() && !CheckSiteName(opts.strSite, strError))
            BrokerUsageError("the argument for option '--site' is invalid: " + strError);
        pPublisher = StartPublisher(opts, BrokerConfig(opts.strPublishUrl, opts), strError);
        if (!pPublisher) {
            PrintBrokerStatus(strError);
            Finish(kExitNoBroker);
        }
    }

    if (!opts.bDiagnose)
        ReportUnboundPorts();

    if (!opts.vInterfaces.empty()) {
        std::vector<const char*> vNames;
        for (const std::string& strName : opts.vInterfaces)
            vNames.push_back(strName.c_str());
        if (search_dll_set_interfaces(vNames.data(), static_cast<int>(vNames.size())) != 0) {
            std::fputs("nasscout-cli: the discovery library refused the interface list\n", stderr);
            return kExitCannotSearch;
        }
    }

    g_bRawJson = opts.bJson;
    SearchDeviceCallBack pCallBack = nullptr;
    if (opts.bRaw)
        pCallBack = &RawRecordCallback;
    else if (opts.bDiagnose)
        pCallBack = &TallyRecordCallback;
    // A record that leaves a field blank (a broadcast answer has no firmware) keeps what an
    // earlier one of the same device said.
    CDeviceSearchInterface::GetInstance()->SetKeepKnownFields(true);
    if (pPublisher) {
        g_nRecordFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (pCallBack == nullptr && g_nRecordFd >= 0)
            pCallBack = &PublishRecordCallback;
    }
    CDeviceSearchInterface::GetInstance()->DeviceSearchDllInit(
        pCallBack, !opts.strLogDir.empty(),
        opts.strLogDir.empty() ? nullptr : opts.strLogDir.c_str(), !opts.bSingleInterface);

    // Before the first probe, so that it already asks the targets.
    if (!vTargets.empty()) {
        std::vector<const char*> vAddresses;
        vAddresses.reserve(vTargets.size());
        for (const std::string& strAddress : vTargets) {
            // The library knows the local subnets: their broadcast addresses are no device's.
            if (search_dll_check_target(strAddress.c_str()) ==
                SEARCHDEVICE_TARGET_SUBNET_BROADCAST) {
                std::fprintf(stderr,
                             "nasscout-cli: target %s is the broadcast address of a local "
                             "subnet, not a device: left out\n",
                             strAddress.c_str());
                continue;
            }
            vAddresses.push_back(strAddress.c_str());
        }
        const int nTaken =
            search_dll_set_targets(vAddresses.data(), static_cast<int>(vAddresses.size()));
        if (nTaken < static_cast<int>(vAddresses.size()))
            std::fprintf(stderr,
                         "nasscout-cli: the discovery library took %d of the %zu target "
                         "addresses\n",
                         std::max(nTaken, 0), vAddresses.size());
    }

    // --diagnose says why itself; a search that cannot listen or send anywhere ends here.
    if (!opts.bDiagnose) {
        const std::string strCannot = CannotSearchReason(opts, vTargets.empty());
        if (!strCannot.empty()) {
            std::fprintf(stderr, "nasscout-cli: cannot search: %s\n", strCannot.c_str());
            Finish(kExitCannotSearch);
        }
    }
    if (opts.bDiagnose)
        Finish(RunDiagnose(opts, vTargets.size()));
    Finish(opts.bWatch ? RunWatch(opts, pPublisher.get()) : RunSearch(opts, vTargets.size()));
}
