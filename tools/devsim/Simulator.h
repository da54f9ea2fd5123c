// Simulator.h - serves a set of simulated storage devices on their own IPv4 addresses.
//
// One receiver on 0.0.0.0:68 takes the broadcast probes and one on 0.0.0.0:1900, joined to
// 239.143.255.250 and to UPnP's 239.255.255.250 on every device's interface, takes the
// M-SEARCH requests (a socket bound to a unicast address sees neither broadcasts nor group
// traffic). Each device is a UPnP root device of our type: it answers ssdp:all,
// upnp:rootdevice, uuid:<id> and the device type, one answer per target, and serves its
// description over HTTP at its LOCATION when that is on its own address. Each device answers from
// sockets bound to its own address, ports 68 and 1900, so the finder sees the device's address
// as the sender; those sockets also take probes and searches sent to the device directly.
//
// Threads: everything runs on the thread that runs the io_context; not thread-safe.
#pragma once

#include "DeviceMessages.h"
#include "DeviceProfile.h"

#include <boost/asio.hpp>

#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace devsim {

struct SimulatorOptions {
    std::vector<DeviceProfile> devices;
    std::optional<double> replyDelay; // seconds; unset: random 0..MX for searches, 0 for probes
    double aliveInterval = 30;        // seconds between alive rounds; 0: only at start
    bool broadcast = true;            // the broadcast protocol is served at all
    bool ssdp = true;                 // the SSDP-style protocol is served at all
    bool answer = true;               // false: receive, never answer (announcements still go)
    bool notify = true;               // false: no alive and no byebye
    std::optional<std::string> answerBytes;       // sent verbatim instead of every answer
    std::string captureFile;                      // received UDP 68 datagrams, hex, one per line
    std::string captureSearchFile;                // received UDP 1900 datagrams, hex, one per line
    bool verbose = false;                         // one line on stderr per datagram in and out
    HeaderStyle headerStyle = HeaderStyle::Upper; // how SSDP header lines are written
    bool describe = true;                         // serve the description at each device's LOCATION
};

class Simulator {
public:
    Simulator(boost::asio::io_context& io, SimulatorOptions options);
    ~Simulator();

    // Opens, binds and joins every socket and starts receiving. Throws std::runtime_error
    // naming the address and the system's reason when a socket cannot be set up.
    void Start();
    // One ssdp:alive round for every SSDP device.
    void SendAlive();
    // Re-sends the alive round every aliveInterval seconds (nothing when it is 0).
    void ScheduleAlive();
    // One ssdp:byebye for every SSDP device, sent before this returns.
    void SendByebye();
    // Closes every socket, drops pending answers and stops the io_context.
    void Stop();

private:
    struct Device;
    struct Receiver;
    struct Connection;

    void OpenDescription(Device& d);
    void Accept(Device& d);
    void ReadRequest(const std::shared_ptr<Connection>& c);

    void OpenReceiver(Receiver& r, const std::string& address, unsigned short port);
    void Receive(Receiver& r);
    void OnDatagram(Receiver& r, std::size_t length);
    void AnswerProbe(Device& d, const boost::asio::ip::udp::endpoint& to, const char* probe,
                     std::size_t length);
    void AnswerSearch(Device& d, const boost::asio::ip::udp::endpoint& to, int mx,
                      const std::string& target);
    void SendLater(boost::asio::ip::udp::socket& from, const boost::asio::ip::udp::endpoint& to,
                   std::string bytes, double delay, const std::string& what);
    void Send(boost::asio::ip::udp::socket& from, const boost::asio::ip::udp::endpoint& to,
              const std::string& bytes, const std::string& what);
    void Note(const std::string& line);

    boost::asio::io_context& io_;
    SimulatorOptions options_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::unique_ptr<boost::asio::ip::udp::socket> probeAll_;  // 0.0.0.0:68
    std::unique_ptr<boost::asio::ip::udp::socket> searchAll_; // 0.0.0.0:1900, group member
    std::vector<std::unique_ptr<Receiver>> receivers_;
    boost::asio::steady_timer aliveTimer_;
    std::mt19937 random_;
    std::ofstream capture_;
    std::ofstream captureSearch_;
    bool stopped_ = false;
};

} // namespace devsim
