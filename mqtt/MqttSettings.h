// MqttSettings.h - what a broker connection needs besides the URL: the password, the site name.
//
// The password comes from a file (--password-file) or from the environment variable
// NASSCOUT_MQTT_PASSWORD, never from the command line. Once read from the environment, the
// variable's value is overwritten in place and the variable removed, so that neither
// /proc/PID/environ nor a child process shows it.
//
// Threads: LoadMqttPassword touches the process environment; call it from the main thread
// before other threads start. The other functions are safe from any thread.
#pragma once

#include <string>

inline constexpr const char* kMqttPasswordVariable = "NASSCOUT_MQTT_PASSWORD";

struct MqttPasswordResult {
    bool bOk = true;
    bool bGiven = false;     // a password was found (in the file or the environment)
    std::string strPassword; // the password; never shown
    std::string strError;    // when !bOk: one line, no line end
    std::string strWarning;  // e.g. the file is readable by others; may be empty
};

// The password from strFile (its first line, without the line end) when strFile is not
// empty, otherwise from NASSCOUT_MQTT_PASSWORD (or none). Wipes the variable either way.
MqttPasswordResult LoadMqttPassword(const std::string& strFile);

// The site name when none is given: the machine's host name ("nasscout" when it has none).
std::string DefaultSiteName();

// A site name is 1 to 64 bytes of UTF-8 text without control characters; false with a reason.
bool CheckSiteName(const std::string& strSite, std::string& strError);
