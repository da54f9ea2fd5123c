// LogWriter.h - the log's sink. The caller's thread copies a formed line into a bounded queue
// and returns; one writer thread of its own takes the whole queue at a time and writes it, in
// order, to the log file (CLogFile) and then to standard output. A full queue drops the line
// and counts it; the writer says how many it dropped once it has caught up.
//
// Threads: every member may be called from any thread at once; the writer thread is the only
// one that touches the file and, for the log, standard output.
#pragma once

#include "LogFile.h"

#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CLogWriter {
public:
    // Where a line goes.
    enum Target : unsigned { kToFile = 1U, kToStdout = 2U };

    // 1 MiB of lines, about 12,000 of them: a burst of a thousand answers at ten lines each.
    static constexpr std::size_t kDefaultQueueBytes = std::size_t{1} << 20;
    // Room beyond the bound for the banners and file changes, which are never dropped.
    static constexpr std::size_t kReserveBytes = 16384;

    struct Stats {
        std::uint64_t queued;  // lines and file changes accepted
        std::uint64_t written; // of those, handled by the writer
        std::uint64_t dropped; // lines refused because the queue was full
    };

    // The process's writer with its thread running, made on the first call with room for
    // queueBytes of lines; never destroyed. nullptr when its thread cannot be started.
    static CLogWriter* Start(std::size_t queueBytes);

    // Queues a line for its targets; false when the queue was full and the line was dropped.
    // reserved: a banner, which may use the reserve.
    bool Push(const char* text, std::size_t length, unsigned targets, bool reserved = false);
    // Queues a change of file: lines queued before it go to the old file, later ones to the
    // new, the first of them firstLine (when given; for the file only). An empty path closes
    // the file. A file that cannot be opened is said once on stderr.
    void Switch(const std::string& path, const char* firstLine = nullptr);
    // Waits until everything queued before the call has been handled, at most for the deadline.
    bool Flush(std::chrono::milliseconds deadline);
    // Whether the writer holds the log file open (as of the last file it handled).
    bool FileOpen() const;
    Stats GetStats() const;
    // The bound of the queue in bytes and the file's size cap; 0 for the defaults.
    void SetLimits(std::size_t queueBytes, std::size_t fileCap);
    // The bound of the queue in bytes now: the one asked for, or less when a batch could not
    // be made that large (both batches hold it, as they swap).
    std::size_t QueueBound() const;

    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

private:
    explicit CLogWriter(std::size_t queueBytes);
    ~CLogWriter();

    // A batch: entries back to back, each a Header and its bytes.
    // Its storage is left uninitialised, so pages the log never reaches cost no memory.
    struct Batch {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        std::size_t used = 0;
        std::size_t entries = 0;
    };
    bool Append(const char* text, std::size_t length, unsigned char kind, unsigned targets,
                std::size_t limit);
    static void Grow(Batch& batch, std::size_t size);
    void Run();
    void WriteBatch(const Batch& batch, std::uint64_t dropped, std::size_t fileCap);
    void WriteToFile();
    void Say(int error);

    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake; // the writer waits here for lines
    std::condition_variable m_Done; // Flush waits here for the writer
    Batch m_Front;                  // filled by the callers
    Batch m_Back;                   // written by the writer, outside the lock
    std::size_t m_nBound;
    std::size_t m_nFileCap;
    std::uint64_t m_nQueued = 0;
    std::uint64_t m_nWritten = 0;
    std::uint64_t m_nDropped = 0;       // all lines dropped so far
    std::uint64_t m_nDroppedUnsaid = 0; // dropped since the writer last reported
    bool m_bWriterWaiting = false;
    bool m_bWriting = false;     // the writer holds m_Back
    bool m_bLingering = false;   // the writer collects lines before its next batch
    bool m_bFlushWanted = false; // a Flush waits: the writer stops lingering
    std::atomic<bool> m_bFileOpen{false};

    // Writer thread only.
    std::unique_ptr<CLogFile> m_pFile;
    std::vector<iovec> m_vFileLines; // the file's part of the batch being written
    bool m_bSaid = false;            // the current file's trouble has been said on stderr
};
