// A process that ends while receive threads still hand records to the registry must end
// cleanly with the status it chose: the registry may not be torn down under those threads.
//
// Each run is a fresh process (this binary executed again), so that nothing has touched the
// registry before the child registers its exit hook. The hook is registered before the first
// GetInstance, so it runs after the destructors of everything GetInstance may have built, and
// it keeps the process in its exit until the feeders have handed in many more records: a
// registry that is destroyed at exit is then used after its destruction, every time.
#include "DeviceSearchInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kChosenStatus = 7;
constexpr int kFeedingThreads = 4;
constexpr int kRuns = 100;
// Records that must flow before the child starts to exit, and again while it exits.
constexpr long kRecordsBeforeExit = 2000;
constexpr long kRecordsDuringExit = 2000;
constexpr auto kExitHookDeadline = std::chrono::seconds(2);
constexpr auto kChildDeadline = std::chrono::seconds(20);

// Set in the environment of a re-executed child: "exit" or "quick_exit".
constexpr const char* kChildVariable = "NASSCOUT_TEARDOWN_CHILD";

std::atomic<long> g_nHandled{0};

// Like a library receive thread: records without end, answers and byes for a few devices.
void FeedRecords(int nThread) {
    for (long n = 0;; ++n) {
        deviceinfo d;
        std::snprintf(d.id, sizeof d.id, "dev-%d-%ld", nThread, n % 16);
        std::snprintf(d.ip, sizeof d.ip, "10.%d.0.%ld", nThread, n % 16);
        std::strcpy(d.factory, "qev");
        d.type = (n % 5 == 4) ? 4 : 1;
        CDeviceSearchInterface::SearchDeviceRecallHandle(&d, 67);
        g_nHandled.fetch_add(1, std::memory_order_relaxed);
    }
}

// Runs late in the exit: holds it until the feeders have handed in kRecordsDuringExit more.
// A feeder that stalls is a fault as well, and is said on stderr, which the parent checks.
void HoldExitWhileRecordsArrive() {
    const long nStart = g_nHandled.load();
    const auto deadline = std::chrono::steady_clock::now() + kExitHookDeadline;
    while (g_nHandled.load() - nStart < kRecordsDuringExit) {
        if (std::chrono::steady_clock::now() > deadline) {
            static const char kStalled[] = "feeders stalled during exit\n";
            (void)!write(STDERR_FILENO, kStalled, sizeof kStalled - 1);
            return;
        }
        std::this_thread::yield();
    }
}

// The child: start the feeders, wait until records flow, read the list once, and exit.
[[noreturn]] void RunChild(bool bViaReturnPath) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::_Exit(100);
    // Before the first GetInstance: runs after whatever GetInstance registers for exit.
    if (bViaReturnPath ? std::atexit(HoldExitWhileRecordsArrive) != 0
                       : std::at_quick_exit(HoldExitWhileRecordsArrive) != 0)
        std::_Exit(102);
    CDeviceSearchInterface::GetInstance();
    for (int i = 0; i < kFeedingThreads; ++i)
        std::thread(FeedRecords, i).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_nHandled.load() < kRecordsBeforeExit) {
        if (std::chrono::steady_clock::now() > deadline)
            std::_Exit(101);
        std::this_thread::yield();
    }
    std::vector<deviceinfo> v;
    CDeviceSearchInterface::GetInstance()->GetDeviceList(v);
    // std::exit runs the process's static destructors, as returning from main does.
    if (bViaReturnPath)
        std::exit(kChosenStatus);
    std::quick_exit(kChosenStatus);
}

// A re-executed child takes over here, before main and before any test.
const bool g_bChildRan = [] {
    const char* strMode = std::getenv(kChildVariable);
    if (strMode != nullptr)
        RunChild(std::strcmp(strMode, "exit") == 0);
    return false;
}();

struct ChildResult {
    bool bFinished = false; // ended before the deadline
    int nStatus = 0;        // as waitpid gives it
    std::string strStderr;
};

// Runs this binary again as a child in the given mode; collects its stderr until it ends.
ChildResult RunChildProcess(const char* strMode) {
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        setenv(kChildVariable, strMode, 1);
        // The C library's own fatal messages (heap corruption) go to stderr, not to a tty.
        setenv("LIBC_FATAL_STDERR_", "1", 1);
        execl("/proc/self/exe", "registry-teardown-child", static_cast<char*>(nullptr));
        std::_Exit(103);
    }
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + kChildDeadline;
    for (;;) {
        const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now())
                               .count();
        if (nLeft <= 0)
            break;
        pollfd pfd{fds[0], POLLIN, 0};
        const int nReady = poll(&pfd, 1, static_cast<int>(nLeft));
        if (nReady < 0 && errno == EINTR)
            continue;
        if (nReady <= 0)
            break;
        char buf[4096];
        const ssize_t nRead = read(fds[0], buf, sizeof buf);
        if (nRead <= 0) {
            result.bFinished = true; // every writer gone: the child has ended
            break;
        }
        result.strStderr.append(buf, static_cast<std::size_t>(nRead));
    }
    close(fds[0]);
    if (!result.bFinished)
        kill(pid, SIGKILL);
    waitpid(pid, &result.nStatus, 0);
    return result;
}

TEST(RegistryTeardownTest, ExitWhileRecordsArriveEndsWithTheChosenStatus) {
    ASSERT_FALSE(g_bChildRan);
    for (const char* strMode : {"exit", "quick_exit"}) {
        for (int nRun = 0; nRun < kRuns; ++nRun) {
            SCOPED_TRACE(std::string(strMode) + ", run " + std::to_string(nRun));
            const ChildResult r = RunChildProcess(strMode);
            ASSERT_TRUE(r.bFinished) << "child did not end within the deadline";
            ASSERT_TRUE(WIFEXITED(r.nStatus))
                << "child ended by signal " << (WIFSIGNALED(r.nStatus) ? WTERMSIG(r.nStatus) : 0)
                << ", stderr: " << r.strStderr;
            ASSERT_EQ(WEXITSTATUS(r.nStatus), kChosenStatus) << "stderr: " << r.strStderr;
            ASSERT_EQ(r.strStderr, "");
        }
    }
}

} // namespace
