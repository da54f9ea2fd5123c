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
#include <cstdio>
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

// Standard output replaced by a small pipe nobody reads, given back on every way out; the
// read end is closed then, so a writer still stalled on it gets EPIPE and goes on.
class StalledStdout {
public:
    StalledStdout() {
        std::fflush(stdout);
        m_nSaved = ::dup(STDOUT_FILENO);
        if (::pipe(m_Fds) != 0)
            return;
        ::fcntl(m_Fds[1], F_SETPIPE_SZ, 4096);
        m_bReady = m_nSaved >= 0 && ::dup2(m_Fds[1], STDOUT_FILENO) >= 0;
    }
    ~StalledStdout() { Restore(); }
    bool Ready() const { return m_bReady; }
    int ReadEnd() const { return m_Fds[0]; }
    void Restore() {
        if (m_nSaved < 0)
            return;
        ::dup2(m_nSaved, STDOUT_FILENO);
        ::close(m_nSaved);
        m_nSaved = -1;
        ::close(m_Fds[1]);
        ::close(m_Fds[0]);
    }

private:
    int m_nSaved = -1;
    int m_Fds[2] = {-1, -1};
    bool m_bReady = false;
};

TEST(LogWriterTest, BannersUseTheReserveWhenLinesAreDropped) {
    // The writer stalls in its first batch, a line for standard output larger than the pipe,
    // and the queue behind it fills.
    StalledStdout out;
    ASSERT_TRUE(out.Ready());
    CLogWriter* writer = CLogWriter::Start(kSmall);
    ASSERT_NE(writer, nullptr);
    const std::string stall(32768, 's');
    const bool bStallQueued = writer->Push(stall.data(), stall.size(), CLogWriter::kToStdout);
    // Its first bytes in the pipe: the writer has taken that batch and cannot finish it.
    pollfd readable{out.ReadEnd(), POLLIN, 0};
    const bool bStalled = ::poll(&readable, 1, 10000) == 1;

    // What happens is recorded first and checked once standard output is back, so that the
    // messages are seen.
    // Lines as long as the banner: once one is refused, the queue has no room for it either.
    const char banner[] = "------Exit Log System-------\r\n";
    const std::string line(sizeof banner - 1, 'l');
    int accepted = 0;
    while (accepted < 100000 && writer->Push(line.data(), line.size(), CLogWriter::kToFile))
        ++accepted;
    // Full for lines; a banner still goes in, and banners only up to the reserve.
    const bool bLineAfterFull = writer->Push(banner, sizeof banner - 1, CLogWriter::kToFile);
    std::size_t reservedBytes = 0;
    while (reservedBytes <= 2 * CLogWriter::kReserveBytes &&
           writer->Push(banner, sizeof banner - 1, CLogWriter::kToFile, true))
        reservedBytes += sizeof banner - 1;
    const std::uint64_t dropped = writer->GetStats().dropped;

    // Let the writer go: everything it holds is written, to a pipe that is read now.
    std::thread reader([fd = out.ReadEnd()] {
        char buffer[65536];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    const bool bFlushed = writer->Flush(std::chrono::seconds(10));
    out.Restore(); // the read end closed: the reader ends
    reader.join();

    EXPECT_TRUE(bStallQueued);
    EXPECT_TRUE(bStalled) << "the writer never wrote its first batch";
    EXPECT_LT(accepted, 100000) << "the queue never filled: the writer did not stall";
    EXPECT_FALSE(bLineAfterFull);
    EXPECT_GT(reservedBytes, 0u) << "no room kept for the banner";
    EXPECT_LE(reservedBytes, CLogWriter::kReserveBytes) << "the reserve has no bound";
    EXPECT_GE(dropped, 2u);
    EXPECT_TRUE(bFlushed);
}

} // namespace
