// ResultWriter.h - the finder's results go to standard output through one writer thread, so
// that a reader who stops reading blocks neither discovery (the library's receive threads) nor
// the main thread, which must stay free to take SIGINT and SIGTERM.
//
// Text waits in a queue bounded in bytes. Push never blocks: text that may be dropped (a raw
// record) is dropped and counted when the queue is full; text that must not be (the list, a
// --watch batch) is always taken, and the caller keeps the queue bounded by asking HasRoom
// before it makes more. At exit the main thread waits for Idle as long as it likes and may
// then abandon the writer, which may be blocked in write for good.
//
// Threads: every member may be called from any thread, at the same time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class ResultWriter {
public:
    // Writes to nFd, which it does not own; nLimit bounds the bytes waiting.
    ResultWriter(int nFd, std::size_t nLimit);
    // Abandons what still waits; never waits for a write in progress.
    ~ResultWriter();
    ResultWriter(const ResultWriter&) = delete;
    ResultWriter& operator=(const ResultWriter&) = delete;

    // Starts the writer thread; false when it cannot be started.
    bool Start();

    // Queues strText. With bMayDrop it is dropped (false) when the queue is full or the output
    // has failed; otherwise it is always taken, unless the output has failed.
    bool Push(std::string strText, bool bMayDrop);
    // Fewer bytes wait than the limit.
    bool HasRoom() const;
    // Everything pushed has been written (or the output has failed).
    bool Idle() const;
    // A write failed (the reader is gone): what waits and what comes is discarded.
    bool Failed() const;
    std::uint64_t Dropped() const;

    // Readable whenever the writer became idle since it was last read (an eventfd); read its
    // 8 bytes to wait for the next time. -1 when it could not be made.
    int IdleFd() const;

private:
    struct State {
        State() = default;
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        ~State();

        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::string> queue;
        std::size_t nQueuedBytes = 0;
        bool bWriting = false;
        bool bFailed = false;
        bool bStop = false;
        std::uint64_t nDropped = 0;
        int nFd = -1;
        int nIdleFd = -1;
    };
    static void Run(const std::shared_ptr<State>& pState);

    std::shared_ptr<State> m_pState; // shared with the thread, which may outlive this object
    std::size_t m_nLimit;
};
