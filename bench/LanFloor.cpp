// bench_lan_floor - the floor of the LAN benchmark: the least a client must do to find the
// devices. Plain UDP sockets with the system's default receive buffer send the same probe as
// NAS Scout (the M-SEARCH request, or the 148-byte broadcast probe from port 67) and count the
// distinct addresses that answer, until N have answered or the deadline has passed. Prints one
// result line (see --help) and ends.
//
// It sends discovery traffic: bench/lan-bench runs it inside its own network namespaces only.
#include "LanSupport.h"
#include "SearchDeviceOpt.h"
#include "SearchProtocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using LanSupport::NowNanos;

const char* const kUsage =
    "usage: bench_lan_floor --mode ssdp|broadcast --devices N [--searches 1|2]\n"
    "                       [--deadline-ms MS] [--min-run-ms MS]\n"
    "\n"
    "ssdp: sends the M-SEARCH request to 239.143.255.250:1900 from --searches sockets (default\n"
    "1; with 2, a second socket sends it right after the first, as NAS Scout's two SSDP-style\n"
    "workers do) and counts answers that begin with \"HTTP\". broadcast: sends the 148-byte\n"
    "probe from port 67 to 255.255.255.255:68 and counts 148-byte answers with op 12. Waits for\n"
    "N distinct senders or the deadline (default 3000 ms), and keeps reading until --min-run-ms\n"
    "after the probe (default 0). Run only inside a benchmark namespace.\n"
    "\n"
    "Prints one line of key=value pairs: found, complete (0/1), all_us (probe to the N-th\n"
    "distinct sender; '-' if never), last_us (to the last new sender), rcvbuf_errors (kernel\n"
    "drops in this namespace during the run), send_us, answers, and per socket S (1, 2)\n"
    "devices_S and all_S_us.\n";

// Upper bound of --searches and the size of every per-socket array in main.
constexpr int kMaxSockets = 2;
constexpr std::size_t kReceiveSize = 2048; // more than any answer

int UsageError(const char* message) {
    std::fprintf(stderr, "bench_lan_floor: %s\nTry 'bench_lan_floor --help'.\n", message);
    return 2;
}

// Returns a bound, non-blocking UDP socket, or -1 with nothing left open. Non-blocking matters to
// main, whose read loop runs until recvfrom fails. Port 0 lets the kernel pick a free port.
int OpenSocket(unsigned short nPort, bool bBroadcast) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    // Without SO_BROADCAST the kernel refuses a send to a broadcast address.
    if (bBroadcast && ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(nPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

sockaddr_in Destination(const char* address, unsigned short nPort) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(nPort);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    return to;
}

} // namespace

int main(int argc, char* argv[]) {
    std::string strMode;
    // -1 marks --devices as not given, which the check after the loop turns into a usage error;
    // the other values are the defaults.
    long long nDevices = -1, nSearches = 1, nDeadlineMs = 3000, nMinRunMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Every option except help takes a value, so a missing value is reported before the
        // option's name is looked at.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr)
            return UsageError(("missing value after " + arg).c_str());
        ++i;
        if (arg == "--mode") {
            strMode = value;
        } else if (arg == "--devices") {
            if (!LanSupport::ParseCount(value, nDevices) || nDevices < 1)
                return UsageError("--devices needs a count of 1 or more");
        } else if (arg == "--searches") {
            if (!LanSupport::ParseCount(value, nSearches) || nSearches < 1 ||
                nSearches > kMaxSockets)
                return UsageError("--searches must be 1 or 2");
        } else if (arg == "--deadline-ms") {
            if (!LanSupport::ParseCount(value, nDeadlineMs))
                return UsageError("--deadline-ms needs milliseconds");
        } else if (arg == "--min-run-ms") {
            if (!LanSupport::ParseCount(value, nMinRunMs))
                return UsageError("--min-run-ms needs milliseconds");
        } else {
            return UsageError(("unknown option " + arg).c_str());
        }
    }
    if (strMode != "ssdp" && strMode != "broadcast")
        return UsageError("--mode must be ssdp or broadcast");
    if (nDevices < 1)
        return UsageError("--devices N is required");
    const bool bBroadcast = strMode == "broadcast";
    // Two broadcast sockets would both need the same fixed local port, and the second bind would
    // fail.
    if (bBroadcast && nSearches != 1)
        return UsageError("--searches applies to --mode ssdp only");

    int fds[kMaxSockets] = {-1, -1};
    const int nSockets = static_cast<int>(nSearches);
    for (int s = 0; s < nSockets; ++s) {
        // The broadcast probe has to leave from its fixed local port; the M-SEARCH request may
        // leave from any port, and each socket then reads the answers sent to its own.
        fds[s] = OpenSocket(bBroadcast ? SearchProtocol::kBroadcastLocalPort : 0, bBroadcast);
        if (fds[s] < 0) {
            std::perror("bench_lan_floor: socket");
            return 1;
        }
    }

    // The same bytes as NAS Scout sends.
    dhcppacket probe;
    // The struct is sent as raw bytes, so every field not set below must be zero rather than
    // leftover stack content.
    std::memset(&probe, 0, sizeof probe);
    probe.op = SearchProtocol::kOpProbe;
    probe.type = SearchProtocol::kProbeType;
    std::memset(probe.xid, 0xFF, sizeof probe.xid);
    const sockaddr_in to =
        bBroadcast
            ? Destination(SearchProtocol::kBroadcastAddress, SearchProtocol::kBroadcastDevicePort)
            : Destination(SearchProtocol::kMulticastGroup, SearchProtocol::kMulticastPort);
    const void* request = bBroadcast ? static_cast<const void*>(&probe)
                                     : static_cast<const void*>(SearchProtocol::upnp_searchfmt);
    const std::size_t nRequest = bBroadcast ? sizeof probe : SearchProtocol::kSearchRequestLength;

    // The counter is read before the probe and again after the loop, and only the difference is
    // reported, so earlier drops do not count.
    const long long nDropsBefore = LanSupport::ReadRcvbufErrors();
    // Taken before the first send; this is the zero point for the deadline, the minimum run and
    // every reported time.
    const std::int64_t nProbeAt = NowNanos();
    for (int s = 0; s < nSockets; ++s) {
        // A datagram goes out whole or not at all, so any other return value is a failed send and
        // ends the run without a result line.
        if (::sendto(fds[s], request, nRequest, 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) != static_cast<ssize_t>(nRequest)) {
            std::perror("bench_lan_floor: sendto");
            return 1;
        }
    }
    const std::int64_t nSentAt = NowNanos();

    static LanSupport::AddressSet any;
    static LanSupport::AddressSet bySocket[kMaxSockets];
    std::int64_t nAllAt = -1, nLastNew = -1;
    std::int64_t allBySocket[kMaxSockets] = {-1, -1};
    long long nAnswers = 0;
    // Milliseconds to the nanoseconds of NowNanos: 3000 ms become 3,000,000,000.
    const std::int64_t nDeadline = nProbeAt + nDeadlineMs * 1000000;
    const std::int64_t nEnd = nProbeAt + nMinRunMs * 1000000;
    char buffer[kReceiveSize];
    pollfd polls[kMaxSockets];
    for (int s = 0; s < nSockets; ++s)
        polls[s] = pollfd{fds[s], POLLIN, 0};
    // Each round works out the time left, waits for data, then empties the sockets. Answers
    // already queued are therefore read together before the end time is checked again.
    for (;;) {
        const std::int64_t now = NowNanos();
        // Until N senders are known, the later of the two limits applies; afterwards only the
        // minimum run does. With a 3000 ms deadline and a minimum of 500, a complete set at 40 ms
        // ends the loop at 500 ms; with a minimum of 0 it ends at once.
        const std::int64_t until = nAllAt >= 0 ? nEnd : (nDeadline > nEnd ? nDeadline : nEnd);
        if (now >= until)
            break;
        // Rounded up to whole milliseconds: 200,000 ns left give (200,000 + 999,999) / 1,000,000 =
        // 1. Rounding down would give 0 and make poll spin through the last millisecond.
        const int nWaitMs = static_cast<int>((until - now + 999999) / 1000000);
        // A timeout or an interrupted wait goes back to the clock check, which decides whether to
        // stop.
        if (::poll(polls, static_cast<nfds_t>(nSockets), nWaitMs) <= 0)
            continue;
        // All sockets are tried whichever one woke poll; an idle one just returns -1 at once.
        for (int s = 0; s < nSockets; ++s) {
            for (;;) {
                sockaddr_in from{};
                socklen_t nFrom = sizeof from;
                const ssize_t n = ::recvfrom(fds[s], buffer, sizeof buffer, 0,
                                             reinterpret_cast<sockaddr*>(&from), &nFrom);
                if (n < 0)
                    break;
                // The length is tested first because the buffer is reused: a shorter datagram
                // would otherwise be compared with bytes left from an earlier one.
                const bool bAnswer =
                    bBroadcast
                        ? n == static_cast<ssize_t>(SearchProtocol::kDhcpPacketSize) &&
                              static_cast<unsigned char>(buffer[0]) == SearchProtocol::kOpAnswer
                        : n >= 4 && std::memcmp(buffer, "HTTP", 4) == 0;
                if (!bAnswer)
                    continue;
                // The moment the program read the answer, not when it arrived, so time spent in
                // the socket's queue is included.
                const std::int64_t at = NowNanos();
                // Repeated answers from one sender count here, so this can exceed the number of
                // devices found.
                ++nAnswers;
                const std::uint32_t address = ntohl(from.sin_addr.s_addr);
                // Equality with N, tested only on an insertion that succeeds, records the moment
                // this socket alone reached N senders; later senders do not move it.
                if (bySocket[s].Insert(address) &&
                    static_cast<long long>(bySocket[s].Size()) == nDevices)
                    allBySocket[s] = at;
                // The set shared by both sockets decides completion: a sender seen on either one
                // counts once, so N can be reached before any single socket has heard from all.
                if (any.Insert(address)) {
                    nLastNew = at;
                    if (nAllAt < 0 && static_cast<long long>(any.Size()) == nDevices)
                        nAllAt = at;
                }
            }
        }
    }
    const long long nDropsAfter = LanSupport::ReadRcvbufErrors();

    // Turns a clock reading into nanoseconds since the probe and keeps -1 as the mark for "never
    // happened".
    const auto since = [&](std::int64_t at) { return at < 0 ? -1 : at - nProbeAt; };
    LanSupport::ResultLine line;
    // The client name carries the number of sockets, which keeps one-search and two-search results
    // apart. If either counter reading is negative, the drops are given as -1 rather than a false
    // difference.
    line.Add("client", std::string(nSockets == 1 ? "floor" : "floor_2"))
        .Add("n", nDevices)
        .Add("found", static_cast<long long>(any.Size()))
        .Add("complete", nAllAt >= 0 ? 1LL : 0LL)
        .AddMicros("all_us", since(nAllAt))
        .AddMicros("last_us", since(nLastNew))
        .Add("rcvbuf_errors",
             nDropsBefore < 0 || nDropsAfter < 0 ? -1LL : nDropsAfter - nDropsBefore)
        .AddMicros("send_us", nSentAt - nProbeAt)
        .Add("answers", nAnswers);
    // Keys count from 1, and only sockets in use are listed: a run with one search prints
    // devices_1 and all_1_us but no keys for 2.
    for (int s = 0; s < nSockets; ++s) {
        const std::string name = std::to_string(s + 1);
        line.Add(("devices_" + name).c_str(), static_cast<long long>(bySocket[s].Size()))
            .AddMicros(("all_" + name + "_us").c_str(), since(allBySocket[s]));
    }
    std::printf("%s\n", line.Text().c_str());
    return 0;
}
