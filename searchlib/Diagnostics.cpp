// Diagnostics.cpp - the data behind a search, and the findings computed from it.
#include "Diagnostics.h"
#include "LocalIpv4.h"

#include "SearchProtocol.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace Diagnostics {

namespace {

constexpr int kBroadcastPort = SearchProtocol::kBroadcastLocalPort;
constexpr int kMulticastPort = SearchProtocol::kMulticastPort;
// Capability number of CAP_NET_BIND_SERVICE in the kernel's capability sets.
constexpr int kCapNetBindService = 10;
// Width of the text report; details are wrapped to it.
constexpr std::size_t kTextWidth = 78;

// ---- Text from outside (devices, the kernel, other programs) made safe to show. ----

// Printable ASCII stays; everything else, and the backslash, becomes \xHH: valid UTF-8 for
// JSON and harmless on a terminal (no control sequences, no reordering marks).
std::string SafeText(const std::string& strText) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : strText) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

template <std::size_t N> std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// A path as one shell word: as it is when it holds only safe characters, else single-quoted.
std::string ShellWord(const std::string& strPath) {
    const bool bPlain = !strPath.empty() && std::all_of(strPath.begin(), strPath.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
    });
    if (bPlain)
        return strPath;
    std::string out = "'";
    for (char c : strPath) {
        if (c == '\'')
            out += "'\\''";
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            out += "?";
        else
            out += c;
    }
    return out + "'";
}

std::string JoinWords(const std::vector<std::string>& vWords, const std::string& strSep) {
    std::string out;
    for (const std::string& s : vWords) {
        if (!out.empty())
            out += strSep;
        out += s;
    }
    return out;
}

// "a", "a and b", "a, b and c".
std::string JoinList(const std::vector<std::string>& vWords) {
    if (vWords.size() < 2)
        return JoinWords(vWords, "");
    const std::vector<std::string> vHead(vWords.begin(), vWords.end() - 1);
    return JoinWords(vHead, ", ") + " and " + vWords.back();
}

std::string Plural(std::uint64_t n, const char* strOne, const char* strMany) {
    return std::to_string(n) + " " + (n == 1 ? strOne : strMany);
}

// ---- /proc ----

bool ReadWholeFile(const std::string& strPath, std::string& strText) {
    std::ifstream in(strPath, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    strText = text.str();
    return true;
}

bool ReadLink(const std::string& strPath, std::string& strTarget) {
    char buf[4096];
    const ssize_t n = readlink(strPath.c_str(), buf, sizeof buf);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return false;
    strTarget.assign(buf, static_cast<std::size_t>(n));
    return true;
}

bool AllDigits(const char* strText) {
    if (*strText == '\0')
        return false;
    for (; *strText != '\0'; ++strText) {
        if (*strText < '0' || *strText > '9')
            return false;
    }
    return true;
}

struct UdpSocketLine {
    int nPort = 0;
    std::string strLocalAddress;
    unsigned nUid = 0;
    unsigned long nInode = 0;
};

// "0100007F:0043" (IPv4) or 32 hex digits and a port (IPv6): the kernel prints the address
// words as they lie in memory, so they are read back into memory the same way.
bool ParseLocalAddress(const std::string& strField, bool bV6, std::string& strAddress, int& nPort) {
    const std::size_t nColon = strField.find(':');
    if (nColon == std::string::npos)
        return false;
    const std::string strHex = strField.substr(0, nColon);
    const std::string strPort = strField.substr(nColon + 1);
    if (strHex.size() != (bV6 ? 32U : 8U) || strPort.empty() || strPort.size() > 4)
        return false;
    unsigned char bytes[16] = {};
    for (std::size_t w = 0; w < strHex.size() / 8; ++w) {
        std::uint32_t nWord = 0;
        try {
            nWord = static_cast<std::uint32_t>(std::stoul(strHex.substr(w * 8, 8), nullptr, 16));
            nPort = static_cast<int>(std::stoul(strPort, nullptr, 16));
        } catch (const std::exception&) {
            return false;
        }
        std::memcpy(bytes + w * 4, &nWord, 4);
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(bV6 ? AF_INET6 : AF_INET, bytes, text, sizeof text) == nullptr)
        return false;
    strAddress = text;
    return true;
}

// The lines of /proc/net/udp or udp6: "sl local rem st tx:rx tr:tm retrnsmt uid timeout inode".
std::vector<UdpSocketLine> ReadUdpTable(const std::string& strPath, bool bV6) {
    std::vector<UdpSocketLine> vLines;
    std::ifstream in(strPath);
    std::string strLine;
    std::getline(in, strLine); // the header
    while (std::getline(in, strLine)) {
        std::istringstream fields(strLine);
        std::string strSl, strLocal, strRemote, strState, strQueues, strTimer, strRetr;
        UdpSocketLine line;
        unsigned long nTimeout = 0;
        if (!(fields >> strSl >> strLocal >> strRemote >> strState >> strQueues >> strTimer >>
              strRetr >> line.nUid >> nTimeout >> line.nInode))
            continue;
        if (!ParseLocalAddress(strLocal, bV6, line.strLocalAddress, line.nPort))
            continue;
        vLines.push_back(line);
    }
    return vLines;
}

// ---- Worker status ----

const char* WorkerKindName(int nKind) {
    switch (nKind) {
    case SEARCHDEVICE_WORKER_BROADCAST:
        return "broadcast";
    case SEARCHDEVICE_WORKER_MULTICAST:
        return "multicast";
    case SEARCHDEVICE_WORKER_INTERFACE:
        return "interface";
    default:
        return "unknown";
    }
}

const char* WorkerStateName(int nState) {
    switch (nState) {
    case SEARCHDEVICE_STATE_NEW:
        return "new";
    case SEARCHDEVICE_STATE_RUNNING:
        return "running";
    case SEARCHDEVICE_STATE_SETUP_FAILED:
        return "set-up failed";
    case SEARCHDEVICE_STATE_RECEIVE_ENDED:
        return "receive ended";
    case SEARCHDEVICE_STATE_STOPPED:
        return "stopped";
    default:
        return "unknown";
    }
}

// "lan1 10.77.1.1" for a per-interface worker, else the kind.
std::string WorkerName(const searchdevice_worker_status& w) {
    if (w.kind != SEARCHDEVICE_WORKER_INTERFACE)
        return WorkerKindName(w.kind);
    std::string strName = SafeText(FieldText(w.interface_name));
    const std::string strIP = SafeText(FieldText(w.local_ip));
    if (!strName.empty() && !strIP.empty())
        return strName + " " + strIP;
    return strName.empty() ? strIP : strName;
}

std::string ErrorText(int nErrno, const char (&text)[96]) {
    std::string strText = FieldText(text);
    if (strText.empty() && nErrno != 0)
        strText = std::strerror(nErrno);
    return SafeText(strText);
}

void AddWorker(ProtocolStatus& p, const searchdevice_worker_status& w) {
    p.bKnown = true;
    ++p.nWorkers;
    if (w.state == SEARCHDEVICE_STATE_RUNNING)
        p.bListening = true;
    else if (w.setup_errno != 0 && p.strListenError.empty())
        p.strListenError = ErrorText(w.setup_errno, w.setup_error);
    if (w.sends > w.send_failures)
        p.bSending = true;
    if (w.send_failures > 0 && p.strSendError.empty())
        p.strSendError = w.state == SEARCHDEVICE_STATE_SETUP_FAILED
                             ? "no socket"
                             : ErrorText(w.send_errno, w.send_error);
    p.nSends += w.sends;
    p.nSendFailures += w.send_failures;
    p.nReceived += w.received;
    p.nHandedOn += w.handed_on;
    p.nNotDevice += w.dropped_not_device;
    p.nMalformed += w.dropped_malformed;
    p.nDuplicate += w.dropped_duplicate;
    p.nOverflow += w.dropped_overflow;
}

const searchdevice_worker_status* FindWorker(const Inputs& in, int nKind) {
    for (const auto& w : in.vWorkers) {
        if (w.kind == nKind)
            return &w;
    }
    return nullptr;
}

bool IsVendorAccepted(const std::string& strVendor) {
    std::string strUpper = strVendor;
    for (char& c : strUpper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    return std::any_of(std::begin(SearchProtocol::kVendorWhitelist),
                       std::end(SearchProtocol::kVendorWhitelist),
                       [&](const char* strName) { return strUpper == strName; });
}

// The interfaces the search used: the ones asked for, else every up, non-loopback one.
std::vector<const InterfaceAddress*> SearchedInterfaces(const Inputs& in) {
    std::vector<const InterfaceAddress*> v;
    for (const InterfaceAddress& a : in.vInterfaces) {
        const auto& asked = in.context.vInterfaces;
        const bool bAsked = std::find(asked.begin(), asked.end(), a.strName) != asked.end();
        if (asked.empty() ? (a.bUp && !a.bLoopback) : bAsked)
            v.push_back(&a);
    }
    return v;
}

// "dnsmasq (pid 812)", or for a process this user may not look into, "another program (uid
// 105)".
std::string HolderText(const PortHolder& h) {
    if (h.nPid != 0)
        return SafeText(h.strProgram) + " (pid " + std::to_string(h.nPid) + ")";
    return "another program (uid " + std::to_string(h.nUid) + ")";
}

std::vector<const PortHolder*> HoldersOf(const Inputs& in, int nPort) {
    std::vector<const PortHolder*> v;
    for (const PortHolder& h : in.vPortHolders) {
        if (h.nPort == nPort)
            v.push_back(&h);
    }
    return v;
}

std::string HoldersText(const std::vector<const PortHolder*>& vHolders) {
    std::vector<std::string> vNames;
    for (const PortHolder* h : vHolders) {
        const std::string s = HolderText(*h);
        if (std::find(vNames.begin(), vNames.end(), s) == vNames.end())
            vNames.push_back(s);
    }
    return JoinWords(vNames, ", ");
}

// What to type to see a hidden holder, or to stop a visible one.
std::string HolderAdvice(const std::vector<const PortHolder*>& vHolders, int nPort) {
    const std::string strSee =
        "  sudo ss -ulpn 'sport = :" + std::to_string(nPort) + "'   (shows which program)";
    for (const PortHolder* h : vHolders) {
        if (h->nPid == 0)
            return "\nThis user may not see which program that is; to see it:\n" + strSee;
    }
    std::string strProgram = vHolders.empty() ? "" : SafeText(vHolders.front()->strProgram);
    if (strProgram.empty())
        return "\nTo see which program holds it:\n" + strSee;
    return "\nIf it is a service, stop it while searching, for example:\n  sudo systemctl stop " +
           strProgram;
}

// The interface to name in a route command: the first one searched.
std::string RouteInterface(const Inputs& in) {
    for (const InterfaceAddress* a : SearchedInterfaces(in)) {
        if (a->bUp && !a->bLoopback)
            return SafeText(a->strName);
    }
    return "IFACE";
}

void Add(std::vector<Finding>& v, Severity severity, std::string strCode, std::string strSummary,
         std::string strDetail) {
    v.push_back(Finding{severity, std::move(strCode), std::move(strSummary), std::move(strDetail)});
}

// ---- The findings. Each rule reads the inputs and adds at most one finding. ----

void CheckInterfaces(const Inputs& in, std::vector<Finding>& v) {
    for (const InterfaceAddress* a : SearchedInterfaces(in)) {
        if (a->bUp && !a->bLoopback)
            return;
    }
    const bool bAsked = !in.context.vInterfaces.empty();
    std::string strDetail = bAsked ? "None of the interfaces searched (" +
                                         SafeText(JoinWords(in.context.vInterfaces, ", ")) +
                                         ") is up with an IPv4 address."
                                   : "No interface but loopback is up with an IPv4 address.";
    strDetail += " The search runs over IPv4 on the local network, so it cannot reach any "
                 "device. Connect the cable or join the Wi-Fi, and check that the network gives "
                 "this computer an address:\n  ip address show";
    Add(v, Severity::Problem, "no-ipv4-interface",
        "No network connection: no interface with an IPv4 address", strDetail);
}

void CheckPort67Privilege(const Inputs& in, std::vector<Finding>& v) {
    const searchdevice_worker_status* b = FindWorker(in, SEARCHDEVICE_WORKER_BROADCAST);
    const bool bRefused = b != nullptr && b->state == SEARCHDEVICE_STATE_SETUP_FAILED &&
                          (b->setup_errno == EACCES || b->setup_errno == EPERM);
    if (in.bPort67Allowed && !bRefused)
        return;
    const std::string strPath = in.strProgramPath.empty() ? "PROGRAM" : in.strProgramPath;
    Add(v, Severity::Problem, "no-port-67-privilege",
        "Broadcast search unavailable: no permission for port 67",
        "The broadcast search sends from UDP port 67, which only a privileged program may "
        "use, and this one may not. Devices that answer only the broadcast probe are not found; "
        "the SSDP-style search still runs. Allow this program the port once with:\n"
        "  sudo setcap cap_net_bind_service=+ep " +
            ShellWord(strPath) + "\nor run it as root.");
}

void CheckPort67Holder(const Inputs& in, std::vector<Finding>& v) {
    const searchdevice_worker_status* b = FindWorker(in, SEARCHDEVICE_WORKER_BROADCAST);
    const auto vHolders = HoldersOf(in, kBroadcastPort);
    const bool bInUse =
        b != nullptr && b->setup_errno == EADDRINUSE && b->state != SEARCHDEVICE_STATE_RUNNING;
    const bool bWorkerDown = b == nullptr || b->state != SEARCHDEVICE_STATE_RUNNING;
    if (!bInUse && (vHolders.empty() || !bWorkerDown))
        return;
    const std::string strWho = vHolders.empty() ? "another program" : HoldersText(vHolders);
    Add(v, Severity::Problem, "port-67-in-use",
        "Broadcast search unavailable: port 67 is held by " + strWho,
        "UDP port 67 is held by " + strWho +
            ", so this program cannot receive the answers to the broadcast probe: devices that "
            "answer only that probe are not found; the SSDP-style search still runs. Port 67 is "
            "the DHCP server's port, so the holder is usually a DHCP server (dnsmasq, dhcpd, the "
            "network of virtual machines or containers). Stop it while searching, or search "
            "from another computer." +
            HolderAdvice(vHolders, kBroadcastPort));
}

void CheckPort1900Holder(const Inputs& in, std::vector<Finding>& v) {
    const searchdevice_worker_status* m = FindWorker(in, SEARCHDEVICE_WORKER_MULTICAST);
    const auto vHolders = HoldersOf(in, kMulticastPort);
    const bool bOn1900 =
        m != nullptr && m->state == SEARCHDEVICE_STATE_RUNNING && m->port == kMulticastPort;
    const bool bMoved =
        m != nullptr && m->state == SEARCHDEVICE_STATE_RUNNING && m->port != kMulticastPort;
    const bool bInUse = m != nullptr && m->setup_errno == EADDRINUSE && !bOn1900;
    if (!bInUse && !bMoved && (vHolders.empty() || bOn1900))
        return;
    const std::string strWho = vHolders.empty() ? "another program" : HoldersText(vHolders);
    std::string strDetail = "UDP port 1900 is held by " + strWho + ", so this program cannot ";
    strDetail += bMoved ? "listen on it (its multicast search moved to port " +
                              std::to_string(m->port) + ")."
                        : "listen on it.";
    strDetail += " Answers to the search still arrive through the other workers; only the "
                 "announcements that devices send to port 1900 when they start or leave "
                 "(ssdp:alive, ssdp:byebye) are lost, so a device that comes or goes shows only "
                 "at the next probe. To receive them, stop the other program while searching." +
                 HolderAdvice(vHolders, kMulticastPort);
    Add(v, Severity::Warning, "port-1900-in-use",
        "Announcements missed: port 1900 is held by " + strWho, strDetail);
}

void CheckSends(const Inputs& in, std::vector<Finding>& v) {
    std::vector<std::string> vRefused;
    std::vector<std::string> vOther;
    for (const auto& w : in.vWorkers) {
        // A worker without a socket cannot send; its set-up failure is the finding.
        if (w.send_failures == 0 || w.state == SEARCHDEVICE_STATE_SETUP_FAILED)
            continue;
        const std::string strWhat = WorkerName(w) + " (port " + std::to_string(w.port) + ")";
        if (w.send_errno == EPERM)
            vRefused.push_back(strWhat);
        else
            vOther.push_back(strWhat + ": " + ErrorText(w.send_errno, w.send_error));
    }
    if (!vRefused.empty()) {
        Add(v, Severity::Problem, "send-refused",
            "Search blocked: the firewall refuses outgoing UDP",
            "The probes of " + JoinList(vRefused) +
                " failed with \"Operation not permitted\": a firewall on this computer drops "
                "outgoing UDP, so no probe leaves and no device is asked. Allow outgoing UDP to "
                "port 68 (the broadcast probe) and to "
                "239.143.255.250 port 1900 (the SSDP-style search), and the answers back, for "
                "example:\n"
                "  sudo nft insert rule inet filter output udp dport { 68, 1900 } accept\n"
                "  sudo ufw allow out 68,1900/udp");
    }
    if (!vOther.empty()) {
        Add(v, Severity::Warning, "send-failed", "Some probes were not sent",
            "Sending failed on " + JoinWords(vOther, "; ") +
                ". Devices reached only that way are missed.");
    }
}

void CheckMulticastRoute(const Inputs& in, std::vector<Finding>& v) {
    if (in.bMulticastRoute)
        return;
    bool bSsdpUnreachable = false;
    bool bSsdpSent = false;
    for (const auto& w : in.vWorkers) {
        if (w.kind == SEARCHDEVICE_WORKER_BROADCAST)
            continue;
        if (w.send_failures > 0 && w.send_errno == ENETUNREACH)
            bSsdpUnreachable = true;
        if (w.sends > w.send_failures)
            bSsdpSent = true;
    }
    const Severity severity =
        bSsdpUnreachable && !bSsdpSent ? Severity::Problem : Severity::Warning;
    Add(v, severity, "no-multicast-route",
        "SSDP-style search may not leave: no route for multicast",
        "This computer has no route for the search's group 239.143.255.250 (" +
            SafeText(in.strMulticastError.empty() ? "Network is unreachable"
                                                  : in.strMulticastError) +
            "): there is neither a default route nor one for multicast, so the system may not "
            "send the SSDP-style search. A network connection normally brings a default route; "
            "else add a multicast route on the interface of the local network:\n"
            "  sudo ip route add 224.0.0.0/4 dev " +
            RouteInterface(in));
}

void CheckWorkers(const Inputs& in, std::vector<Finding>& v) {
    std::vector<std::string> vFailed;
    for (const auto& w : in.vWorkers) {
        const bool bCoveredElsewhere =
            (w.kind == SEARCHDEVICE_WORKER_BROADCAST &&
             (w.setup_errno == EACCES || w.setup_errno == EPERM || w.setup_errno == EADDRINUSE)) ||
            (w.kind == SEARCHDEVICE_WORKER_MULTICAST && w.setup_errno == EADDRINUSE);
        if (w.state == SEARCHDEVICE_STATE_SETUP_FAILED && !bCoveredElsewhere)
            vFailed.push_back(WorkerName(w) + " could not start (" +
                              ErrorText(w.setup_errno, w.setup_error) + ")");
        else if (w.state == SEARCHDEVICE_STATE_RECEIVE_ENDED)
            vFailed.push_back(WorkerName(w) + " stopped receiving");
    }
    if (vFailed.empty())
        return;
    Add(v, Severity::Warning, "worker-failed", "Part of the search is not running",
        "Of the search's workers, " + JoinWords(vFailed, "; ") +
            ". The others go on; a later search sets up the missing ones again.");
}

// Addresses the search has no worker for: the devices on those subnets answer no one.
void CheckUnsearched(const Inputs& in, std::vector<Finding>& v) {
    if (in.vUnsearched.empty())
        return;
    // The summary (the window's status line) names the first few, the detail all of them.
    constexpr std::size_t kNamed = 3;
    // The detail: the addresses of each reason, reasons in the order they first come.
    std::vector<std::pair<std::string, std::vector<std::string>>> vByReason;
    std::vector<std::string> vNamed;
    bool bDescriptors = false;
    for (const searchdevice_unsearched& u : in.vUnsearched) {
        const std::string strName = SafeText(FieldText(u.interface_name));
        const std::string strIP = SafeText(FieldText(u.local_ip));
        const std::string strReason = SafeText(FieldText(u.reason));
        auto reason = std::find_if(vByReason.begin(), vByReason.end(),
                                   [&](const auto& r) { return r.first == strReason; });
        if (reason == vByReason.end())
            reason = vByReason.insert(vByReason.end(), {strReason, {}});
        reason->second.push_back((strName.empty() ? std::string() : strName + " ") + "(" +
                                 strIP + ")");
        if (vNamed.size() < kNamed)
            vNamed.push_back(strName.empty() ? strIP : strName);
        bDescriptors = bDescriptors || u.reason_errno == EMFILE;
    }
    std::vector<std::string> vWhat;
    for (const auto& [strReason, vAddresses] : vByReason)
        vWhat.push_back(JoinWords(vAddresses, ", ") + ": " + strReason);
    std::string strNamed = JoinWords(vNamed, ", ");
    if (in.vUnsearched.size() > kNamed)
        strNamed += " and " + std::to_string(in.vUnsearched.size() - kNamed) + " more";
    Add(v, Severity::Problem, "interfaces-not-searched",
        Plural(in.vUnsearched.size(), "local address was", "local addresses were") +
            " not searched (" + SafeText(FieldText(in.vUnsearched.front().reason)) +
            "): " + strNamed,
        "No search ran from " + JoinWords(vWhat, "; ") + ". Devices that answer only there are "
            "missed." + (bDescriptors ? " The process may open too few files for one socket "
                                        "per address: raise the limit (ulimit -n 1024) and "
                                        "search again."
                                      : std::string()));
}

// Records refused as forged or misdirected: byes from another address, senders beyond the
// local subnets. Worth a note: a device that went missing may have been hidden this way.
void CheckRefusedSenders(const Inputs& in, std::vector<Finding>& v) {
    if (in.registry.nRefusedBye > 0)
        Add(v, Severity::Info, "byes-refused",
            Plural(in.registry.nRefusedBye, "bye was", "byes were") + " refused",
            "A bye removes a device only when it comes from the address the device was listed "
            "from; these came from another address and removed nothing. Another machine on "
            "the network sends byes for devices it is not.");
    if (in.nRefusedSenders > 0)
        Add(v, Severity::Info, "senders-off-subnet",
            Plural(in.nRefusedSenders, "datagram was", "datagrams were") +
                " refused from senders on no local subnet",
            "Answers and announcements are heard from the local subnets and from the --target "
            "addresses only. A device behind a router is found with --target ADDRESS.");
}

void CheckOverflow(const Inputs& in, std::vector<Finding>& v) {
    std::uint64_t nLost = 0;
    for (const auto& w : in.vWorkers)
        nLost += w.dropped_overflow;
    if (nLost == 0)
        return;
    Add(v, Severity::Info, "receive-overflow",
        Plural(nLost, "answer was", "answers were") + " lost: the receive buffer was full",
        "More answers arrived at once than the receive buffer holds, and the system dropped "
        "some. A later probe usually brings them; with very many devices a larger buffer helps:\n"
        "  sudo sysctl -w net.core.rmem_max=4194304");
}

void CheckRegistryLimits(const Inputs& in, std::vector<Finding>& v) {
    const RegistryStats& r = in.registry;
    if (r.nRefusedFull > 0) {
        Add(v, Severity::Warning, "list-full",
            "The device list is full: " +
                Plural(r.nRefusedFull, "new device was", "new devices were") + " refused",
            "The list holds at most " + std::to_string(r.nCapacity) +
                " devices and is full (listed entries stay; newcomers give way), so devices first "
                "seen later were not listed. So many "
                "devices on one network usually means that something announces made-up ones.");
    }
    if (r.nRefusedSenderLimit > 0) {
        std::vector<std::string> vSenders;
        for (const auto& [strSender, nCount] : r.vLimitedSenders)
            vSenders.push_back(SafeText(strSender) + " (" + std::to_string(nCount) + " refused)");
        const std::string strWho = vSenders.empty() ? "A sender" : JoinWords(vSenders, ", ");
        std::string strLimit = "its limit";
        if (r.nSenderLimit > 0)
            strLimit = "the " + std::to_string(r.nSenderLimit) + " one sender may hold";
        Add(v, Severity::Warning, "sender-limit",
            (vSenders.empty() ? std::string("One sender")
                              : "Sender " + SafeText(r.vLimitedSenders.front().first)) +
                " claims too many devices: " + Plural(r.nRefusedSenderLimit, "was", "were") +
                " refused",
            strWho + " announced far more devices than one machine serves, so the ones beyond " +
                strLimit +
                " were not listed; the devices of other senders are kept. It is a misbehaving "
                "program or a flood of made-up announcements; find the machine at that address.");
    }
}

void CheckVendors(const Inputs& in, std::vector<Finding>& v) {
    std::vector<std::string> vVendors;
    std::vector<std::string> vDevices;
    for (const OtherVendorDevice& d : in.vOtherVendors) {
        const std::string strVendor = d.strVendor.empty() ? "(none)" : SafeText(d.strVendor);
        if (std::find(vVendors.begin(), vVendors.end(), strVendor) == vVendors.end())
            vVendors.push_back(strVendor);
        std::string strDevice = d.strHost.empty() ? SafeText(d.strId) : SafeText(d.strHost);
        if (!d.strIp.empty())
            strDevice += " at " + SafeText(d.strIp);
        strDevice += " (vendor " + strVendor + ")";
        vDevices.push_back(strDevice);
    }
    if (vVendors.empty()) {
        for (const auto& [strName, nCount] : in.registry.vRejectedVendors) {
            const std::string strVendor = strName.empty() ? "(none)" : SafeText(strName);
            vVendors.push_back(strVendor);
            vDevices.push_back(Plural(nCount, "answer", "answers") + " of vendor " + strVendor);
        }
    }
    if (vVendors.empty() && in.registry.nRejectedVendor == 0)
        return;

    std::string strSummary;
    if (!in.vOtherVendors.empty())
        strSummary = Plural(in.vOtherVendors.size(), "device", "devices") +
                     " answered but of a vendor not supported: " + JoinWords(vVendors, ", ");
    else if (!vVendors.empty())
        strSummary = "Answers came from vendors not supported: " + JoinWords(vVendors, ", ");
    else
        strSummary = "Answers came from vendors not supported";
    std::vector<std::string> vAccepted(std::begin(SearchProtocol::kVendorWhitelist),
                                       std::end(SearchProtocol::kVendorWhitelist));
    std::string strDetail =
        "NAS Scout lists only devices of the vendors " + JoinWords(vAccepted, ", ") + ".";
    if (!vDevices.empty())
        strDetail += " These answered but are not listed: " + JoinWords(vDevices, "; ") + ".";
    strDetail += " If one of them is the device you look for, it is not of a supported make; "
                 "nasscout-cli --raw shows every answer as it arrives.";
    const Severity severity = in.vListed.empty() ? Severity::Warning : Severity::Info;
    Add(v, severity, "vendor-not-accepted", strSummary, strDetail);
}

void CheckNothingAnswered(const Inputs& in, std::vector<Finding>& v) {
    if (!in.vListed.empty() || !in.vOtherVendors.empty() || in.registry.nAccepted > 0 ||
        in.registry.nRejectedVendor > 0 || in.nTallyRecords > 0)
        return;
    for (const auto& w : in.vWorkers) {
        if (w.handed_on > 0)
            return;
    }
    std::string strDetail = "Nothing answered the broadcast probe or the SSDP-style search";
    if (in.context.nSearchSeconds > 0)
        strDetail += " during the " + std::to_string(in.context.nSearchSeconds) + " s search";
    strDetail += ", and no device announced itself";
    if (in.context.nTargetAddresses > 0)
        strDetail += "; the " +
                     Plural(in.context.nTargetAddresses, "target address", "target addresses") +
                     " did not answer either";
    strDetail +=
        ". Check, in this order: the cable or the Wi-Fi connection (the interfaces above show "
        "what this computer is connected to); whether the network keeps its clients apart (guest "
        "Wi-Fi and some mesh systems do: try a cable, or switch off \"client isolation\" or \"AP "
        "isolation\" in the router); whether the device is on another subnet or behind a "
        "router, which broadcasts and multicasts do not cross: then search it by address, "
        "with\n"
        "  nasscout-cli --target ADDRESS   or   nasscout-cli --target 192.168.2.0/24\n"
        "(in the window: Add address...); and whether the device is switched on and has "
        "finished starting.";
    Add(v, Severity::Warning, "nothing-answered", "No storage device answered", strDetail);
}

void CheckWorkerStatus(const Inputs& in, std::vector<Finding>& v) {
    if (in.bWorkerStatus)
        return;
    Add(v, Severity::Info, "no-worker-status", "The library reported no worker status",
        "The discovery library gave no account of its workers, so what they could bind and "
        "send is not known; the findings rest on the system's own state.");
}

// ---- Text layout ----

// Wraps one paragraph to the width, every line indented; lines of the text that start with
// two blanks (commands) are kept whole.
std::string Wrap(const std::string& strText, const std::string& strIndent) {
    std::string out;
    std::istringstream lines(strText);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        if (strLine.rfind("  ", 0) == 0) {
            out += strIndent + strLine + "\n";
            continue;
        }
        std::istringstream words(strLine);
        std::string strWord, strCurrent;
        while (words >> strWord) {
            if (!strCurrent.empty() &&
                strIndent.size() + strCurrent.size() + 1 + strWord.size() > kTextWidth) {
                out += strIndent + strCurrent + "\n";
                strCurrent.clear();
            }
            strCurrent += (strCurrent.empty() ? "" : " ") + strWord;
        }
        if (!strCurrent.empty())
            out += strIndent + strCurrent + "\n";
    }
    return out;
}

std::string Pad(const std::string& strText, std::size_t nWidth) {
    return strText.size() >= nWidth ? strText + " "
                                    : strText + std::string(nWidth - strText.size(), ' ');
}

std::string ProtocolLine(const char* strName, const ProtocolStatus& p) {
    const std::string strIndent = "  " + std::string(12, ' ');
    std::string s = "  " + Pad(strName, 12);
    if (!p.bKnown)
        return s + "not reported by the library\n";
    s += "listening: ";
    s += p.bListening ? "yes" : "no";
    if (!p.strListenError.empty() && !p.bListening)
        s += " (" + p.strListenError + ")";
    s += "\n" + strIndent + "sending: ";
    s += p.bSending ? "yes" : "no";
    s += " (" + std::to_string(p.nSends) + " sent, " + std::to_string(p.nSendFailures) + " failed";
    if (!p.strSendError.empty())
        s += ": " + p.strSendError;
    s += ")\n";
    return s;
}

nlohmann::ordered_json ProtocolJson(const ProtocolStatus& p) {
    using json = nlohmann::ordered_json;
    if (!p.bKnown)
        return nullptr;
    return {{"workers", p.nWorkers},
            {"listening", p.bListening},
            {"listen_error", p.strListenError.empty() ? json(nullptr) : json(p.strListenError)},
            {"sending", p.bSending},
            {"send_error", p.strSendError.empty() ? json(nullptr) : json(p.strSendError)},
            {"sends", p.nSends},
            {"send_failures", p.nSendFailures},
            {"received", p.nReceived},
            {"handed_on", p.nHandedOn},
            {"dropped",
             {{"not_device", p.nNotDevice},
              {"malformed", p.nMalformed},
              {"duplicate", p.nDuplicate},
              {"overflow", p.nOverflow}}}};
}

std::string SearchedText(const Inputs& in) {
    if (!in.context.vInterfaces.empty())
        return "only " + SafeText(JoinWords(in.context.vInterfaces, ", "));
    return in.context.bMultiInterface ? "every interface"
                                      : "every interface (no per-interface workers)";
}

} // namespace

const char* SeverityName(Severity severity) {
    switch (severity) {
    case Severity::Info:
        return "info";
    case Severity::Warning:
        return "warning";
    case Severity::Problem:
        return "problem";
    }
    return "info";
}

// ---- RecordTally ----

void RecordTally::Observe(const deviceinfo& record, const searchdevice_origin* pOrigin) {
    const bool bDevice =
        record.type == SearchProtocol::kTypeAnswer || record.type == SearchProtocol::kTypeAlive;
    const std::string strVendor = FieldText(record.factory);
    const bool bOther = bDevice && !IsVendorAccepted(strVendor);
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_nRecords;
    if (!bOther)
        return;
    ++m_nOtherVendorRecords;
    const std::string strId = FieldText(record.id);
    const std::string strIp = FieldText(record.ip);
    for (OtherVendorDevice& d : m_vOther) {
        if (d.strId == strId && d.strIp == strIp) {
            ++d.nRecords;
            return;
        }
    }
    if (m_vOther.size() >= kMaxDevices)
        return;
    OtherVendorDevice d;
    d.strId = strId;
    d.strIp = strIp;
    d.strHost = FieldText(record.host);
    d.strVendor = strVendor;
    if (pOrigin != nullptr)
        d.strSender = FieldText(pOrigin->sender);
    d.nRecords = 1;
    m_vOther.push_back(std::move(d));
}

std::uint64_t RecordTally::Records() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nRecords;
}

std::uint64_t RecordTally::OtherVendorRecords() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nOtherVendorRecords;
}

std::vector<OtherVendorDevice> RecordTally::OtherVendors() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_vOther;
}

// ---- Report ----

bool Report::HasProblem() const {
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding& f) { return f.severity == Severity::Problem; });
}

const Finding* Report::Find(const std::string& strCode) const {
    for (const Finding& f : findings) {
        if (f.code == strCode)
            return &f;
    }
    return nullptr;
}

// ---- Reading the system ----

std::vector<InterfaceAddress> ReadInterfaces() {
    std::vector<InterfaceAddress> v;
    std::vector<LocalIpv4::Address> vLocal;
    if (!LocalIpv4::Read(vLocal))
        return v;
    for (const LocalIpv4::Address& local : vLocal) {
        InterfaceAddress a;
        a.strName = local.label;
        a.strAddress = local.Text();
        a.nPrefix = __builtin_popcount(local.netmask);
        a.bUp = (local.flags & IFF_UP) != 0;
        a.bRunning = (local.flags & IFF_RUNNING) != 0;
        a.bMulticast = (local.flags & IFF_MULTICAST) != 0;
        a.bLoopback = (local.flags & IFF_LOOPBACK) != 0;
        v.push_back(std::move(a));
    }
    return v;
}

std::vector<std::string> ReadInterfaceNames() {
    std::vector<std::string> v;
    struct if_nameindex* pList = if_nameindex();
    if (pList == nullptr)
        return v;
    for (const struct if_nameindex* p = pList; p->if_index != 0 && p->if_name != nullptr; ++p)
        v.emplace_back(p->if_name);
    if_freenameindex(pList);
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<PortHolder> ReadPortHolders(const std::string& strProcRoot,
                                        const std::vector<int>& vPorts, int nSelfPid) {
    std::vector<UdpSocketLine> vSockets;
    for (bool bV6 : {false, true}) {
        for (const UdpSocketLine& s :
             ReadUdpTable(strProcRoot + (bV6 ? "/net/udp6" : "/net/udp"), bV6)) {
            if (s.nInode != 0 && std::find(vPorts.begin(), vPorts.end(), s.nPort) != vPorts.end())
                vSockets.push_back(s);
        }
    }
    if (vSockets.empty())
        return {};

    // Which process has each socket open: the links "socket:[INODE]" in /proc/PID/fd.
    std::vector<int> vOwner(vSockets.size(), 0);
    std::vector<bool> vOwn(vSockets.size(), false);
    if (DIR* pProc = opendir(strProcRoot.c_str())) {
        while (const dirent* pEntry = readdir(pProc)) {
            if (!AllDigits(pEntry->d_name))
                continue;
            const int nPid = std::atoi(pEntry->d_name);
            const std::string strFdDir = strProcRoot + "/" + pEntry->d_name + "/fd";
            DIR* pFds = opendir(strFdDir.c_str());
            if (pFds == nullptr)
                continue;
            while (const dirent* pFd = readdir(pFds)) {
                std::string strTarget;
                if (!AllDigits(pFd->d_name) || !ReadLink(strFdDir + "/" + pFd->d_name, strTarget))
                    continue;
                if (strTarget.rfind("socket:[", 0) != 0)
                    continue;
                const unsigned long nInode = std::strtoul(strTarget.c_str() + 8, nullptr, 10);
                for (std::size_t i = 0; i < vSockets.size(); ++i) {
                    if (vSockets[i].nInode != nInode)
                        continue;
                    if (nPid == nSelfPid)
                        vOwn[i] = true;
                    else if (vOwner[i] == 0)
                        vOwner[i] = nPid;
                }
            }
            closedir(pFds);
        }
        closedir(pProc);
    }

    std::vector<PortHolder> vHolders;
    for (std::size_t i = 0; i < vSockets.size(); ++i) {
        if (vOwn[i])
            continue;
        PortHolder h;
        h.nPort = vSockets[i].nPort;
        h.strLocalAddress = vSockets[i].strLocalAddress;
        h.nUid = vSockets[i].nUid;
        h.nPid = vOwner[i];
        if (h.nPid != 0) {
            std::string strComm;
            if (ReadWholeFile(strProcRoot + "/" + std::to_string(h.nPid) + "/comm", strComm)) {
                while (!strComm.empty() && (strComm.back() == '\n' || strComm.back() == '\r'))
                    strComm.pop_back();
                h.strProgram = strComm;
            }
            if (h.strProgram.empty())
                h.strProgram = "process";
        }
        vHolders.push_back(std::move(h));
    }
    return vHolders;
}

bool ReadPort67Allowed(const std::string& strProcRoot, unsigned nEuid, std::string& strHow) {
    std::string strStart;
    if (ReadWholeFile(strProcRoot + "/sys/net/ipv4/ip_unprivileged_port_start", strStart)) {
        try {
            const unsigned long nStart = std::stoul(strStart);
            if (nStart <= static_cast<unsigned long>(kBroadcastPort)) {
                strHow = "ports from " + std::to_string(nStart) + " are unprivileged here";
                return true;
            }
        } catch (const std::exception&) {
            // An unreadable value: decide by the capability alone.
        }
    }
    std::string strStatus;
    if (ReadWholeFile(strProcRoot + "/self/status", strStatus)) {
        const std::size_t nAt = strStatus.find("\nCapEff:");
        if (nAt != std::string::npos) {
            unsigned long long nCaps = 0;
            try {
                nCaps = std::stoull(strStatus.substr(nAt + 8), nullptr, 16);
            } catch (const std::exception&) {
                nCaps = 0;
            }
            if ((nCaps >> kCapNetBindService) & 1U) {
                strHow = nEuid == 0 ? "root" : "cap_net_bind_service";
                return true;
            }
            strHow = "";
            return false;
        }
    }
    // No capability sets to read: root is the only right left to go by.
    strHow = nEuid == 0 ? "root" : "";
    return nEuid == 0;
}

std::string ReadProgramPath(const std::string& strProcRoot) {
    std::string strPath;
    if (!ReadLink(strProcRoot + "/self/exe", strPath))
        return "";
    const std::string strDeleted = " (deleted)";
    if (strPath.size() > strDeleted.size() &&
        strPath.compare(strPath.size() - strDeleted.size(), strDeleted.size(), strDeleted) == 0)
        strPath.resize(strPath.size() - strDeleted.size());
    return strPath;
}

bool ReadMulticastRoute(std::string& strSource, std::string& strError) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        strError = std::strerror(errno);
        return false;
    }
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(SearchProtocol::kMulticastPort);
    inet_pton(AF_INET, SearchProtocol::kMulticastGroup, &group.sin_addr);
    // A connected UDP socket has its route chosen; nothing is sent.
    bool bOk = connect(fd, reinterpret_cast<const sockaddr*>(&group), sizeof group) == 0;
    if (!bOk) {
        strError = std::strerror(errno);
    } else {
        sockaddr_in local{};
        socklen_t nLen = sizeof local;
        char text[INET_ADDRSTRLEN] = {};
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &nLen) == 0 &&
            inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr)
            strSource = text;
    }
    close(fd);
    return bOk;
}

// ---- Data to words ----

Inputs Gather(const SearchContext& context) {
    Inputs in;
    in.context = context;
    in.context.pTally = nullptr;

    const int nWorkers = search_dll_worker_status(nullptr, 0);
    if (nWorkers > 0) {
        in.vWorkers.resize(static_cast<std::size_t>(nWorkers));
        const int nNow = search_dll_worker_status(in.vWorkers.data(), nWorkers);
        in.vWorkers.resize(static_cast<std::size_t>(std::clamp(nNow, 0, nWorkers)));
    }
    in.bWorkerStatus = !in.vWorkers.empty();
    const int nUnsearched = search_dll_unsearched(nullptr, 0);
    if (nUnsearched > 0) {
        in.vUnsearched.resize(static_cast<std::size_t>(nUnsearched));
        const int nNow = search_dll_unsearched(in.vUnsearched.data(), nUnsearched);
        in.vUnsearched.resize(static_cast<std::size_t>(std::clamp(nNow, 0, nUnsearched)));
    }
    in.nRefusedSenders = search_dll_refused_senders();

    CDeviceSearchInterface* pRegistry = CDeviceSearchInterface::GetInstance();
    in.registry = pRegistry->GetStats();
    pRegistry->GetDeviceEntries(in.vListed);

    if (context.pTally != nullptr) {
        in.bTally = true;
        in.nTallyRecords = context.pTally->Records();
        in.nTallyOtherVendorRecords = context.pTally->OtherVendorRecords();
        in.vOtherVendors = context.pTally->OtherVendors();
    }

    in.vInterfaces = ReadInterfaces();
    in.vInterfaceNames = ReadInterfaceNames();
    in.bMulticastRoute = ReadMulticastRoute(in.strMulticastSource, in.strMulticastError);
    in.vPortHolders = ReadPortHolders("/proc", {kBroadcastPort, kMulticastPort}, getpid());
    in.bPort67Allowed = ReadPort67Allowed("/proc", geteuid(), in.strPort67How);
    in.strProgramPath = ReadProgramPath("/proc");
    return in;
}

Report Analyse(Inputs inputs) {
    Report report;
    report.inputs = std::move(inputs);
    const Inputs& in = report.inputs;
    for (const auto& w : in.vWorkers)
        AddWorker(w.kind == SEARCHDEVICE_WORKER_BROADCAST ? report.broadcast : report.ssdp, w);

    std::vector<Finding>& v = report.findings;
    CheckInterfaces(in, v);
    CheckPort67Privilege(in, v);
    CheckPort67Holder(in, v);
    CheckPort1900Holder(in, v);
    CheckSends(in, v);
    CheckMulticastRoute(in, v);
    CheckWorkers(in, v);
    CheckUnsearched(in, v);
    CheckRefusedSenders(in, v);
    CheckOverflow(in, v);
    CheckRegistryLimits(in, v);
    CheckVendors(in, v);
    CheckNothingAnswered(in, v);
    CheckWorkerStatus(in, v);
    std::stable_sort(v.begin(), v.end(), [](const Finding& a, const Finding& b) {
        return static_cast<int>(a.severity) > static_cast<int>(b.severity);
    });
    return report;
}

Report Collect(const SearchContext& context) {
    return Analyse(Gather(context));
}

Report Collect() {
    return Collect(SearchContext{});
}

// ---- Formats ----

std::string FormatText(const Report& report) {
    const Inputs& in = report.inputs;
    std::ostringstream out;
    out << "NAS Scout diagnostics";
    if (in.context.nSearchSeconds > 0)
        out << ", after a search of " << in.context.nSearchSeconds << " s";
    out << "\n\nInterfaces (searched: " << SearchedText(in) << ")\n";
    const auto vSearched = SearchedInterfaces(in);
    std::size_t nNameWidth = 4;
    for (const InterfaceAddress& a : in.vInterfaces)
        nNameWidth = std::max(nNameWidth, SafeText(a.strName).size());
    for (const InterfaceAddress& a : in.vInterfaces) {
        std::vector<std::string> vFlags;
        vFlags.emplace_back(a.bUp ? "up" : "down");
        if (a.bUp && !a.bRunning)
            vFlags.emplace_back("no carrier");
        if (a.bLoopback)
            vFlags.emplace_back("loopback");
        else if (a.bMulticast)
            vFlags.emplace_back("multicast");
        if (std::find(vSearched.begin(), vSearched.end(), &a) == vSearched.end())
            vFlags.emplace_back("not searched");
        out << "  " << Pad(SafeText(a.strName), nNameWidth + 1)
            << Pad(a.strAddress + "/" + std::to_string(a.nPrefix), 19) << JoinWords(vFlags, ", ")
            << "\n";
    }
    if (in.vInterfaces.empty())
        out << "  none with an IPv4 address\n";
    out << "  multicast route: ";
    if (in.bMulticastRoute)
        out << "yes, from " << in.strMulticastSource << "\n";
    else
        out << "none (" << SafeText(in.strMulticastError) << ")\n";
    out << "  targets: ";
    if (in.context.nTargetAddresses == 0)
        out << "none\n";
    else
        out << Plural(in.context.nTargetAddresses, "address", "addresses") << " ("
            << SafeText(JoinWords(in.context.vTargets, ", ")) << ")\n";
    out << "  port 67: "
        << (in.bPort67Allowed ? "may be used (" + in.strPort67How + ")"
                              : std::string("may not be used by this user"))
        << "\n";
    for (const PortHolder& h : in.vPortHolders)
        out << "  port " << h.nPort << " is held by " << HolderText(h) << " on "
            << h.strLocalAddress << "\n";

    out << "\nProtocols\n"
        << ProtocolLine("broadcast", report.broadcast) << ProtocolLine("SSDP-style", report.ssdp);

    if (!in.vWorkers.empty()) {
        // One row per worker; the errors behind the numbers are in the protocol lines above
        // and the findings below.
        out << "\n  " << Pad("Worker", 20) << " port  " << Pad("state", 14)
            << "sent failed received handed\n";
        const auto Right = [](std::uint64_t n, std::size_t nWidth) {
            const std::string s = std::to_string(n);
            return s.size() >= nWidth ? " " + s : std::string(nWidth - s.size(), ' ') + s;
        };
        for (const auto& w : in.vWorkers)
            out << "  " << Pad(WorkerName(w), 20) << Right(static_cast<std::uint64_t>(w.port), 5)
                << "  " << Pad(WorkerStateName(w.state), 14) << Right(w.sends, 4)
                << Right(w.send_failures, 7) << Right(w.received, 9) << Right(w.handed_on, 7)
                << "\n";
    }

    const ProtocolStatus& b = report.broadcast;
    const ProtocolStatus& s = report.ssdp;
    out << "\nAnswers\n";
    if (b.bKnown || s.bKnown)
        out << "  received " << b.nReceived + s.nReceived << ", handed on "
            << b.nHandedOn + s.nHandedOn << "\n  dropped: not a device "
            << b.nNotDevice + s.nNotDevice << ", malformed " << b.nMalformed + s.nMalformed
            << ", repeated " << b.nDuplicate + s.nDuplicate << ", buffer full "
            << b.nOverflow + s.nOverflow << "\n";
    if (in.bTally)
        out << "  records handed on " << in.nTallyRecords << ", of other vendors "
            << in.nTallyOtherVendorRecords << "\n";
    const RegistryStats& r = in.registry;
    out << "\nRegistry\n  listed " << in.vListed.size();
    if (r.nCapacity > 0)
        out << " (at most " << r.nCapacity << ")";
    out << "; accepted " << r.nAccepted << ", other vendors " << r.nRejectedVendor;
    if (!r.vRejectedVendors.empty()) {
        std::vector<std::string> vNames;
        for (const auto& [strName, nCount] : r.vRejectedVendors)
            vNames.push_back(SafeText(strName) + " " + std::to_string(nCount));
        out << " (" << JoinWords(vNames, ", ") << ")";
    }
    out << "\n  refused: " << r.nRefusedFull << " with the list full, " << r.nRefusedSenderLimit
        << " over the limit"
        << (r.nSenderLimit > 0 ? " of " + std::to_string(r.nSenderLimit) + " per sender"
                               : std::string(" per sender"));
    if (!r.vLimitedSenders.empty()) {
        std::vector<std::string> vSenders;
        for (const auto& [strSender, nCount] : r.vLimitedSenders)
            vSenders.push_back(SafeText(strSender) + " " + std::to_string(nCount));
        out << "\n  over the limit: " << JoinWords(vSenders, ", ");
    }
    out << "\n  removed: " << r.nRemovedBye << " by bye, " << r.nRemovedAged << " by ageing";
    out << "\n  byes refused: " << r.nRefusedBye << "; announced replaced by answers: "
        << r.nReplacedAnnounced << "\n  refused from off-subnet senders: " << in.nRefusedSenders
        << "\n";

    if (!in.vListed.empty()) {
        out << "\nDevices listed\n";
        for (const DeviceEntry& e : in.vListed) {
            std::string strLine = "  " + Pad(SafeText(FieldText(e.record.host)), 16) +
                                  Pad(SafeText(FieldText(e.record.ip)), 16) +
                                  Pad(SafeText(FieldText(e.record.factory)), 9);
            if (!e.origin.strSender.empty())
                strLine += "from " + SafeText(e.origin.strSender);
            while (!strLine.empty() && strLine.back() == ' ')
                strLine.pop_back();
            out << strLine << "\n";
        }
    }
    if (!in.vOtherVendors.empty()) {
        out << "\nDevices of other vendors (not listed)\n";
        for (const OtherVendorDevice& d : in.vOtherVendors)
            out << "  " << Pad(SafeText(d.strHost), 16) << Pad(SafeText(d.strIp), 16)
                << SafeText(d.strVendor) << "\n";
    }

    out << "\nFindings\n";
    if (report.findings.empty())
        out << "  none: the search worked as it should.\n";
    for (const Finding& f : report.findings) {
        std::string strTag = SeverityName(f.severity);
        for (char& c : strTag)
            c = static_cast<char>(c - 32 * (c >= 'a' && c <= 'z'));
        // The summary wrapped like the detail, the tag standing in the first line's indent.
        std::string strSummary = Wrap(f.summary, "           ");
        strSummary.replace(0, 11, "  " + Pad(strTag, 9));
        out << strSummary << Wrap(f.detail, "           ");
    }
    return out.str();
}

std::string FormatJson(const Report& report) {
    using json = nlohmann::ordered_json;
    const Inputs& in = report.inputs;
    const auto vSearched = SearchedInterfaces(in);

    json interfaces = json::array();
    for (const InterfaceAddress& a : in.vInterfaces)
        interfaces.push_back(
            {{"name", SafeText(a.strName)},
             {"address", a.strAddress},
             {"prefix", a.nPrefix},
             {"up", a.bUp},
             {"running", a.bRunning},
             {"multicast", a.bMulticast},
             {"loopback", a.bLoopback},
             {"searched", std::find(vSearched.begin(), vSearched.end(), &a) != vSearched.end()}});
    json names = json::array();
    for (const std::string& s : in.vInterfaceNames)
        names.push_back(SafeText(s));
    json asked = json::array();
    for (const std::string& s : in.context.vInterfaces)
        asked.push_back(SafeText(s));
    json targets = json::array();
    for (const std::string& s : in.context.vTargets)
        targets.push_back(SafeText(s));

    json holders = json::array();
    for (const PortHolder& h : in.vPortHolders)
        holders.push_back(
            {{"port", h.nPort},
             {"address", h.strLocalAddress},
             {"uid", h.nUid},
             {"pid", h.nPid == 0 ? json(nullptr) : json(h.nPid)},
             {"program", h.nPid == 0 ? json(nullptr) : json(SafeText(h.strProgram))}});

    json workers = json::array();
    for (const auto& w : in.vWorkers)
        workers.push_back(
            {{"kind", WorkerKindName(w.kind)},
             {"state", WorkerStateName(w.state)},
             {"port", w.port},
             {"requested_port", w.requested_port},
             {"local_ip", SafeText(FieldText(w.local_ip))},
             {"interface", SafeText(FieldText(w.interface_name))},
             {"setup_error",
              w.setup_errno == 0 ? json(nullptr) : json(ErrorText(w.setup_errno, w.setup_error))},
             {"groups_joined", w.groups_joined},
             {"receive_buffer", w.rcvbuf_bytes},
             {"sends", w.sends},
             {"send_failures", w.send_failures},
             {"send_error",
              w.send_failures == 0 ? json(nullptr) : json(ErrorText(w.send_errno, w.send_error))},
             {"received", w.received},
             {"receive_errors", w.receive_errors},
             {"handed_on", w.handed_on},
             {"dropped",
              {{"not_device", w.dropped_not_device},
               {"malformed", w.dropped_malformed},
               {"duplicate", w.dropped_duplicate},
               {"overflow", w.dropped_overflow}}}});

    const RegistryStats& r = in.registry;
    json rejected = json::array();
    for (const auto& [strName, nCount] : r.vRejectedVendors)
        rejected.push_back({{"vendor", SafeText(strName)}, {"count", nCount}});
    json limited = json::array();
    for (const auto& [strSender, nCount] : r.vLimitedSenders)
        limited.push_back({{"sender", SafeText(strSender)}, {"count", nCount}});
    json listed = json::array();
    for (const DeviceEntry& e : in.vListed)
        listed.push_back({{"id", SafeText(FieldText(e.record.id))},
                          {"ip", SafeText(FieldText(e.record.ip))},
                          {"host", SafeText(FieldText(e.record.host))},
                          {"vendor", SafeText(FieldText(e.record.factory))},
                          {"from", e.origin.strSender.empty() ? json(nullptr)
                                                              : json(SafeText(e.origin.strSender))},
                          {"interface", SafeText(e.origin.strInterface)},
                          {"port", e.origin.nPort}});
    json others = json::array();
    for (const OtherVendorDevice& d : in.vOtherVendors)
        others.push_back(
            {{"id", SafeText(d.strId)},
             {"ip", SafeText(d.strIp)},
             {"host", SafeText(d.strHost)},
             {"vendor", SafeText(d.strVendor)},
             {"from", d.strSender.empty() ? json(nullptr) : json(SafeText(d.strSender))},
             {"records", d.nRecords}});
    json findings = json::array();
    for (const Finding& f : report.findings)
        findings.push_back({{"severity", SeverityName(f.severity)},
                            {"code", f.code},
                            {"summary", f.summary},
                            {"detail", f.detail}});

    const json doc = {
        {"search_seconds", in.context.nSearchSeconds},
        {"program", SafeText(in.strProgramPath)},
        {"interfaces", interfaces},
        {"interface_names", names},
        {"searched_interfaces", asked},
        {"multi_interface", in.context.bMultiInterface},
        {"multicast_route",
         {{"ok", in.bMulticastRoute},
          {"source", in.bMulticastRoute ? json(in.strMulticastSource) : json(nullptr)},
          {"error", in.bMulticastRoute ? json(nullptr) : json(SafeText(in.strMulticastError))}}},
        {"targets", {{"given", targets}, {"addresses", in.context.nTargetAddresses}}},
        {"port_67_allowed", in.bPort67Allowed},
        {"port_67_right", in.bPort67Allowed ? json(in.strPort67How) : json(nullptr)},
        {"port_holders", holders},
        {"protocols",
         {{"broadcast", ProtocolJson(report.broadcast)}, {"ssdp", ProtocolJson(report.ssdp)}}},
        {"workers", in.bWorkerStatus ? workers : json(nullptr)},
        {"unsearched",
         [&in] {
             json list = json::array();
             for (const searchdevice_unsearched& u : in.vUnsearched)
                 list.push_back({{"local_ip", SafeText(FieldText(u.local_ip))},
                                 {"interface", SafeText(FieldText(u.interface_name))},
                                 {"errno", u.reason_errno},
                                 {"reason", SafeText(FieldText(u.reason))}});
             return list;
         }()},
        {"records", in.bTally ? json({{"handed_on", in.nTallyRecords},
                                      {"other_vendors", in.nTallyOtherVendorRecords}})
                              : json(nullptr)},
        {"registry",
         {{"listed", in.vListed.size()},
          {"accepted", r.nAccepted},
          {"rejected_vendor", r.nRejectedVendor},
          {"rejected_vendors", rejected},
          {"refused_full", r.nRefusedFull},
          {"refused_sender_limit", r.nRefusedSenderLimit},
          {"limited_senders", limited},
          {"removed_bye", r.nRemovedBye},
          {"refused_bye", r.nRefusedBye},
          {"replaced_announced", r.nReplacedAnnounced},
          {"refused_off_subnet", in.nRefusedSenders},
          {"removed_aged", r.nRemovedAged},
          {"size", r.nSize},
          {"capacity", r.nCapacity},
          {"sender_limit", r.nSenderLimit}}},
        {"devices", listed},
        {"other_vendor_devices", others},
        {"findings", findings},
    };
    // Texts are made ASCII above; the program path is the one that may hold other bytes.
    return doc.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace Diagnostics
