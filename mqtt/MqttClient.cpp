// MqttClient.cpp - the connection thread around libmosquitto.
#include "MqttClient.h"

#include "MosquittoLibrary.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Waits between attempts double from the first value and stop at the last: 1, 2, 4, 8, 16, then 30
// s, as 32 is cut to 30. An accepted connection sets them back to 1.
constexpr unsigned kFirstRetrySeconds = 1;
constexpr unsigned kLastRetrySeconds = 30;
// The thread looks at its timers and the handler's state at least this often.
constexpr int kTickMillis = 1000;

// Set by the first successful MqttClient::Start; sessions and client threads only exist after
// one, so they find it set.
std::atomic<const MosquittoLibrary*> g_pLib{nullptr};

// The acquire pairs with the release store in Start, so a thread that sees the pointer also sees
// the filled table. There is no null check: nothing may come here before a Start has loaded the
// library.
const MosquittoLibrary& Lib() {
    return *g_pLib.load(std::memory_order_acquire);
}

// For MOSQ_ERR_ERRNO the text comes from errno, so call this right after the failed call, before
// another one can overwrite errno.
std::string Reason(int nRc) {
    if (nRc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    if (nRc == MOSQ_ERR_EAI)
        return "the host name could not be looked up";
    return Lib().mosquitto_strerror(nRc);
}

} // namespace

// Returns the message id, which OnPublish later gets for the same message, or -1 when libmosquitto
// did not take it. The payload goes by length, so it may hold zero bytes or be empty.
int MqttSession::Publish(const std::string& strTopic, const std::string& strPayload, int nQos,
                         bool bRetain) {
    int nMid = -1;
    const int nRc = Lib().mosquitto_publish(m_pMosq, &nMid, strTopic.c_str(),
                                            static_cast<int>(strPayload.size()), strPayload.data(),
                                            nQos, bRetain);
    return nRc == MOSQ_ERR_SUCCESS ? nMid : -1;
}

int MqttSession::Subscribe(const std::string& strFilter, int nQos) {
    int nMid = -1;
    return Lib().mosquitto_subscribe(m_pMosq, &nMid, strFilter.c_str(), nQos) == MOSQ_ERR_SUCCESS
               ? nMid
               : -1;
}

namespace {
// libmosquitto's lists of filters are arrays of non-const pointers it only reads.
std::vector<char*> FilterPointers(const std::vector<std::string>& vFilters) {
    std::vector<char*> vPointers;
    for (const std::string& strFilter : vFilters)
        vPointers.push_back(const_cast<char*>(strFilter.c_str()));
    return vPointers;
}
} // namespace

int MqttSession::Unsubscribe(const std::vector<std::string>& vFilters) {
    std::vector<char*> vPointers = FilterPointers(vFilters);
    int nMid = -1;
    return Lib().mosquitto_unsubscribe_multiple(m_pMosq, &nMid, static_cast<int>(vPointers.size()),
                                                vPointers.data(), nullptr) == MOSQ_ERR_SUCCESS
               ? nMid
               : -1;
}

// The whole list goes out under one message id, so the handler's OnSubscribed comes once for the
// list and not once per filter.
int MqttSession::Subscribe(const std::vector<std::string>& vFilters, int nQos) {
    std::vector<char*> vPointers = FilterPointers(vFilters);
    int nMid = -1;
    return Lib().mosquitto_subscribe_multiple(m_pMosq, &nMid, static_cast<int>(vPointers.size()),
                                              vPointers.data(), nQos, 0,
                                              nullptr) == MOSQ_ERR_SUCCESS
               ? nMid
               : -1;
}

int MqttSession::Unsubscribe(const std::string& strFilter) {
    int nMid = -1;
    return Lib().mosquitto_unsubscribe(m_pMosq, &nMid, strFilter.c_str()) == MOSQ_ERR_SUCCESS ? nMid
                                                                                              : -1;
}

bool MqttSession::WantWrite() const {
    return Lib().mosquitto_want_write(m_pMosq);
}

// Shared by the MqttClient object and its thread. Start fills it in before the thread exists;
// after that the two sides meet only through the atomics, the event descriptor and bDone under its
// mutex. The static callbacks run inside libmosquitto calls made by the client thread, so the
// fields of that thread need no lock.
struct MqttClient::Impl {
    MqttClientConfig config;
    std::shared_ptr<MqttClientHandler> pHandler;
    StatusSink sink;
    mosquitto* pMosq = nullptr;
    int nWakeFd = -1;

    std::atomic<bool> bStop{false};
    // True from the broker's acceptance in OnConnect until the session ends, not merely while a
    // socket is open. Stop reads it to decide whether waiting is worthwhile.
    std::atomic<bool> bSession{false};
    std::atomic<std::int64_t> nStopDeadline{0}; // steady_clock ticks
    std::mutex doneMutex;
    std::condition_variable doneCondition;
    bool bDone = false;

    // Client thread only.
    unsigned nRetrySeconds = kFirstRetrySeconds;
    // The id of the handler's last message, set in Finish. -1 means that there is no
    // acknowledgement to wait for.
    int nStopMid = -1;
    bool bStopAcked = false;

    ~Impl() {
        if (pMosq != nullptr)
            Lib().mosquitto_destroy(pMosq);
        if (nWakeFd >= 0)
            close(nWakeFd);
    }

    void Report(const std::string& strText, bool bProblem = true) {
        if (sink)
            sink(strText, bProblem);
    }

    // The descriptor is non-blocking: one read takes the whole count and resets it, the next fails
    // and ends the loop. Several Wake calls thus merge into one round. Left undrained, the
    // descriptor would stay readable and each poll would return at once.
    void Drain() {
        std::uint64_t nValue = 0;
        while (read(nWakeFd, &nValue, sizeof nValue) > 0) {
        }
    }

    // Waits nSeconds, or until Stop; wake-ups in between (new lists) do not cut it short.
    void Pause(unsigned nSeconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
        while (!bStop) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end)
                return;
            const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
            pollfd fd{nWakeFd, POLLIN, 0};
            // The cast to milliseconds rounds down, so one is added: with 0.4 ms left the wait is
            // 1 ms, where 0 would make the loop spin until the end is reached.
            poll(&fd, 1, static_cast<int>(nLeft.count()) + 1);
            Drain();
        }
    }

    // Reports the current delay, sits it out and only then doubles it, so the number in the
    // message is the one waited.
    void Retry(const std::string& strWhat) {
        Report(strWhat + "; trying again in " + std::to_string(nRetrySeconds) + " s");
        Pause(nRetrySeconds);
        nRetrySeconds = std::min(nRetrySeconds * 2, kLastRetrySeconds);
    }

    std::chrono::steady_clock::time_point StopDeadline() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(nStopDeadline.load()));
    }

    // One round of socket work: read what came, write what waits, keep-alive. False when the
    // connection is gone.
    bool Step(int nTimeoutMillis) {
        pollfd fds[2] = {{Lib().mosquitto_socket(pMosq), POLLIN, 0}, {nWakeFd, POLLIN, 0}};
        // POLLOUT is asked for only when something is waiting. An idle socket is nearly always
        // writable, and poll would never sleep.
        if (Lib().mosquitto_want_write(pMosq))
            fds[0].events |= POLLOUT;
        if (fds[0].fd < 0)
            return false;
        poll(fds, 2, nTimeoutMillis);
        if (fds[1].revents != 0)
            Drain();
        int nRc = MOSQ_ERR_SUCCESS;
        // A hang-up or error also leads to a read, because the read's return code is what tells
        // that the connection is gone.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            nRc = ReadWhileReady();
        // Asked again after reading: callbacks run during the read may have queued messages of
        // their own.
        if (nRc == MOSQ_ERR_SUCCESS && Lib().mosquitto_want_write(pMosq))
            nRc = Lib().mosquitto_loop_write(pMosq, 1);
        if (nRc == MOSQ_ERR_SUCCESS)
            nRc = Lib().mosquitto_loop_misc(pMosq);
        // The handler gets its turn in each round of a live session, after a Wake as well as after
        // a plain timeout, so at least about once per tick. What it queues is written in the same
        // round.
        if (nRc == MOSQ_ERR_SUCCESS && bSession && !bStop) {
            MqttSession session(pMosq);
            pHandler->OnWake(session);
            if (Lib().mosquitto_want_write(pMosq))
                nRc = Lib().mosquitto_loop_write(pMosq, 1);
        }
        if (nRc != MOSQ_ERR_SUCCESS)
            lastError = Reason(nRc);
        return nRc == MOSQ_ERR_SUCCESS;
    }
    std::string lastError;

    // libmosquitto reads one packet per call: while more are waiting, read them in one go (a
    // bounded number, so that writing and the handler get their turn), so that a subscriber
    // keeps up with a broker sending a large inventory.
    int ReadWhileReady() {
        constexpr int kMaxPacketsPerStep = 256;
        int nRc = Lib().mosquitto_loop_read(pMosq, 1);
        for (int i = 1; i < kMaxPacketsPerStep && nRc == MOSQ_ERR_SUCCESS; ++i) {
            // A poll with timeout 0 only asks whether more is there, so the next read is not made
            // on an idle socket. With 300 small packets waiting, 256 are read now and the rest in
            // the next Step.
            pollfd fd{Lib().mosquitto_socket(pMosq), POLLIN, 0};
            if (fd.fd < 0 || poll(&fd, 1, 0) <= 0 || (fd.revents & POLLIN) == 0)
                break;
            nRc = Lib().mosquitto_loop_read(pMosq, 1);
        }
        return nRc;
    }

    // Does nothing unless a session was accepted, so the handler hears OnSessionEnd only after an
    // OnSessionStart. A failed or refused attempt is reported by Retry alone.
    void EndSession(const std::string& strWhy) {
        if (bSession) {
            bSession = false;
            pHandler->OnSessionEnd();
            Report("connection to the broker " + config.url.Display() + " lost (" + strWhy + ")");
        }
    }

    void Run() {
        bool bSocket = false;
        while (!bStop) {
            if (!bSocket) {
                // This call can block on the name lookup and the TCP connect, and Stop cannot
                // interrupt it. Success means only that the socket is open and CONNECT is on its
                // way; the session starts when Step reads the broker's answer and OnConnect runs.
                const int nRc = Lib().mosquitto_connect(pMosq, config.url.strHost.c_str(),
                                                        config.url.nPort, config.nKeepAliveSeconds);
                if (nRc != MOSQ_ERR_SUCCESS) {
                    Retry("cannot connect to the broker " + config.url.Display() + ": " +
                          Reason(nRc));
                    continue;
                }
                bSocket = true;
            }
            if (!Step(kTickMillis)) {
                bSocket = false;
                EndSession(lastError);
                // Once Stop was called there is no retry: the loop ends with bSocket false, and
                // Finish is skipped because nothing is left to write to.
                if (!bStop)
                    Retry("broker " + config.url.Display() + ": " + lastError);
            }
        }
        if (bSocket && bSession)
            Finish();
        {
            // bDone changes under the mutex so that Stop cannot miss the notification between
            // testing it and going to sleep.
            std::lock_guard<std::mutex> lock(doneMutex);
            bDone = true;
        }
        doneCondition.notify_all();
    }

    // The orderly end: the handler's last messages, acknowledged, then DISCONNECT.
    void Finish() {
        MqttSession session(pMosq);
        nStopMid = pHandler->OnStopping(session);
        // With a deadline already past, as from the destructor, both loops are skipped: the last
        // message and DISCONNECT are still handed to libmosquitto, but nobody waits for them to be
        // written or acknowledged.
        const auto deadline = StopDeadline();
        while (std::chrono::steady_clock::now() < deadline &&
               (Lib().mosquitto_want_write(pMosq) || (nStopMid >= 0 && !bStopAcked))) {
            if (!StepWithoutHandler())
                return;
        }
        // DISCONNECT comes after the acknowledgement, since nothing may follow it. It also tells
        // the broker to drop the will, which would otherwise be published as for a lost
        // connection.
        Lib().mosquitto_disconnect(pMosq);
        while (std::chrono::steady_clock::now() < deadline && Lib().mosquitto_want_write(pMosq)) {
            if (!StepWithoutHandler())
                return;
        }
        bSession = false;
    }

    // Step for the time after OnStopping: no OnWake, so the handler cannot add to what must be
    // flushed, and no look at nWakeFd. The poll lasts at most until the stop deadline.
    bool StepWithoutHandler() {
        const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
            StopDeadline() - std::chrono::steady_clock::now());
        pollfd fd{Lib().mosquitto_socket(pMosq), POLLIN, 0};
        if (fd.fd < 0)
            return false;
        if (Lib().mosquitto_want_write(pMosq))
            fd.events |= POLLOUT;
        // A negative timeout would make poll wait forever; the lower bound of 0 rules that out
        // when the deadline passes between the caller's check and this line.
        poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(0, nLeft.count())) + 1);
        int nRc = MOSQ_ERR_SUCCESS;
        if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            nRc = Lib().mosquitto_loop_read(pMosq, 1);
        if (nRc == MOSQ_ERR_SUCCESS && Lib().mosquitto_want_write(pMosq))
            nRc = Lib().mosquitto_loop_write(pMosq, 1);
        return nRc == MOSQ_ERR_SUCCESS;
    }

    static Impl* Of(void* pObj) { return static_cast<Impl*>(pObj); }

    static void OnConnect(mosquitto* pMosq, void* pObj, int nRc) {
        Impl* pImpl = Of(pObj);
        // A refusal leaves bSession false and the retry delay as it is, so repeated refusals are
        // tried ever more slowly, up to the longest wait.
        if (nRc != 0) {
            pImpl->Report("the broker " + pImpl->config.url.Display() +
                          " refused the connection: " + Lib().mosquitto_connack_string(nRc));
            return;
        }
        pImpl->nRetrySeconds = kFirstRetrySeconds;
        pImpl->bSession = true;
        pImpl->Report("connected to the broker " + pImpl->config.url.Display(), false);
        // Runs after every reconnect too. The client uses clean sessions, so the broker has
        // forgotten earlier subscriptions and the handler has to make them again here.
        MqttSession session(pMosq);
        pImpl->pHandler->OnSessionStart(session);
    }

    static void OnMessage(mosquitto* pMosq, void* pObj, const mosquitto_message* pMessage) {
        Impl* pImpl = Of(pObj);
        // After Stop, incoming messages are dropped, also those that Finish still reads while it
        // waits for its acknowledgement.
        if (pMessage == nullptr || pMessage->topic == nullptr || pImpl->bStop)
            return;
        // An empty message can come with a null payload and becomes an empty string. The length is
        // taken from the message, so zero bytes inside a payload are kept.
        const std::string strPayload(
            static_cast<const char*>(pMessage->payload),
            pMessage->payload == nullptr ? 0 : static_cast<std::size_t>(pMessage->payloadlen));
        MqttSession session(pMosq);
        pImpl->pHandler->OnMessage(session, pMessage->topic, strPayload, pMessage->retain);
    }

    static void OnSubscribe(mosquitto* pMosq, void* pObj, int nMid, int, const int*) {
        MqttSession session(pMosq);
        Of(pObj)->pHandler->OnSubscribed(session, nMid);
    }

    static void OnUnsubscribe(mosquitto* pMosq, void* pObj, int nMid) {
        MqttSession session(pMosq);
        Of(pObj)->pHandler->OnUnsubscribed(session, nMid);
    }

    // Only the message Finish waits for matters; ids of other publications are ignored.
    static void OnPublish(mosquitto*, void* pObj, int nMid) {
        Impl* pImpl = Of(pObj);
        if (pImpl->nStopMid >= 0 && nMid == pImpl->nStopMid)
            pImpl->bStopAcked = true;
    }
};

MqttClient::MqttClient(MqttClientConfig config, std::shared_ptr<MqttClientHandler> pHandler,
                       StatusSink sink)
    : m_pImpl(std::make_shared<Impl>()) {
    m_pImpl->config = std::move(config);
    m_pImpl->pHandler = std::move(pHandler);
    m_pImpl->sink = std::move(sink);
}

// A deadline of now means no waiting: the thread is told to end and finishes by itself. For an
// orderly goodbye, call Stop with a later deadline first; once that has succeeded, this call
// returns at once.
MqttClient::~MqttClient() {
    Stop(std::chrono::steady_clock::now());
}

bool MqttClient::Start(std::string& strError) {
    Impl& impl = *m_pImpl;
    if (impl.pMosq != nullptr) {
        strError = "already started";
        return false;
    }
    // Before this and the store below, Lib() must not be used. A failure here leaves pMosq null,
    // so Start can be called again.
    const MosquittoLibrary* pLib = MosquittoLibrary::Load(strError);
    if (pLib == nullptr)
        return false;
    g_pLib.store(pLib, std::memory_order_release);
    impl.nWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl.nWakeFd < 0) {
        strError = std::string("cannot make an event descriptor: ") + std::strerror(errno);
        return false;
    }
    // Without a client id libmosquitto makes one up, which it allows only with a clean session
    // (true). &impl comes back as pObj in each callback; its address stays valid because the
    // thread shares ownership.
    impl.pMosq = Lib().mosquitto_new(nullptr, true, &impl);
    if (impl.pMosq == nullptr) {
        strError = std::string("cannot make an MQTT client: ") + std::strerror(errno);
        return false;
    }
    mosquitto* pMosq = impl.pMosq;
    const MqttClientConfig& config = impl.config;
    if (config.url.bTls) {
        int nRc = MOSQ_ERR_SUCCESS;
        for (const auto& file : {std::make_pair("CA file", &config.strCaFile),
                                 std::make_pair("certificate", &config.strCertFile),
                                 std::make_pair("key", &config.strKeyFile)}) {
            // Checked here so that the message can name the file and the reason.
            if (!file.second->empty() && access(file.second->c_str(), R_OK) != 0) {
                strError = std::string("cannot read the ") + file.first + " '" + *file.second +
                           "': " + std::strerror(errno);
                return false;
            }
        }
        const bool bCert = !config.strCertFile.empty();
        // Three cases: a CA file is used alone as the trust source; a certificate without one
        // falls back to the system's directory; with neither, the TLS library's default
        // certificates are used. A key file counts only together with a certificate.
        if (!config.strCaFile.empty() || bCert) {
            // A client certificate needs a CA setting of its own: the system's CA directory.
            nRc = Lib().mosquitto_tls_set(
                pMosq, config.strCaFile.empty() ? nullptr : config.strCaFile.c_str(),
                config.strCaFile.empty() ? "/etc/ssl/certs" : nullptr,
                bCert ? config.strCertFile.c_str() : nullptr,
                bCert ? config.strKeyFile.c_str() : nullptr, nullptr);
        } else {
            nRc = Lib().mosquitto_int_option(pMosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        }
        if (nRc != MOSQ_ERR_SUCCESS) {
            strError = "cannot set up TLS: " + Reason(nRc);
            return false;
        }
    } else if (!config.strCaFile.empty() || !config.strCertFile.empty()) {
        strError = "a CA file or client certificate is for mqtts:// only";
        return false;
    }
    if (!config.url.strUser.empty() || config.bPassword) {
        if (config.url.strUser.empty()) {
            strError = "a password needs a user name: mqtt://USER@HOST/PREFIX";
            return false;
        }
        // Null means no password at all, which differs from an empty one: bPassword keeps the two
        // apart.
        const int nRc = Lib().mosquitto_username_pw_set(
            pMosq, config.url.strUser.c_str(),
            config.bPassword ? config.strPassword.c_str() : nullptr);
        if (nRc != MOSQ_ERR_SUCCESS) {
            strError = "the user name is not valid: " + Reason(nRc);
            return false;
        }
        // libmosquitto keeps its own copy; ours is not needed any more.
        std::fill(impl.config.strPassword.begin(), impl.config.strPassword.end(), '\0');
        // Overwritten first, because clear only sets the length to 0 and leaves the characters in
        // the buffer.
        impl.config.strPassword.clear();
    }
    if (!config.strWillTopic.empty()) {
        // The will travels in the CONNECT packet, so it must be set before the thread connects. It
        // is sent with QoS 1 and retained, so later subscribers see it too.
        const int nRc = Lib().mosquitto_will_set(pMosq, config.strWillTopic.c_str(),
                                                 static_cast<int>(config.strWillPayload.size()),
                                                 config.strWillPayload.data(), 1, true);
        if (nRc != MOSQ_ERR_SUCCESS) {
            strError =
                "the status topic '" + config.strWillTopic + "' is not valid: " + Reason(nRc);
            return false;
        }
    }
    // Set before the thread starts, so that the first connection's answer already finds its
    // callback.
    Lib().mosquitto_connect_callback_set(pMosq, &Impl::OnConnect);
    Lib().mosquitto_message_callback_set(pMosq, &Impl::OnMessage);
    Lib().mosquitto_subscribe_callback_set(pMosq, &Impl::OnSubscribe);
    Lib().mosquitto_unsubscribe_callback_set(pMosq, &Impl::OnUnsubscribe);
    Lib().mosquitto_publish_callback_set(pMosq, &Impl::OnPublish);

    // The thread owns a reference: the state outlives this object if the thread does.
    std::shared_ptr<Impl> pImpl = m_pImpl;
    // Detached, not joined: a connect in progress may outlast the deadline given to Stop, which
    // could not return in time if it had to join.
    std::thread([pImpl] { pImpl->Run(); }).detach();
    return true;
}

// Makes the client thread's poll return early, so the handler's OnWake runs there and not in the
// caller. Before Start it does nothing.
void MqttClient::Wake() {
    if (m_pImpl->nWakeFd < 0)
        return;
    const std::uint64_t nOne = 1;
    // The result can be ignored: a write that fails because the counter is full finds the
    // descriptor readable already.
    [[maybe_unused]] const ssize_t n = write(m_pImpl->nWakeFd, &nOne, sizeof nOne);
}

// True when the thread has ended or there was none, false when it is still running at the
// deadline; it then ends on its own.
bool MqttClient::Stop(std::chrono::steady_clock::time_point deadline) {
    Impl& impl = *m_pImpl;
    if (impl.pMosq == nullptr)
        return true;
    {
        std::lock_guard<std::mutex> lock(impl.doneMutex);
        if (impl.bDone)
            return true;
    }
    // The order matters: the deadline is stored before bStop, since the thread reads it once it
    // sees bStop, and Wake comes last so that the woken thread finds both.
    impl.nStopDeadline = deadline.time_since_epoch().count();
    impl.bStop = true;
    Wake();
    // Without a session there is nothing to say goodbye with: do not wait for a connect.
    const auto waitUntil = impl.bSession ? deadline : std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(impl.doneMutex);
    return impl.doneCondition.wait_until(lock, waitUntil, [&impl] { return impl.bDone; });
}
