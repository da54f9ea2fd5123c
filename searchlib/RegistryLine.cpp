// RegistryLine.cpp - the registry's line, handed on without blocking.
#include "RegistryLine.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace RegistryLine {
namespace {

// A burst of a thousand answers at one line each fits many times over.
constexpr std::size_t kQueueBytes = std::size_t{256} << 10;
// The line: its fixed words, the slot's at most 31 bytes escaped for the terminal (at most
// four characters each, as \xHH), the line end and the NUL.
constexpr std::size_t kLineCapacity = sizeof "\nNewDeviceInfo.factory = " + 4 * 31 + 1;

std::atomic<Sink> g_Sink{nullptr};

// Made on first use, never destroyed: receive threads may hand in lines until the process ends.
class Printer {
public:
    static Printer& Instance() {
        static Printer* pPrinter = new Printer();
        return *pPrinter;
    }

    void Push(const char* text, std::size_t length) {
        {
            const std::lock_guard<std::mutex> lock(m_Mutex);
            if (!m_bStarted) {
                m_bStarted = true;
                try {
                    std::thread(&Printer::Run, this).detach();
                } catch (const std::system_error&) {
                    m_bNoThread = true;
                }
            }
            if (m_bNoThread || m_nBytes + length > kQueueBytes) {
                ++m_nDropped;
                return;
            }
            m_Queue.emplace_back(text, length);
            m_nBytes += length;
            ++m_nQueued;
        }
        m_Wake.notify_one();
    }

    std::uint64_t Dropped() {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nDropped;
    }

private:
    Printer() = default;

    void Run() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;) {
            m_Wake.wait(lock, [this] { return !m_Queue.empty(); });
            std::deque<std::string> batch;
            batch.swap(m_Queue);
            m_nBytes = 0;
            lock.unlock();
            // Outside the lock: a stalled standard output holds up only this thread.
            for (const std::string& line : batch)
                std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            lock.lock();
            m_nPrinted += batch.size();
            m_Printed.notify_all();
        }
    }

public:
    bool Flush(std::chrono::milliseconds deadline) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        const std::uint64_t nWanted = m_nQueued;
        return m_Printed.wait_for(lock, deadline, [&] { return m_nPrinted >= nWanted; });
    }

private:

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::condition_variable m_Printed;
    std::uint64_t m_nQueued = 0;
    std::uint64_t m_nPrinted = 0;
    std::deque<std::string> m_Queue;
    std::size_t m_nBytes = 0;
    std::uint64_t m_nDropped = 0;
    bool m_bStarted = false;
    bool m_bNoThread = false;
};

} // namespace

void SetSink(Sink sink) {
    g_Sink.store(sink);
}

std::size_t Format(const char* strFactory, char* out, std::size_t size) {
    const int n = std::snprintf(out, size, "\nNewDeviceInfo.factory = %s\n", strFactory);
    if (n < 0)
        return 0;
    return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

void Print(const char* strFactory) {
    char line[kLineCapacity];
    const std::size_t n = Format(strFactory, line, sizeof line);
    const Sink sink = g_Sink.load();
    if (sink != nullptr)
        sink(line, n);
    else
        Printer::Instance().Push(line, n);
}

std::uint64_t Dropped() {
    return Printer::Instance().Dropped();
}

bool Flush(std::chrono::milliseconds deadline) {
    return Printer::Instance().Flush(deadline);
}

} // namespace RegistryLine
