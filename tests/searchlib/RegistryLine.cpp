// The registry's line: the same text as ever on standard output, and a standard output that
// is not read holds up no one who hands a line on. A process of its own: the stalled case
// blocks the printer thread on standard output until the test reads the pipe empty.
#include "RegistryLine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr auto kDeadline = std::chrono::seconds(10);

TEST(RegistryLineTest, FormsTheLineAndPrintsItOnStandardOutput) {
    char line[96];
    const std::size_t n = RegistryLine::Format("KOLDA", line, sizeof line);
    EXPECT_EQ(std::string(line, n), "\nNewDeviceInfo.factory = KOLDA\n");
    // A full 31-byte slot fits whole.
    const std::string strSlot(31, 'Q');
    EXPECT_EQ(std::string(line, RegistryLine::Format(strSlot.c_str(), line, sizeof line)),
              "\nNewDeviceInfo.factory = " + strSlot + "\n");

    testing::internal::CaptureStdout();
    RegistryLine::Print("QEV");
    RegistryLine::Print("OTHER");
    EXPECT_TRUE(RegistryLine::Flush(kDeadline));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nNewDeviceInfo.factory = QEV\n\nNewDeviceInfo.factory = OTHER\n");
}

// A sink set by the front end gets the lines instead; nullptr goes back to the printer.
std::string g_strSunk;
void Sink(const char* text, std::size_t length) {
    g_strSunk.append(text, length);
}

TEST(RegistryLineTest, ASinkTakesTheLinesInstead) {
    ASSERT_TRUE(RegistryLine::Flush(kDeadline));
    testing::internal::CaptureStdout();
    RegistryLine::SetSink(&Sink);
    RegistryLine::Print("BREMU");
    RegistryLine::SetSink(nullptr);
    EXPECT_TRUE(RegistryLine::Flush(kDeadline));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_strSunk, "\nNewDeviceInfo.factory = BREMU\n");
}

// The registry hands in the slot escaped for the terminal: 31 bytes of control characters are
// 124 characters, and the line carries them whole.
TEST(RegistryLineTest, AWhollyEscapedSlotIsNotCut) {
    std::string strEscaped;
    for (int i = 0; i < 31; ++i)
        strEscaped += "\\x1B";
    g_strSunk.clear();
    RegistryLine::SetSink(&Sink);
    RegistryLine::Print(strEscaped.c_str());
    RegistryLine::SetSink(nullptr);
    EXPECT_EQ(g_strSunk, "\nNewDeviceInfo.factory = " + strEscaped + "\n");
}

TEST(RegistryLineTest, AStalledStandardOutputHoldsUpNoCaller) {
    ASSERT_TRUE(RegistryLine::Flush(kDeadline));
    std::fflush(stdout);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int nSaved = dup(STDOUT_FILENO);
    ASSERT_GE(nSaved, 0);
    ASSERT_GE(dup2(fds[1], STDOUT_FILENO), 0);

    // Far more than the pipe and the queue hold, from another thread, with a deadline.
    std::atomic<bool> bDone{false};
    std::thread caller([&bDone] {
        for (int i = 0; i < 200000; ++i)
            RegistryLine::Print("LINTERO");
        bDone = true;
    });
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!bDone && std::chrono::steady_clock::now() < until)
        poll(nullptr, 0, 10);
    const bool bReturned = bDone;
    EXPECT_TRUE(bReturned) << "Print blocked on a standard output that is not read";
    EXPECT_GT(RegistryLine::Dropped(), 0U);

    // Read the pipe empty so that the printer thread gets on, then put stdout back.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buffer[65536];
    while (!bDone || !RegistryLine::Flush(std::chrono::milliseconds(0))) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0)
            [[maybe_unused]] const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (std::chrono::steady_clock::now() > until + kDeadline)
            break;
    }
    caller.join();
    std::fflush(stdout);
    dup2(nSaved, STDOUT_FILENO);
    close(nSaved);
    close(fds[1]);
    while (read(fds[0], buffer, sizeof buffer) > 0) {
    }
    close(fds[0]);
}

} // namespace
