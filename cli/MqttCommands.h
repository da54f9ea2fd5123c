// MqttCommands.h - nasscout-cli's MQTT modes: publishing the watched list (--publish) and
// listing every site's devices from a broker (--from).
//
// Threads: call from the main thread.
#pragma once

#include "CliOptions.h"
#include "MqttClient.h"
#include "MqttPublisher.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// Exit status of --from when no whole inventory came from the broker in time.
constexpr int kExitNoBroker = 3;
// Exit status of --from when the inventory came, but some sites' devices did not match their
// summaries within the time (the list is printed, the sites are named on stderr).
constexpr int kExitIncomplete = 4;

// The broker settings from the command line and the environment (the password). False with a
// one-line reason: a usage error. strWarning may say something worth knowing even on success.
bool BrokerConfigFromOptions(const std::string& strUrl, const CliOptions& opts,
                             MqttClientConfig& config, std::string& strError,
                             std::string& strWarning);

// What the MQTT modes need of the program around them.
struct CliIo {
    std::function<void(const std::string&)> writeResult;
    // False while the reader of standard output lags: no new lines are made then.
    std::function<bool()> hasRoom;
    // Waits for SIGINT or SIGTERM until the deadline; true when one came.
    std::function<bool(std::chrono::steady_clock::time_point)> waitForSignal;
    std::size_t nColumns = 0; // of the terminal results go to; 0: no cutting
    bool bUtf8 = true;
};

// Lines about the broker connection, for people: on standard error.
void PrintBrokerStatus(const std::string& strText, bool bProblem = true);

// --from: the merged list once (when the broker's inventory is complete) or, with --watch,
// every change. Returns the exit status.
int RunFromBroker(const CliOptions& opts, const MqttClientConfig& config, const CliIo& io);

// --publish: a started publisher, or null with the reason.
std::unique_ptr<MqttPublisher> StartPublisher(const CliOptions& opts, MqttClientConfig config,
                                              std::string& strError);
