// The log queue's own bounds: the reserve that banners may use when lines are dropped, and the
// bound after a larger queue could be made for only one of its two batches. Allocations of one
// chosen size can be made to fail (operator new[] of this test program); every case runs in a
// process of its own.
#include "LogWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

namespace {
// The allocation of exactly this size fails when the countdown reaches it.
std::atomic<std::size_t> g_failSize{0};
std::atomic<int> g_failCountdown{0};
} // namespace

void* operator new[](std::size_t size) {
    if (size != 0 && size == g_failSize.load() && g_failCountdown.fetch_sub(1) == 1) {
        g_failSize = 0;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr std::size_t kSmall = std::size_t{64} << 10;

TEST(LogWriterTest, GrowThatFailsForOneBatchBoundsTheQueueByTheSmaller) {
    CLogWriter* writer = CLogWriter::Start(kSmall);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(writer->QueueBound(), kSmall);

    // The first batch grows, the second cannot: lines beyond the smaller one would not fit it
    // once the two swap.
    const std::size_t large = std::size_t{1} << 20;
    g_failSize = large + CLogWriter::kReserveBytes;
    g_failCountdown = 2;
    writer->SetLimits(large, 0);
    EXPECT_EQ(g_failSize.load(), 0u) << "the second batch's allocation was not tried";
    EXPECT_EQ(writer->QueueBound(), kSmall);

    // With both made, the bound is the one asked for.
    writer->SetLimits(2 * large, 0);
    EXPECT_EQ(writer->QueueBound(), 2 * large);
}

TEST(LogWriterTest, BannersUseTheReserveWhenLinesAreDropped) {
    // Standard output is a small pipe nobody reads: the writer stalls in its first batch, and
    // the queue behind it fills.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    ASSERT_GE(::dup2(fds[1], STDOUT_FILENO), 0);
    CLogWriter* writer = CLogWriter::Start(kSmall);
    ASSERT_NE(writer, nullptr);
    const std::string stall(32768, 's');
    ASSERT_TRUE(writer->Push(stall.data(), stall.size(), CLogWriter::kToStdout));

    const std::string line(100, 'l');
    int accepted = 0;
    while (writer->Push(line.data(), line.size(), CLogWriter::kToFile)) {
        ++accepted;
        ASSERT_LT(accepted, 100000) << "the queue never filled: the writer did not stall";
    }
    // Full for lines; a banner still goes in, and banners only up to the reserve.
    const char banner[] = "------Exit Log System-------\r\n";
    EXPECT_FALSE(writer->Push(banner, sizeof banner - 1, CLogWriter::kToFile));
    std::size_t reservedBytes = 0;
    while (writer->Push(banner, sizeof banner - 1, CLogWriter::kToFile, true)) {
        reservedBytes += sizeof banner - 1;
        ASSERT_LE(reservedBytes, CLogWriter::kReserveBytes) << "the reserve has no bound";
    }
    EXPECT_GT(reservedBytes, 0u) << "no room kept for the banner";
    EXPECT_GE(writer->GetStats().dropped, 2u);

    // Let the writer go: everything it holds is written (to a pipe that is read now).
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        char buffer[65536];
        while (reading.load() && ::read(fds[0], buffer, sizeof buffer) > 0) {
        }
    });
    EXPECT_TRUE(writer->Flush(std::chrono::seconds(10)));
    reading = false;
    ::close(STDOUT_FILENO);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
}

} // namespace
