// ResultWriter.cpp - one thread writes the queued results.
#include "ResultWriter.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// Passes texts from any number of callers to one detached thread that writes them in order. Push
// adds to a queue under the mutex and wakes Run, which takes one text at a time and writes it with
// the mutex released. When the queue runs empty, Run signals an eventfd, so a caller can sleep on
// IdleFd and then ask Idle again. Everything the thread touches is in the shared State, which is
// freed by whichever of the thread and the ResultWriter lets go last.
void SignalIdle(int nIdleFd) {
    if (nIdleFd < 0)
        return;
    const std::uint64_t nOne = 1;
    // A full counter still reads as readable; nothing more to do if this fails.
    [[maybe_unused]] const ssize_t n = write(nIdleFd, &nOne, sizeof nOne);
}

// The whole text, across short writes and interruptions; false when the output fails.
bool WriteAll(int nFd, const std::string& strText) {
    std::size_t nDone = 0;
    while (nDone < strText.size()) {
        const ssize_t n = write(nFd, strText.data() + nDone, strText.size() - nDone);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A short write moves the start on: if 4 of 10 bytes went out, the next call offers the
        // remaining 6.
        nDone += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

ResultWriter::ResultWriter(int nFd, std::size_t nLimit)
    : m_pState(std::make_shared<State>()), m_nLimit(nLimit) {
    m_pState->nFd = nFd;
    // Non-blocking matters because Run signals with the mutex held: a blocking write on a full
    // counter would stall every caller.
    m_pState->nIdleFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ResultWriter::~ResultWriter() {
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        m_pState->bStop = true;
        m_pState->queue.clear();
        m_pState->nQueuedBytes = 0;
    }
    m_pState->wake.notify_all();
    // A thread blocked in write keeps the state (and the eventfd) alive until it returns.
}

ResultWriter::State::~State() {
    if (nIdleFd >= 0)
        close(nIdleFd);
}

bool ResultWriter::Start() {
    try {
        // The thread gets its own copy of the shared pointer, so it may be detached and still use
        // the state after the destructor has run.
        std::thread(&ResultWriter::Run, m_pState).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ResultWriter::Run(const std::shared_ptr<State>& pState) {
    State& s = *pState;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        // The condition is tested before sleeping, so text pushed before the thread got here is
        // not missed.
        s.wake.wait(lock, [&] { return s.bStop || !s.queue.empty(); });
        if (s.bStop)
            return;
        std::string strText = std::move(s.queue.front());
        s.queue.pop_front();
        s.nQueuedBytes -= strText.size();
        // Set under the same lock as the pop; otherwise Idle could see an empty queue while this
        // text is still unwritten.
        s.bWriting = true;
        lock.unlock();
        const bool bOk = WriteAll(s.nFd, strText);
        lock.lock();
        s.bWriting = false;
        if (!bOk) {
            s.bFailed = true;
            s.queue.clear();
            s.nQueuedBytes = 0;
        }
        // A failure has emptied the queue above, so it signals as well and a waiting caller wakes
        // to find bFailed.
        if (s.queue.empty())
            SignalIdle(s.nIdleFd);
        if (!bOk)
            return;
    }
}

bool ResultWriter::Push(std::string strText, bool bMayDrop) {
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        State& s = *m_pState;
        if (s.bFailed || s.bStop)
            return false;
        // The limit is compared before the new text is added, so one text may overshoot it: with a
        // limit of 100 and 99 bytes waiting, 50 more are taken and 149 wait.
        if (bMayDrop && s.nQueuedBytes >= m_nLimit) {
            ++s.nDropped;
            return false;
        }
        s.nQueuedBytes += strText.size();
        s.queue.push_back(std::move(strText));
    }
    m_pState->wake.notify_one();
    return true;
}

bool ResultWriter::HasRoom() const {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->nQueuedBytes < m_nLimit;
}

bool ResultWriter::Idle() const {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->bFailed || (m_pState->queue.empty() && !m_pState->bWriting);
}

bool ResultWriter::Failed() const {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->bFailed;
}

std::uint64_t ResultWriter::Dropped() const {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->nDropped;
}

int ResultWriter::IdleFd() const {
    return m_pState->nIdleFd;
}
