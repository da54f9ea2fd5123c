// A process that ends while receive threads still hand records to the registry must end
// cleanly with the status it chose: the registry may not be torn down under those threads.
#include "DeviceSearchInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kChosenStatus = 7;
constexpr int kFeedingThreads = 4;
constexpr int kRuns = 100;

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

// The child: start the feeders, wait until records flow, read the list once, and exit.
[[noreturn]] void RunChild(bool bViaReturnPath) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::_Exit(100);
    CDeviceSearchInterface::GetInstance();
    for (int i = 0; i < kFeedingThreads; ++i)
        std::thread(FeedRecords, i).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_nHandled.load() < 2000) {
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

TEST(RegistryTeardownTest, ExitWhileRecordsArriveEndsWithTheChosenStatus) {
    for (bool bViaReturnPath : {true, false}) {
        for (int nRun = 0; nRun < kRuns; ++nRun) {
            SCOPED_TRACE(std::string(bViaReturnPath ? "exit" : "quick_exit") + ", run " +
                         std::to_string(nRun));
            std::fflush(nullptr);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0)
                RunChild(bViaReturnPath);
            int nStatus = 0;
            ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
            ASSERT_TRUE(WIFEXITED(nStatus))
                << "child ended by signal " << (WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0);
            ASSERT_EQ(WEXITSTATUS(nStatus), kChosenStatus);
        }
    }
}

} // namespace
