// The output thread: text arrives whole and in order; a reader who stops reading blocks no
// caller; a reader who leaves ends the output. Pipes only, every wait with a deadline.
#include "ResultWriter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int kDeadlineMillis = 10000;

class Pipe {
public:
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        m_nRead = fds[0];
        m_nWrite = fds[1];
    }
    ~Pipe() {
        CloseRead();
        // The write end stays open: a writer thread abandoned by a test may still hold it.
    }
    void CloseRead() {
        if (m_nRead >= 0)
            close(m_nRead);
        m_nRead = -1;
    }
    // The smallest pipe the system makes (one page), so that a few KiB stall it.
    void MakeSmall() const { EXPECT_GT(fcntl(m_nWrite, F_SETPIPE_SZ, 4096), 0); }

    // Reads until nBytes have come, or the deadline.
    std::string Read(std::size_t nBytes) const {
        std::string out;
        while (out.size() < nBytes) {
            pollfd p = {m_nRead, POLLIN, 0};
            if (poll(&p, 1, kDeadlineMillis) != 1)
                break;
            char buf[65536];
            const ssize_t n = read(m_nRead, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    int WriteEnd() const { return m_nWrite; }

private:
    int m_nRead = -1;
    int m_nWrite = -1;
};

bool WaitReadable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, kDeadlineMillis) == 1;
}

TEST(ResultWriterTest, WritesEverythingInOrderAndSaysWhenIdle) {
    Pipe out;
    ResultWriter writer(out.WriteEnd(), 1 << 20);
    ASSERT_GE(writer.IdleFd(), 0);
    ASSERT_TRUE(writer.Start());
    std::string strAll;
    for (int i = 0; i < 500; ++i) {
        const std::string strLine = "line " + std::to_string(i) + std::string(i % 97, 'x') + "\n";
        EXPECT_TRUE(writer.Push(strLine, i % 2 == 0));
        strAll += strLine;
    }
    EXPECT_EQ(out.Read(strAll.size()), strAll);
    ASSERT_TRUE(WaitReadable(writer.IdleFd()));
    EXPECT_TRUE(writer.Idle());
    EXPECT_EQ(writer.Dropped(), 0U);
    EXPECT_FALSE(writer.Failed());
}

TEST(ResultWriterTest, StalledReaderBlocksNoCallerAndBoundsTheQueue) {
    Pipe out;
    out.MakeSmall();
    ResultWriter writer(out.WriteEnd(), 1000);
    ASSERT_TRUE(writer.Start());

    // More than the pipe holds: the writer thread is left inside write, the callers are not.
    const std::string strBig(20000, 'b');
    EXPECT_TRUE(writer.Push(strBig, false));
    const std::string strMust(1500, 'm');
    EXPECT_TRUE(writer.Push(strMust, false)); // must-take text is taken even over the limit
    EXPECT_FALSE(writer.HasRoom());
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(writer.Push("raw record\n", true));
    EXPECT_EQ(writer.Dropped(), 1000U);
    EXPECT_FALSE(writer.Idle());

    // Once the reader reads again, what was taken arrives whole and in order.
    EXPECT_EQ(out.Read(strBig.size() + strMust.size()), strBig + strMust);
    ASSERT_TRUE(WaitReadable(writer.IdleFd()));
    EXPECT_TRUE(writer.Idle());
    EXPECT_TRUE(writer.HasRoom());
    EXPECT_TRUE(writer.Push("again\n", true));
    EXPECT_EQ(out.Read(6), "again\n");
}

TEST(ResultWriterTest, ReaderGoneEndsTheOutput) {
    std::signal(SIGPIPE, SIG_IGN); // the write fails with EPIPE instead of ending the test
    Pipe out;
    ResultWriter writer(out.WriteEnd(), 1 << 20);
    ASSERT_TRUE(writer.Start());
    out.CloseRead();
    EXPECT_TRUE(writer.Push("nobody reads this\n", false));
    ASSERT_TRUE(WaitReadable(writer.IdleFd()));
    EXPECT_TRUE(writer.Failed());
    EXPECT_TRUE(writer.Idle());
    EXPECT_FALSE(writer.Push("nor this\n", false));
}

TEST(ResultWriterTest, AbandonedWhileStuckInWrite) {
    Pipe out;
    out.MakeSmall();
    std::string strGot;
    {
        ResultWriter writer(out.WriteEnd(), 1 << 20);
        ASSERT_TRUE(writer.Start());
        EXPECT_TRUE(writer.Push(std::string(20000, 'x'), false));
        // The first bytes show that the thread is inside the write of that text.
        strGot = out.Read(1);
        ASSERT_FALSE(strGot.empty());
        EXPECT_TRUE(writer.Push("pending\n", false));
        // The destructor returns although the thread is blocked in write.
    }
    // Reading frees the thread, which finishes the text it holds and stops: what was still
    // waiting is abandoned.
    strGot += out.Read(20000 - strGot.size());
    EXPECT_EQ(strGot, std::string(20000, 'x'));
}

} // namespace
