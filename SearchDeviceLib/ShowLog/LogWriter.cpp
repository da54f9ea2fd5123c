// LogWriter.cpp - the log's queue and its writer thread.
#include "LogWriter.h"

#include "SpinLock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <thread>

#include <pthread.h>
#include <signal.h>

namespace {

enum EntryKind : unsigned char { kLine = 0, kSwitch = 1 };

// Every entry of a batch starts with this, copied in and out byte-wise.
struct Header {
    std::uint32_t length;
    unsigned char kind;
    unsigned char targets;
};

// What the writer adds once it has caught up after dropping lines, shaped like io_printf's.
constexpr const char* kDroppedFormat =
    "ShowLog : %llu log lines dropped  *[%02d::%02d:%02d:%02d]\r\n";

// A process that ends through exit() gets its last lines written; the wait is bounded, so a
// stalled standard output cannot hold the exit.
constexpr std::chrono::milliseconds kExitFlush{1000};

// How long the writer collects lines after a batch before it writes the next: lines reach the
// file at most this late, and a busy log wakes the writer by the clock, not once per line.
constexpr std::chrono::milliseconds kLinger{1};

// How long a larger queue waits for the writer to finish its batch before it gives up.
constexpr std::chrono::milliseconds kResizeWait{2000};

std::atomic<CLogWriter*> g_pWriter{nullptr};

void FlushAtExit() {
    if (CLogWriter* writer = g_pWriter.load()) {
        writer->Flush(kExitFlush);
    }
}

} // namespace

CLogWriter* CLogWriter::Start(std::size_t queueBytes) {
    static CLogWriter* const writer = [queueBytes]() -> CLogWriter* {
        // The writer starts with every signal blocked: a host's handlers run on its own
        // threads, and a closed standard output gives the log EPIPE rather than ending the host.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        CLogWriter* made = nullptr;
        try {
            made = new CLogWriter(queueBytes);
            std::thread(&CLogWriter::Run, made).detach();
        } catch (const std::exception&) {
            delete made;
            made = nullptr;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (made == nullptr) {
            return nullptr;
        }
        // Never destroyed: the detached writer and late callers may use it until the end.
        g_pWriter.store(made);
        std::atexit(FlushAtExit);
        return made;
    }();
    return writer;
}

CLogWriter::CLogWriter(std::size_t queueBytes)
    : m_nBound(queueBytes), m_nFileCap(CLogFile::kDefaultCap), m_pFile(new CLogFile) {
    for (Batch* batch : {&m_Front, &m_Back}) {
        batch->size = queueBytes + kReserveBytes;
        batch->bytes.reset(new char[batch->size]);
    }
    m_vFileLines.reserve(1024);
}

CLogWriter::~CLogWriter() = default;

bool CLogWriter::Append(const char* text, std::size_t length, unsigned char kind, unsigned targets,
                        std::size_t limit) {
    const std::size_t need = sizeof(Header) + length;
    if (need > limit || m_Front.used > limit - need) {
        return false;
    }
    Header header{};
    header.length = static_cast<std::uint32_t>(length);
    header.kind = kind;
    header.targets = static_cast<unsigned char>(targets);
    char* at = m_Front.bytes.get() + m_Front.used;
    std::memcpy(at, &header, sizeof header);
    if (length > 0) {
        std::memcpy(at + sizeof header, text, length);
    }
    m_Front.used += need;
    ++m_Front.entries;
    ++m_nQueued;
    return true;
}

bool CLogWriter::Push(const char* text, std::size_t length, unsigned targets, bool reserved) {
    bool wake = false;
    {
        SearchDeviceCommon::LockSpinning(m_Mutex);
        std::lock_guard<std::mutex> lock(m_Mutex, std::adopt_lock);
        const std::size_t limit = reserved ? m_Front.size : m_nBound;
        if (!Append(text, length, kLine, targets, limit)) {
            ++m_nDropped;
            ++m_nDroppedUnsaid;
            return false;
        }
        wake = m_bWriterWaiting;
        m_bWriterWaiting = false;
    }
    if (wake) {
        m_Wake.notify_one();
    }
    return true;
}

void CLogWriter::Switch(const std::string& path, const char* firstLine) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const std::size_t firstLength = firstLine == nullptr ? 0 : std::strlen(firstLine);
        const std::size_t need = 2 * sizeof(Header) + path.size() + firstLength;
        if (need > m_Front.size || m_Front.used > m_Front.size - need) {
            ++m_nDropped;
            ++m_nDroppedUnsaid;
            return;
        }
        Append(path.data(), path.size(), kSwitch, 0, m_Front.size);
        if (firstLine != nullptr) {
            Append(firstLine, firstLength, kLine, kToFile, m_Front.size);
        }
        wake = m_bWriterWaiting;
        m_bWriterWaiting = false;
    }
    if (wake) {
        m_Wake.notify_one();
    }
}

bool CLogWriter::Flush(std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    const std::uint64_t target = m_nQueued;
    if (m_nWritten < target) {
        m_bFlushWanted = true;
        if (m_bLingering) {
            m_Wake.notify_one();
        }
    }
    return m_Done.wait_for(lock, deadline, [&] { return m_nWritten >= target; });
}

bool CLogWriter::FileOpen() const {
    return m_bFileOpen.load();
}

CLogWriter::Stats CLogWriter::GetStats() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return Stats{m_nQueued, m_nWritten, m_nDropped};
}

void CLogWriter::SetLimits(std::size_t queueBytes, std::size_t fileCap) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    const std::size_t wanted = queueBytes == 0 ? kDefaultQueueBytes : queueBytes;
    // A larger queue is made while the writer holds no batch; what is queued moves over.
    if (wanted + kReserveBytes > m_Front.size &&
        m_Done.wait_for(lock, kResizeWait, [&] { return !m_bWriting; })) {
        Grow(m_Front, wanted + kReserveBytes);
        Grow(m_Back, wanted + kReserveBytes);
    }
    // The batches swap: a grow that failed for one of them bounds the queue by the smaller.
    const std::size_t smaller = std::min(m_Front.size, m_Back.size) - kReserveBytes;
    m_nBound = wanted < smaller ? wanted : smaller;
    m_nFileCap = fileCap == 0 ? CLogFile::kDefaultCap : fileCap;
}

std::size_t CLogWriter::QueueBound() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nBound;
}

void CLogWriter::Grow(Batch& batch, std::size_t size) {
    try {
        std::unique_ptr<char[]> bytes(new char[size]);
        std::memcpy(bytes.get(), batch.bytes.get(), batch.used);
        batch.bytes = std::move(bytes);
        batch.size = size;
    } catch (const std::bad_alloc&) {
        // The queue keeps its size.
    }
}

// Takes the whole queue at a time: while one batch is written, the callers fill the other.
// After a batch the writer lingers, collecting lines without being woken for each one; only
// when a linger brings nothing does it sleep until the next line (or a flush) wakes it.
void CLogWriter::Run() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        while (m_Front.entries == 0) {
            m_bWriterWaiting = true;
            m_Wake.wait(lock);
        }
        m_bWriterWaiting = false;
        while (m_Front.entries > 0) {
            m_bWriting = true;
            m_bFlushWanted = false;
            std::swap(m_Front, m_Back);
            const std::uint64_t dropped = m_nDroppedUnsaid;
            m_nDroppedUnsaid = 0;
            const std::size_t fileCap = m_nFileCap;
            lock.unlock();

            WriteBatch(m_Back, dropped, fileCap);
            const std::size_t handled = m_Back.entries;
            m_Back.used = 0;
            m_Back.entries = 0;

            lock.lock();
            m_nWritten += handled;
            m_bWriting = false;
            m_Done.notify_all();

            m_bLingering = true;
            m_Wake.wait_for(lock, kLinger, [this] { return m_bFlushWanted; });
            m_bLingering = false;
        }
    }
}

// The file first, then standard output: a stalled output never keeps lines from the file
// longer than one batch.
void CLogWriter::WriteBatch(const Batch& batch, std::uint64_t dropped, std::size_t fileCap) {
    m_pFile->SetCap(fileCap);

    char report[128];
    std::size_t reportLength = 0;
    if (dropped > 0) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const int n = std::snprintf(report, sizeof report, kDroppedFormat,
                                    static_cast<unsigned long long>(dropped), local.tm_mday,
                                    local.tm_hour, local.tm_min, local.tm_sec);
        reportLength =
            n > 0 && static_cast<std::size_t>(n) < sizeof report ? static_cast<std::size_t>(n) : 0;
    }

    const char* const begin = batch.bytes.get();
    const char* const end = begin + batch.used;
    for (const char* at = begin; at < end;) {
        Header header{};
        std::memcpy(&header, at, sizeof header);
        const char* text = at + sizeof header;
        at = text + header.length;
        if (header.kind == kSwitch) {
            WriteToFile();
            m_bSaid = false;
            const int error = m_pFile->Open(std::string(text, header.length));
            m_bFileOpen.store(error == 0);
            if (error != 0 && header.length > 0) {
                Say(error);
            }
        } else if ((header.targets & kToFile) != 0U) {
            m_vFileLines.push_back(iovec{const_cast<char*>(text), header.length});
        }
    }
    if (reportLength > 0) {
        m_vFileLines.push_back(iovec{report, reportLength});
    }
    WriteToFile();

    // Standard output is held for one line at a time: each line lands whole, and the other
    // threads that print to it (the registry's lines, under the hand-off lock) wait for one
    // line at most, not for a whole batch.
    bool printed = false;
    for (const char* at = begin; at < end;) {
        Header header{};
        std::memcpy(&header, at, sizeof header);
        const char* text = at + sizeof header;
        at = text + header.length;
        if (header.kind == kLine && (header.targets & kToStdout) != 0U && header.length > 0) {
            std::fwrite(text, 1, header.length, stdout);
            printed = true;
        }
    }
    if (printed || reportLength > 0) {
        std::fwrite(report, 1, reportLength, stdout);
        std::fflush(stdout);
    }
}

// Lines for a file that is off (no path) are dropped: the log was switched off after they
// were formed.
void CLogWriter::WriteToFile() {
    if (m_vFileLines.empty()) {
        return;
    }
    if (!m_pFile->Path().empty()) {
        int error = m_pFile->Ensure();
        if (error == 0) {
            error = m_pFile->Append(m_vFileLines.data(), m_vFileLines.size());
        }
        m_bFileOpen.store(m_pFile->IsOpen());
        if (error != 0) {
            Say(error);
        } else {
            m_bSaid = false;
        }
    }
    m_vFileLines.clear();
}

void CLogWriter::Say(int error) {
    if (m_bSaid) {
        return;
    }
    m_bSaid = true;
    std::fprintf(stderr, "SearchDevice: log file %s: %s; its lines go to standard output only\n",
                 m_pFile->Path().c_str(), CLogFile::Describe(error).c_str());
}
