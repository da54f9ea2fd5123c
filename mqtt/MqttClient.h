// MqttClient.h - one connection to an MQTT broker, kept up by a thread of its own.
//
// The thread connects (name lookup, TCP, TLS), keeps the session alive and reconnects with
// back-off (1 s, doubling up to 30 s; back to 1 s once the broker accepts a session). Nothing
// is queued while the broker is away: the handler is told when a session starts and
// republishes what it stands for. libmosquitto is used from this one thread only; other threads
// only wake it, so a slow or absent broker never blocks the caller.
//
// A handler's callbacks run on the client thread, with a Session through which they publish
// and subscribe. Messages for people (connected, connection lost, refused) go to the status
// sink, also on the client thread; they never hold the password.
//
// Threads: Start, Wake and Stop from any thread but the client's own; the object may be
// destroyed while its thread still runs (after a Stop that ran out of time): the thread keeps
// what it uses alive until it ends.
#pragma once

#include "MqttUrl.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct mosquitto;

struct MqttClientConfig {
    MqttUrl url;
    bool bPassword = false;
    std::string strPassword;
    std::string strCaFile;   // mqtts://: the CA file to trust; empty: the system's CAs
    std::string strCertFile; // mqtts://: a client certificate to present, with its key
    std::string strKeyFile;
    int nKeepAliveSeconds = 30;
    std::string strWillTopic; // empty: no last will
    std::string strWillPayload;
};

// What a handler may do during a callback.
// (Virtual so that tests can stand in for libmosquitto.)
class MqttSession {
public:
    explicit MqttSession(mosquitto* pMosq) : m_pMosq(pMosq) {}
    virtual ~MqttSession() = default;
    // The message id, or -1 when libmosquitto refused it (e.g. not connected).
    virtual int Publish(const std::string& strTopic, const std::string& strPayload, int nQos,
                        bool bRetain);
    virtual int Subscribe(const std::string& strFilter, int nQos);
    // Several filters in one SUBSCRIBE, acknowledged once.
    virtual int Subscribe(const std::vector<std::string>& vFilters, int nQos);
    virtual int Unsubscribe(const std::string& strFilter);
    virtual int Unsubscribe(const std::vector<std::string>& vFilters);
    // True while packets wait to be written: the broker has not taken everything yet.
    virtual bool WantWrite() const;

private:
    mosquitto* m_pMosq;
};

class MqttClientHandler {
public:
    virtual ~MqttClientHandler() = default;
    // The broker accepted a new session (the first or one after a reconnect).
    virtual void OnSessionStart(MqttSession& session) = 0;
    virtual void OnSessionEnd() {}
    virtual void OnMessage(MqttSession& /*session*/, const std::string& /*strTopic*/,
                           const std::string& /*strPayload*/, bool /*bRetained*/) {}
    virtual void OnSubscribed(MqttSession& /*session*/, int /*nMid*/) {}
    virtual void OnUnsubscribed(MqttSession& /*session*/, int /*nMid*/) {}
    // During a session: after every Wake, and at least once a second.
    virtual void OnWake(MqttSession& /*session*/) {}
    // Stop was asked during a session: the last messages before the orderly disconnect. The
    // client waits (until Stop's deadline) for the broker to acknowledge nLastMid, when >= 0.
    virtual int OnStopping(MqttSession& /*session*/) { return -1; }
};

class MqttClient {
public:
    // A line for people; bProblem: the broker cannot be reached or was lost, not just news.
    using StatusSink = std::function<void(const std::string& strText, bool bProblem)>;

    MqttClient(MqttClientConfig config, std::shared_ptr<MqttClientHandler> pHandler,
               StatusSink sink);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Checks the settings (CA file, will topic) and starts the thread; false with a reason.
    bool Start(std::string& strError);
    // Has the handler's OnWake run soon.
    void Wake();
    // Ends the session in order (OnStopping, then DISCONNECT, so no will is sent) and the
    // thread. Returns at once when no session is up; true when the thread ended by deadline.
    bool Stop(std::chrono::steady_clock::time_point deadline);

    struct Impl;

private:
    std::shared_ptr<Impl> m_pImpl;
};
