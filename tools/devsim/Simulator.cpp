// Simulator.cpp - the sockets, timers and answers of the simulated devices.
#include "Simulator.h"

#include "DeviceMessages.h"
#include "SearchProtocol.h"

#include <cerrno>
#include <iostream>
#include <stdexcept>

namespace devsim {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {
constexpr std::size_t kReceiveSize = 2048; // more than any probe or request we expect
constexpr std::size_t kRequestMax = 8192;  // an HTTP request head longer than this is refused
constexpr const char* kUpnpGroup = "239.255.255.250"; // UPnP's own SSDP group
} // namespace

// One simulated device with its own sockets, created closed. An open probeSocket or ssdpSocket
// tells later code that the protocol is on for this device, both in the options and in its
// profile. Receivers, connections and timers hold plain references to a Device or its sockets, so
// devices_ must keep each one in place while handlers can run.
struct Simulator::Device {
    DeviceProfile profile;
    udp::socket probeSocket;      // <ip>:68, answers probes
    udp::socket ssdpSocket;       // <ip>:1900, answers searches, sends announcements
    asio::ip::tcp::acceptor http; // <ip>:<LOCATION port>, serves the description
    std::string descriptionPath;
    Device(asio::io_context& io, DeviceProfile s)
        : profile(std::move(s)), probeSocket(io), ssdpSocket(io), http(io) {}
};

// One HTTP client of a device's description: its request head, then the answer, then close.
struct Simulator::Connection {
    Device& device;
    asio::ip::tcp::socket socket;
    asio::streambuf request;
    std::string response;
    Connection(Device& d, asio::ip::tcp::socket s)
        : device(d), socket(std::move(s)), request(kRequestMax) {}
};

// A socket we receive on: the wildcard receivers (device null) and each device's own sockets.
struct Simulator::Receiver {
    udp::socket& socket;
    unsigned short port;
    Device* device; // null: the wildcard receiver, serving every device
    // Buffer and sender are written by the pending receive, so a Receiver must not move or be
    // freed while one is outstanding.
    std::array<char, kReceiveSize> buffer{};
    udp::endpoint sender;
    Receiver(udp::socket& s, unsigned short p, Device* d) : socket(s), port(p), device(d) {}
};

Simulator::Simulator(asio::io_context& io, SimulatorOptions options)
    : io_(io), options_(std::move(options)), aliveTimer_(io), random_(std::random_device{}()) {}

// Defined here because Device and Receiver are complete types only in this .cpp, and destroying
// the unique_ptrs to them needs that.
Simulator::~Simulator() = default;

void Simulator::Note(const std::string& line) {
    if (options_.verbose)
        std::cerr << "devsim: " << line << std::endl;
}

// Each step runs only if the one before it succeeded, so the first error is the one reported.
// reuse_address has to be set before bind, since the wildcard and per-device sockets use the same
// port.
void Simulator::OpenReceiver(Receiver& r, const std::string& address, unsigned short port) {
    boost::system::error_code ec;
    r.socket.open(udp::v4(), ec);
    if (!ec)
        r.socket.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        r.socket.bind(udp::endpoint(asio::ip::make_address_v4(address), port), ec);
    if (ec)
        throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port) + ": " +
                                 ec.message());
}

// Opens everything in a fixed order: capture files, devices, wildcard sockets, per-device sockets,
// group memberships, description servers, then the first receives. A failure throws
// std::runtime_error. devices_ and receivers_ are appended to, so a second call would add each
// device again.
void Simulator::Start() {
    const bool broadcast = options_.broadcast;
    const bool ssdp = options_.ssdp;
    if (!options_.captureFile.empty()) {
        capture_.open(options_.captureFile, std::ios::app);
        if (!capture_)
            throw std::runtime_error("cannot open capture file " + options_.captureFile);
    }
    if (!options_.captureSearchFile.empty()) {
        captureSearch_.open(options_.captureSearchFile, std::ios::app);
        if (!captureSearch_)
            throw std::runtime_error("cannot open capture file " + options_.captureSearchFile);
    }

    for (const DeviceProfile& profile : options_.devices)
        devices_.push_back(std::make_unique<Device>(io_, profile));

    const unsigned short probePort = SearchProtocol::kBroadcastDevicePort;
    const unsigned short ssdpPort = SearchProtocol::kMulticastPort;
    const auto group = asio::ip::make_address_v4(SearchProtocol::kMulticastGroup);

    // Wildcard receivers first, so the per-device binds below share the ports with them.
    bool anyProbe = false, anySsdp = false;
    for (auto& d : devices_) {
        anyProbe = anyProbe || (broadcast && d->profile.broadcast);
        anySsdp = anySsdp || (ssdp && d->profile.ssdp);
    }
    // On Linux a socket bound to a unicast address does not get broadcasts or multicasts, so those
    // reach the wildcard socket, while a datagram sent straight to a device's address goes to that
    // device's own socket.
    if (anyProbe) {
        probeAll_ = std::make_unique<udp::socket>(io_);
        receivers_.push_back(std::make_unique<Receiver>(*probeAll_, probePort, nullptr));
        OpenReceiver(*receivers_.back(), "0.0.0.0", probePort);
    }
    if (anySsdp) {
        searchAll_ = std::make_unique<udp::socket>(io_);
        receivers_.push_back(std::make_unique<Receiver>(*searchAll_, ssdpPort, nullptr));
        OpenReceiver(*receivers_.back(), "0.0.0.0", ssdpPort);
    }

    for (auto& d : devices_) {
        if (broadcast && d->profile.broadcast) {
            receivers_.push_back(std::make_unique<Receiver>(d->probeSocket, probePort, d.get()));
            OpenReceiver(*receivers_.back(), d->profile.ip, probePort);
        }
        if (ssdp && d->profile.ssdp) {
            receivers_.push_back(std::make_unique<Receiver>(d->ssdpSocket, ssdpPort, d.get()));
            OpenReceiver(*receivers_.back(), d->profile.ip, ssdpPort);
            boost::system::error_code ec;
            const auto address = asio::ip::make_address_v4(d->profile.ip);
            // Announcements leave through the device's own interface rather than the system's
            // default. With loopback off they are not delivered back to this host, where
            // searchAll_ would otherwise receive the simulator's own NOTIFYs.
            d->ssdpSocket.set_option(asio::ip::multicast::outbound_interface(address), ec);
            if (!ec)
                d->ssdpSocket.set_option(asio::ip::multicast::enable_loopback(false), ec);
            if (ec)
                throw std::runtime_error("cannot set the multicast interface " + d->profile.ip +
                                         ": " + ec.message());
        }
    }

    // Joined last, so that an address missing here is reported by its bind above.
    for (auto& d : devices_) {
        if (!anySsdp || !d->profile.ssdp)
            continue;
        // Devices sharing an interface share its membership: the second join on the same
        // interface is refused with EADDRINUSE, which is fine.
        for (const auto& joined : {group, asio::ip::make_address_v4(kUpnpGroup)}) {
            boost::system::error_code ec;
            // The membership belongs to searchAll_, not to the device's socket, because that is
            // the socket meant to receive group traffic. The device's address names the interface
            // to join on, so devices on two interfaces give a membership on each.
            searchAll_->set_option(
                asio::ip::multicast::join_group(joined, asio::ip::make_address_v4(d->profile.ip)),
                ec);
            if (ec && ec.value() != EADDRINUSE)
                throw std::runtime_error("cannot join " + joined.to_string() + " on " +
                                         d->profile.ip + ": " + ec.message());
        }
    }

    if (ssdp && options_.describe)
        for (auto& d : devices_)
            if (d->profile.ssdp)
                OpenDescription(*d);

    for (auto& r : receivers_)
        Receive(*r);
}

void Simulator::Receive(Receiver& r) {
    // One receive is pending per Receiver, and the next is queued after OnDatagram has returned,
    // because both use the same buffer. An error, including the abort caused by closing the
    // socket, ends this chain.
    r.socket.async_receive_from(asio::buffer(r.buffer), r.sender,
                                [this, &r](const boost::system::error_code& ec, std::size_t n) {
                                    if (ec || stopped_)
                                        return;
                                    OnDatagram(r, n);
                                    Receive(r);
                                });
}

// The receiver's port decides how the bytes are read: as a probe or as a search. data points into
// the receiver's buffer, which the next receive overwrites, so answers must be built before any
// delay.
void Simulator::OnDatagram(Receiver& r, std::size_t length) {
    const char* data = r.buffer.data();
    const std::string from = r.sender.address().to_string() + ":" + std::to_string(r.sender.port());
    const udp::endpoint sender = r.sender;

    if (r.port == SearchProtocol::kBroadcastDevicePort) {
        // Written before the check, so datagrams that are not probes are captured too.
        if (capture_.is_open())
            capture_ << Hex(data, length) << std::endl;
        if (!IsProbe(data, length)) {
            Note("ignored " + std::to_string(length) + "-byte datagram on 68 from " + from +
                 (length > 0 ? ", op " + std::to_string(static_cast<unsigned char>(data[0])) : ""));
            return;
        }
        Note("probe from " + from);
        if (!options_.answer)
            return;
        // The wildcard receiver answers for each device with an open probe socket, a device's own
        // receiver for that device alone. options_.answer silences the whole simulator,
        // profile.answer a single device.
        for (auto& d : devices_)
            if ((r.device == nullptr || r.device == d.get()) && d->probeSocket.is_open() &&
                d->profile.answer)
                AnswerProbe(*d, sender, data, length);
        return;
    }

    if (captureSearch_.is_open())
        captureSearch_ << Hex(data, length) << std::endl;
    int mx = 0;
    std::string target;
    // ReadSearch rather than IsSearch, because AnsweredTargets also knows upnp:rootdevice and
    // uuid: targets. Other traffic of the group, such as NOTIFYs, ends here.
    if (!ReadSearch(data, length, target, mx)) {
        Note("ignored " + std::to_string(length) + "-byte datagram on 1900 from " + from);
        return;
    }
    Note("M-SEARCH for " + target + " from " + from + ", MX " + std::to_string(mx));
    if (!options_.answer)
        return;
    // With two answering devices, a search for ssdp:all on the wildcard receiver gives 2 x 3 = 6
    // answers, each with its own delay. A target that no device owns gives none.
    for (auto& d : devices_)
        if ((r.device == nullptr || r.device == d.get()) && d->ssdpSocket.is_open() &&
            d->profile.answer)
            for (const std::string& answered : AnsweredTargets(d->profile, target))
                AnswerSearch(*d, sender, mx, answered);
}

void Simulator::OpenDescription(Device& d) {
    unsigned short port = 0;
    if (!DescriptionAddress(d.profile, port, d.descriptionPath))
        return; // LOCATION points elsewhere: nothing to serve here
    const asio::ip::tcp::endpoint at(asio::ip::make_address_v4(d.profile.ip), port);
    boost::system::error_code ec;
    d.http.open(at.protocol(), ec);
    if (!ec)
        d.http.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        d.http.bind(at, ec);
    if (!ec)
        d.http.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error("cannot serve the description on " + d.profile.ip + ":" +
                                 std::to_string(port) + ": " + ec.message());
    Accept(d);
}

void Simulator::Accept(Device& d) {
    d.http.async_accept(
        [this, &d](const boost::system::error_code& ec, asio::ip::tcp::socket socket) {
            if (stopped_)
                return;
            if (!ec) {
                // The handlers' copies of this shared_ptr keep the connection, and the response
                // text that async_write refers to, alive; the socket closes when the last copy
                // goes.
                auto c = std::make_shared<Connection>(d, std::move(socket));
                ReadRequest(c);
            }
            // Queued again after a failed accept too, so one lost client does not end the service.
            // Stop sets stopped_ before it closes the acceptor, so an aborted accept does not get
            // here.
            Accept(d);
        });
}

void Simulator::ReadRequest(const std::shared_ptr<Connection>& c) {
    asio::async_read_until(
        c->socket, c->request, "\r\n\r\n",
        [this, c](const boost::system::error_code& ec, std::size_t) {
            if (stopped_)
                return;
            // A head that does not end within the limit is answered as a bad request.
            std::string head(asio::buffers_begin(c->request.data()),
                             asio::buffers_end(c->request.data()));
            // A request buffer that fills up without a blank line reports not_found and goes on,
            // with the head cleared so that DescriptionResponse chooses 400. Other errors, such as
            // a client closing early, drop the connection without an answer.
            if (ec && ec != asio::error::not_found)
                return;
            if (ec)
                head.clear();
            c->response = DescriptionResponse(c->device.profile, c->device.descriptionPath, head);
            Note(c->device.profile.ip + " description request: " + head.substr(0, head.find('\r')));
            asio::async_write(c->socket, asio::buffer(c->response),
                              [c](const boost::system::error_code&, std::size_t) {
                                  boost::system::error_code ignored;
                                  c->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                              });
        });
}

void Simulator::AnswerProbe(Device& d, const udp::endpoint& to, const char* probe,
                            std::size_t length) {
    // Built now, while probe still points at the received datagram. answerBytes, when given,
    // replaces the whole answer, so the xid is then not echoed.
    std::string bytes =
        options_.answerBytes ? *options_.answerBytes : ProbeAnswer(d.profile, probe, length);
    SendLater(d.probeSocket, to, std::move(bytes), options_.replyDelay.value_or(0.0),
              d.profile.ip + " probe answer");
}

void Simulator::AnswerSearch(Device& d, const udp::endpoint& to, int mx,
                             const std::string& target) {
    double delay = 0;
    // A fixed replyDelay wins over MX. Otherwise answers are spread over the requester's MX
    // window, as SSDP asks: MX 3 gives 0 to 3 seconds, MX 0 an immediate answer. ReadSearch has
    // already limited mx to 120.
    if (options_.replyDelay)
        delay = *options_.replyDelay;
    else
        delay = std::uniform_real_distribution<double>(0.0, mx)(random_);
    std::string bytes = options_.answerBytes ? *options_.answerBytes
                                             : ApplyHeaderStyle(SearchAnswer(d.profile, target),
                                                                options_.headerStyle);
    SendLater(d.ssdpSocket, to, std::move(bytes), delay, d.profile.ip + " search answer");
}

void Simulator::SendLater(udp::socket& from, const udp::endpoint& to, std::string bytes,
                          double delay, const std::string& what) {
    if (delay <= 0) {
        Send(from, to, bytes, what);
        return;
    }
    // The handler owns its timer through the captured shared_ptr; otherwise the timer would be
    // destroyed on return, which cancels the wait. to, bytes and what are held by value, but from
    // is a reference, so the device's socket must outlive the wait.
    auto timer = std::make_shared<asio::steady_timer>(io_);
    timer->expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(
        std::chrono::duration<double>(delay)));
    timer->async_wait([this, timer, &from, to, bytes = std::move(bytes),
                       what](const boost::system::error_code& ec) {
        if (!ec && !stopped_)
            Send(from, to, bytes, what);
    });
}

void Simulator::Send(udp::socket& from, const udp::endpoint& to, const std::string& bytes,
                     const std::string& what) {
    boost::system::error_code ec;
    from.send_to(asio::buffer(bytes), to, 0, ec);
    const std::string dest = to.address().to_string() + ":" + std::to_string(to.port());
    // A failed send is printed even without verbose and does not throw, so the remaining devices
    // still get their turn.
    if (ec)
        std::cerr << "devsim: " << what << " to " << dest << " failed: " << ec.message()
                  << std::endl;
    else
        Note(what + " to " + dest + " (" + std::to_string(bytes.size()) + " bytes)");
}

void Simulator::SendAlive() {
    if (!options_.notify || stopped_)
        return;
    const udp::endpoint group(asio::ip::make_address_v4(SearchProtocol::kMulticastGroup),
                              SearchProtocol::kMulticastPort);
    for (auto& d : devices_)
        if (d->ssdpSocket.is_open())
            Send(d->ssdpSocket, group,
                 ApplyHeaderStyle(Notify(d->profile, true), options_.headerStyle),
                 d->profile.ip + " ssdp:alive");
}

// The first announcement comes one full interval after the call; an immediate one takes a separate
// SendAlive. The handler sends and then schedules again, so a single timer serves the whole run.
void Simulator::ScheduleAlive() {
    if (options_.aliveInterval <= 0 || stopped_)
        return;
    aliveTimer_.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(
        std::chrono::duration<double>(options_.aliveInterval)));
    aliveTimer_.async_wait([this](const boost::system::error_code& ec) {
        if (ec || stopped_)
            return;
        SendAlive();
        ScheduleAlive();
    });
}

// Has to run before Stop: Stop closes the ssdp sockets, and is_open would then skip each device
// without a word. Unlike SendAlive it does not look at stopped_.
void Simulator::SendByebye() {
    if (!options_.notify)
        return;
    const udp::endpoint group(asio::ip::make_address_v4(SearchProtocol::kMulticastGroup),
                              SearchProtocol::kMulticastPort);
    for (auto& d : devices_)
        if (d->ssdpSocket.is_open())
            Send(d->ssdpSocket, group,
                 ApplyHeaderStyle(Notify(d->profile, false), options_.headerStyle),
                 d->profile.ip + " ssdp:byebye");
}

// stopped_ is set first, so a handler that still runs sees it and neither answers nor queues more
// work.
void Simulator::Stop() {
    stopped_ = true;
    aliveTimer_.cancel();
    boost::system::error_code ec;
    // receivers_ covers the wildcard sockets as well as the device sockets that Start opened.
    for (auto& r : receivers_)
        r->socket.close(ec);
    for (auto& d : devices_)
        d->http.close(ec);
    // Stops the io_context the caller passed in, so other work on it halts as well, and delayed
    // answers still waiting are not sent.
    io_.stop();
}

} // namespace devsim
