// ClientTestSupport.h - what the search client's tests observe it through: the UDP sockets
// bound in this network namespace, the library's log file, and a capture socket with a deadline.
#pragma once

#include "UdpTestSupport.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace clienttest {

// Every IPv4 UDP socket bound in this network namespace (from /proc/net/udp).
using udptest::BoundSocket;
using udptest::BoundUdpSockets;
bool IsBound(const std::string& ip, int port);
// Any socket bound to this port, on any address.
bool IsPortBound(int port);

// A fresh directory for the library's log; removed with the object.
class LogDir {
public:
    LogDir();
    ~LogDir();
    LogDir(const LogDir&) = delete;
    LogDir& operator=(const LogDir&) = delete;

    // The directory with its trailing "/", as the log wants it.
    const std::string& Path() const { return m_path; }
    // Whole content of the one log file in the directory ("" when there is none).
    std::string Content() const;
    // The lines of the log, each without its "\r\n" and without the "*[DD::HH:MM:SS]" stamp.
    std::vector<std::string> Messages() const;

private:
    std::string m_path;
};

// Messages after the first one equal to marker.
std::vector<std::string> MessagesAfter(const std::vector<std::string>& messages,
                                       const std::string& marker);

// A UDP socket bound to 0.0.0.0:port that receives with a deadline.
class CaptureSocket {
public:
    explicit CaptureSocket(int port);
    ~CaptureSocket();
    CaptureSocket(const CaptureSocket&) = delete;
    CaptureSocket& operator=(const CaptureSocket&) = delete;

    struct Datagram {
        std::vector<unsigned char> bytes;
        int sourcePort;
    };
    // The next datagram, or nothing when none arrives before the deadline.
    std::optional<Datagram> Receive(std::chrono::milliseconds deadline);

private:
    int m_fd;
};

} // namespace clienttest
