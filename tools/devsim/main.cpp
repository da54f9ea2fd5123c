// devsim - simulated network storage devices for NAS Scout.
//
// Serves one or more devices, each on its own IPv4 address, over both discovery protocols:
// answers the 148-byte broadcast probe on UDP 68 and the M-SEARCH on 239.143.255.250:1900,
// announces ssdp:alive at start (and every --alive-interval seconds), and ssdp:byebye for
// every device on SIGTERM or SIGINT. SIGUSR1 sends one more alive round at once. Each SSDP
// device also answers UPnP's own searches and serves its description over HTTP.
// Run it only inside a network namespace made for it (tests/net/sandbox does that).
#include "DeviceProfile.h"
#include "Simulator.h"

#include <boost/asio.hpp>
#include <boost/program_options.hpp>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

namespace po = boost::program_options;

namespace {

constexpr int kExitUsage = 2; // bad options or device lines
constexpr int kExitSetup = 1; // a socket could not be set up

const char* const kUsage =
    "usage: devsim [--devices FILE] [--device DEVICE]... [--reply-delay SEC]\n"
    "              [--alive-interval SEC] [--protocols broadcast,ssdp] [--answer-file FILE]\n"
    "              [--no-answer] [--no-notify] [--capture FILE] [--capture-search FILE]\n"
    "              [--header-style STYLE] [--no-description] [--verbose] [--help]\n"
    "\n"
    "Simulates network storage devices for NAS Scout. Each device answers from its own IPv4\n"
    "address, which must be configured on an interface here. Run it only inside a network\n"
    "namespace made for the purpose, e.g. through tests/net/sandbox.\n"
    "\n"
    "DEVICE (and each line of FILE): blank-separated key=value pairs, values %-decoded\n"
    "(%20 = blank); lines of FILE starting with # are comments.\n"
    "  ip=A.B.C.D   the device's address (required)\n"
    "  id= host= vendor= product= firmware= os=   identity (defaults: devsim-<ip>, nas, QEV,\n"
    "               NS100, 1.0.0, 2.1)\n"
    "  type=N       kind byte of the broadcast answer, 0..255 (default 1)\n"
    "  protocols=   broadcast,ssdp (default both)\n"
    "  answer=no    answer no probe and no search (announcements still go)\n"
    "  location=URL LOCATION header (default http://<ip>:5000/description.xml)\n"
    "\n"
    "Each SSDP device is a UPnP root device: it answers searches for ssdp:all,\n"
    "upnp:rootdevice, uuid:<id> and its device type (on 239.143.255.250 and 239.255.255.250),\n"
    "and serves its device description over HTTP at its LOCATION on its own address.\n"
    "\n"
    "Prints \"devsim: ready\" once every socket is bound. Exit status: 0 after SIGTERM/SIGINT\n"
    "(byebye sent), 1 when a socket cannot be set up, 2 for bad options.\n"
    "\n"
    "Options";

// Lets one process serve hundreds of devices: two sockets each.
void RaiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw devsim::ProfileError("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int UsageError(const std::string& message) {
    std::cerr << "devsim: " << message << "\nTry 'devsim --help'." << std::endl;
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv) try {
    devsim::SimulatorOptions options;
    po::options_description described(kUsage);
    std::string devicesFile, protocols, answerFile, headerStyle;
    std::vector<std::string> deviceLines;
    double replyDelay = -1;
    described.add_options()("help,h", "show this help")(
        "devices", po::value(&devicesFile)->value_name("FILE"), "read devices from FILE")(
        "device", po::value(&deviceLines)->value_name("DEVICE"), "add one device (repeatable)")(
        "reply-delay", po::value(&replyDelay)->value_name("SEC"),
        "delay of every answer (default: random 0..MX for searches, 0 for probes)")(
        "alive-interval", po::value(&options.aliveInterval)->value_name("SEC"),
        "seconds between ssdp:alive rounds, 0 = only at start (default 30)")(
        "protocols", po::value(&protocols)->value_name("LIST"),
        "serve only these: broadcast,ssdp (default both)")(
        "answer-file", po::value(&answerFile)->value_name("FILE"),
        "send FILE's bytes verbatim instead of every answer (probe and search)")(
        "no-answer", "receive, but never answer probes or searches")(
        "no-notify", "send no ssdp:alive and no ssdp:byebye")(
        "capture", po::value(&options.captureFile)->value_name("FILE"),
        "append every datagram received on UDP 68 to FILE, hex, one per line")(
        "capture-search", po::value(&options.captureSearchFile)->value_name("FILE"),
        "append every datagram received on UDP 1900 to FILE, hex, one per line")(
        "header-style", po::value(&headerStyle)->value_name("STYLE"),
        "SSDP header lines: upper (default), mixed or lower-case names, lf line ends, or "
        "folded SERVER")("no-description", "serve no device description over HTTP")(
        "verbose,v", "one line on stderr per datagram received and sent");

    // Words that are no option are collected only to be refused with a clear message.
    std::vector<std::string> stray;
    po::options_description hidden;
    hidden.add_options()("stray", po::value(&stray));
    po::options_description all;
    all.add(described).add(hidden);
    po::positional_options_description positional;
    positional.add("stray", -1);

    po::variables_map vm;
    try {
        po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(),
                  vm);
        po::notify(vm);
    } catch (const po::error& e) {
        return UsageError(e.what());
    }
    if (!stray.empty())
        return UsageError("unexpected argument '" + stray.front() +
                          "' (a device is given as --device \"ip=... id=...\")");
    if (vm.count("help")) {
        std::cout << described << std::endl;
        return 0;
    }

    try {
        if (!devicesFile.empty())
            options.devices = devsim::ParseDeviceList(ReadFile(devicesFile));
        for (const std::string& profile : deviceLines)
            options.devices.push_back(devsim::ParseDeviceProfile(profile));
        if (!protocols.empty())
            devsim::ParseProtocols(protocols, options.broadcast, options.ssdp);
        if (!answerFile.empty())
            options.answerBytes = ReadFile(answerFile);
        if (!headerStyle.empty())
            options.headerStyle = devsim::ParseHeaderStyle(headerStyle);
    } catch (const devsim::ProfileError& e) {
        return UsageError(e.what());
    }
    if (options.devices.empty())
        return UsageError("no device given (use --device DEVICE or --devices FILE)");
    // Each device answers from its own address; two on one address would split its traffic.
    std::set<std::string> addresses;
    for (const devsim::DeviceProfile& d : options.devices)
        if (!addresses.insert(d.ip).second)
            return UsageError("two devices with ip=" + d.ip);
    if (vm.count("reply-delay")) {
        if (!(replyDelay >= 0))
            return UsageError("--reply-delay must be 0 or more seconds");
        options.replyDelay = replyDelay;
    }
    if (!(options.aliveInterval >= 0))
        return UsageError("--alive-interval must be 0 or more seconds");
    options.answer = vm.count("no-answer") == 0;
    options.notify = vm.count("no-notify") == 0;
    options.verbose = vm.count("verbose") != 0;
    options.describe = vm.count("no-description") == 0;

    RaiseFileLimit();
    boost::asio::io_context io;
    devsim::Simulator simulator(io, options);
    try {
        simulator.Start();
    } catch (const std::exception& e) {
        std::cerr << "devsim: " << e.what() << std::endl;
        return kExitSetup;
    }

    boost::asio::signal_set stopSignals(io, SIGTERM, SIGINT);
    stopSignals.async_wait([&](const boost::system::error_code& ec, int) {
        if (ec)
            return;
        simulator.SendByebye();
        simulator.Stop();
    });
    boost::asio::signal_set aliveSignal(io, SIGUSR1);
    std::function<void()> waitAlive = [&] {
        aliveSignal.async_wait([&](const boost::system::error_code& ec, int) {
            if (ec)
                return;
            simulator.SendAlive();
            waitAlive();
        });
    };
    waitAlive();

    std::cout << "devsim: ready" << std::endl;
    simulator.SendAlive();
    simulator.ScheduleAlive();
    io.run();
    return 0;
} catch (const std::exception& e) {
    // Anything not handled above (a signal set that cannot be made, a failing handler) ends
    // the run with its reason instead of an abort.
    std::cerr << "devsim: " << e.what() << std::endl;
    return kExitSetup;
}
