// MqttUrl.h - where a broker is: mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://... for TLS.
//
// A password never goes into the URL (it would show in the process listing and in shell
// history); one that is there is refused, and the message does not repeat the URL.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

struct MqttUrl {
    bool bTls = false;
    std::string strUser; // empty: connect without a user name
    std::string strHost; // a name, a dotted IPv4 address or an IPv6 address (without brackets)
    std::uint16_t nPort = 0;
    std::string strPrefix; // the topic prefix, never empty, no leading or trailing "/"

    // "mqtt://user@host:1883/prefix": the URL as one may show it (it holds no password).
    std::string Display() const;
};

// The default prefix when the URL gives none ("mqtt://broker" or "mqtt://broker/").
inline constexpr const char* kDefaultMqttPrefix = "nasscout";

// Parses strText into url; false with a one-line reason in strError (no line end).
bool ParseMqttUrl(const std::string& strText, MqttUrl& url, std::string& strError);
