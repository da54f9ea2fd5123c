// Diagnostics.cpp - the findings computed from the data behind a search: pure functions of the
// gathered inputs, so tests give them inputs by hand.
#include "Diagnostics.h"
#include "DiagnosticsText.h"

#include "SearchProtocol.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace Diagnostics {

namespace {

using namespace detail;

// Both port numbers come from SearchProtocol, so the holder lookups and the check for a moved
// multicast worker compare against the same values as the search protocol. The advice texts spell
// out 67 and 1900 by hand and must be edited along with them.
constexpr int kBroadcastPort = SearchProtocol::kBroadcastLocalPort;
constexpr int kMulticastPort = SearchProtocol::kMulticastPort;

// Folds one worker's counters into the status of its protocol. Several workers can land in the
// same status, so the flags only ever turn on, the counters add up, and each error text keeps the
// first failure met in worker order.
void AddWorker(ProtocolStatus& p, const searchdevice_worker_status& w) {
    p.bKnown = true;
    ++p.nWorkers;
    // One running worker is enough to count as listening. A set-up error of another worker is
    // still recorded beside it, so bListening and a filled strListenError can both hold.
    if (w.state == SEARCHDEVICE_STATE_RUNNING)
        p.bListening = true;
    else if (w.setup_errno != 0 && p.strListenError.empty())
        p.strListenError = ErrorText(w.setup_errno, w.setup_error);
    // sends counts attempts, failed ones included, so a difference means that something left. With
    // 5 sends and 2 failures the protocol is sending; with 5 and 5 it is not.
    if (w.sends > w.send_failures)
        p.bSending = true;
    // A worker whose set-up failed has no socket to send on, so its send errno would mislead; the
    // fixed words stand in for it.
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

// Returns the first worker of that kind, or null when there is none, which callers must test. The
// pointer refers into in.vWorkers and lasts only as long as that vector is unchanged.
const searchdevice_worker_status* FindWorker(const Inputs& in, int nKind) {
    for (const auto& w : in.vWorkers) {
        if (w.kind == nKind)
            return &w;
    }
    return nullptr;
}

// Collects pointers into in.vPortHolders instead of copies, so the result must not outlive the
// inputs. An empty result means only that no holder is listed for the port; a bind error may still
// show that it is taken.
std::vector<const PortHolder*> HoldersOf(const Inputs& in, int nPort) {
    std::vector<const PortHolder*> v;
    for (const PortHolder& h : in.vPortHolders) {
        if (h.nPort == nPort)
            v.push_back(&h);
    }
    return v;
}

// Names each distinct holder once, in first-seen order, so a program that holds the port through
// several sockets is not repeated. The comparison is on the finished text, so holders that read
// the same merge. Callers put in "another program" themselves when the list is empty.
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
    // A process id of 0 marks a holder whose program could not be determined. One such entry among
    // several is enough to give the look-up command first, since stopping only the visible ones
    // might not free the port.
    for (const PortHolder* h : vHolders) {
        if (h->nPid == 0)
            return "\nThis user may not see which program that is; to see it:\n" + strSee;
    }
    // The empty test must come before front(), which is undefined on an empty vector. Only the
    // first holder is named in the stop command, even when several hold the port.
    std::string strProgram = vHolders.empty() ? "" : SafeText(vHolders.front()->strProgram);
    if (strProgram.empty())
        return "\nTo see which program holds it:\n" + strSee;
    return "\nIf it is a service, stop it while searching, for example:\n  sudo systemctl stop " +
           strProgram;
}

// The interface to name in a route command: the first one searched.
std::string RouteInterface(const Inputs& in) {
    // Applies the same test as CheckInterfaces: up and not loopback. When nothing qualifies, the
    // word IFACE remains in the command for the user to replace.
    for (const InterfaceAddress* a : SearchedInterfaces(in)) {
        if (a->bUp && !a->bLoopback)
            return SafeText(a->strName);
    }
    return "IFACE";
}

// Appends in call order. That order matters later, because Analyse sorts stably and so keeps it
// among findings of equal severity.
void Add(std::vector<Finding>& v, Severity severity, std::string strCode, std::string strSummary,
         std::string strDetail) {
    v.push_back(Finding{severity, std::move(strCode), std::move(strSummary), std::move(strDetail)});
}

// ---- The findings. Each rule reads the inputs and adds at most one finding. ----

void CheckInterfaces(const Inputs& in, std::vector<Finding>& v) {
    // One usable interface ends the check. The finding appears when the list is empty or holds
    // only loopback and interfaces that are down.
    for (const InterfaceAddress* a : SearchedInterfaces(in)) {
        if (a->bUp && !a->bLoopback)
            return;
    }
    // Whether the user named interfaces changes only the wording: a restricted search blames the
    // named ones, an unrestricted one speaks of the whole computer.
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
    // Only EACCES and EPERM count as a refusal. EADDRINUSE is a different trouble with the same
    // port and belongs to CheckPort67Holder.
    const bool bRefused = b != nullptr && b->state == SEARCHDEVICE_STATE_SETUP_FAILED &&
                          (b->setup_errno == EACCES || b->setup_errno == EPERM);
    // Either sign is enough for the finding: the gathered permission flag says no, or the worker
    // was in fact refused. The worker's own result therefore overrules a flag that says the port
    // is allowed.
    if (in.bPort67Allowed && !bRefused)
        return;
    // The word PROGRAM keeps the setcap command readable when the program's path is not known.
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
    // Proof from the worker itself: its bind failed because the address was taken, and it is not
    // running now. This reports the finding even when no holder could be listed.
    const bool bInUse =
        b != nullptr && b->setup_errno == EADDRINUSE && b->state != SEARCHDEVICE_STATE_RUNNING;
    // A missing worker counts as down, so a listed holder is still reported when there is no
    // worker result to go by.
    const bool bWorkerDown = b == nullptr || b->state != SEARCHDEVICE_STATE_RUNNING;
    // Stays silent when the broadcast worker runs, even if the port has a listed holder, because
    // that holder evidently did not stop the worker. A worker that is down for another reason,
    // with no holder listed, is silent here too.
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
    // A multicast worker that runs on some other port works only in part: it can probe, but
    // announcements sent to port 1900 pass it by. Its running state alone is therefore not enough
    // to skip the finding.
    const bool bMoved =
        m != nullptr && m->state == SEARCHDEVICE_STATE_RUNNING && m->port != kMulticastPort;
    const bool bInUse = m != nullptr && m->setup_errno == EADDRINUSE && !bOn1900;
    // Three ways lead to the finding: the bind failed as in use, the worker moved, or a holder is
    // listed and the worker is not running on 1900. A worker running on 1900 silences it whatever
    // the holders are.
    if (!bInUse && !bMoved && (vHolders.empty() || bOn1900))
        return;
    const std::string strWho = vHolders.empty() ? "another program" : HoldersText(vHolders);
    std::string strDetail = "UDP port 1900 is held by " + strWho + ", so this program cannot ";
    // m may be null when only a listed holder led here. Reading m->port is allowed in this branch
    // alone, because bMoved already implies a worker.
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

// Splits failing workers by errno, since a firewall refusal has one clear remedy and other errors
// need their own text. Both lists can fill in one run, giving two findings: a Problem for the
// refusals and a Warning for the rest.
void CheckSends(const Inputs& in, std::vector<Finding>& v) {
    std::vector<std::string> vRefused;
    std::vector<std::string> vOther;
    for (const auto& w : in.vWorkers) {
        // A worker without a socket cannot send; its set-up failure is the finding.
        if (w.send_failures == 0 || w.state == SEARCHDEVICE_STATE_SETUP_FAILED)
            continue;
        const std::string strWhat = WorkerName(w) + " (port " + std::to_string(w.port) + ")";
        // On Linux a local firewall that rejects an outgoing packet makes the send fail with
        // EPERM, which is why this errno alone is read as a firewall refusal.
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

// The missing route alone gives a Warning, because the workers may still have sent through an
// interface chosen some other way. What they report decides whether it becomes a Problem.
void CheckMulticastRoute(const Inputs& in, std::vector<Finding>& v) {
    if (in.bMulticastRoute)
        return;
    bool bSsdpUnreachable = false;
    bool bSsdpSent = false;
    for (const auto& w : in.vWorkers) {
        // The broadcast worker does not depend on a multicast route, so its successes and failures
        // must not sway the severity.
        if (w.kind == SEARCHDEVICE_WORKER_BROADCAST)
            continue;
        if (w.send_failures > 0 && w.send_errno == ENETUNREACH)
            bSsdpUnreachable = true;
        if (w.sends > w.send_failures)
            bSsdpSent = true;
    }
    // Needs both a worker that met ENETUNREACH and no worker with a single successful send. If one
    // fails that way while another sent 3 probes with 0 failures, it stays a Warning; with no
    // sends at all it is a Warning too.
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
        // Set-up errors that the port 67 and port 1900 checks already explain are left out, so one
        // cause does not show up as two findings. The kind matters: EACCES on a multicast worker
        // is covered by neither and is reported here. A change to the errnos in those checks must
        // be repeated here.
        const bool bCoveredElsewhere =
            (w.kind == SEARCHDEVICE_WORKER_BROADCAST &&
             (w.setup_errno == EACCES || w.setup_errno == EPERM || w.setup_errno == EADDRINUSE)) ||
            (w.kind == SEARCHDEVICE_WORKER_MULTICAST && w.setup_errno == EADDRINUSE);
        // A covered set-up failure falls through to the second test, which cannot match because
        // the state differs, so it adds nothing. A worker that started and later stopped receiving
        // is reported whatever its errno.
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
        // insert may move the vector's storage, so the iterator is taken anew from its return
        // value before the address is added through it.
        auto reason = std::find_if(vByReason.begin(), vByReason.end(),
                                   [&](const auto& r) { return r.first == strReason; });
        if (reason == vByReason.end())
            reason = vByReason.insert(vByReason.end(), {strReason, {}});
        reason->second.push_back((strName.empty() ? std::string() : strName + " ") + "(" +
                                 strIP + ")");
        if (vNamed.size() < kNamed)
            vNamed.push_back(strName.empty() ? strIP : strName);
        // One address that failed with EMFILE, the per-process limit on open files, is enough to
        // add the ulimit advice to the whole finding.
        bDescriptors = bDescriptors || u.reason_errno == EMFILE;
    }
    std::vector<std::string> vWhat;
    for (const auto& [strReason, vAddresses] : vByReason)
        vWhat.push_back(JoinWords(vAddresses, ", ") + ": " + strReason);
    std::string strNamed = JoinWords(vNamed, ", ");
    if (in.vUnsearched.size() > kNamed)
        strNamed += " and " + std::to_string(in.vUnsearched.size() - kNamed) + " more";
    // The reason in brackets is that of the first address only, to keep the summary short; front()
    // is valid because an empty list returned at the top.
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
    // Summed over all workers, so losses of 2 and 3 on two sockets become one finding about 5
    // answers, not one finding per worker.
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

// The two limits are separate: one caps the whole list, the other what a single sender may claim.
// Both findings can appear together.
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
    // The total and the per-sender list are separate inputs. A total above 0 with no senders
    // listed is still reported, in words that name nobody.
    if (r.nRefusedSenderLimit > 0) {
        std::vector<std::string> vSenders;
        for (const auto& [strSender, nCount] : r.vLimitedSenders)
            vSenders.push_back(SafeText(strSender) + " (" + std::to_string(nCount) + " refused)");
        const std::string strWho = vSenders.empty() ? "A sender" : JoinWords(vSenders, ", ");
        std::string strLimit = "its limit";
        if (r.nSenderLimit > 0)
            strLimit = "the " + std::to_string(r.nSenderLimit) + " one sender may hold";
        // The summary names just the first limited sender, guarded by the empty test before
        // front(); the detail lists every one with its own count.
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

// Prefers the devices identified one by one and falls back to the registry's per-vendor tallies
// only when there are none, so the same answers are not told twice. Vendors are listed once each,
// devices every time.
void CheckVendors(const Inputs& in, std::vector<Finding>& v) {
    std::vector<std::string> vVendors;
    std::vector<std::string> vDevices;
    for (const OtherVendorDevice& d : in.vOtherVendors) {
        // The replacement for an empty name happens before the duplicate test, so all devices
        // without a vendor share one "(none)" entry.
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
    // A rejected count without any names still passes this test and gets the general summary, so
    // the finding can appear with both lists empty.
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
    // With nothing listed, a rejected device may well be the one sought, hence a Warning; once
    // some device is listed it is only a note.
    const Severity severity = in.vListed.empty() ? Severity::Warning : Severity::Info;
    Add(v, severity, "vendor-not-accepted", strSummary, strDetail);
}

void CheckNothingAnswered(const Inputs& in, std::vector<Finding>& v) {
    // Any trace of an answer, accepted or rejected, ends the check, since the advice on cables and
    // isolation would then mislead. Devices of other vendors count as answers and are left to
    // CheckVendors.
    if (!in.vListed.empty() || !in.vOtherVendors.empty() || in.registry.nAccepted > 0 ||
        in.registry.nRejectedVendor > 0 || in.nTallyRecords > 0)
        return;
    // Looks at handed_on rather than received: datagrams that a worker dropped do not count as an
    // answer, but one that it passed on does, even if nothing came of it in the registry.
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

} // namespace

// The switch has no default label, so compilers that check enum switches can point out a new
// severity lacking a name. The return after it covers values outside the enumerators.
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

// ---- Report ----

bool Report::HasProblem() const {
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding& f) { return f.severity == Severity::Problem; });
}

// Returns null when that finding was not made. The pointer refers into findings, so it ends with
// the report or with the next change to that vector. Analyse adds each code at most once, so the
// first match is the only one.
const Finding* Report::Find(const std::string& strCode) const {
    for (const Finding& f : findings) {
        if (f.code == strCode)
            return &f;
    }
    return nullptr;
}

// Turns gathered inputs into a finished report: the worker totals for the two protocols, then the
// findings of every rule, then the ranking. It makes no system queries of its own, and the rules
// do not read each other's findings.
Report Analyse(Inputs inputs) {
    Report report;
    // The inputs move into the report first, and everything below reads them there through in; the
    // parameter is left moved-from and must not be used again. Findings own their strings, so
    // nothing points back into the inputs.
    report.inputs = std::move(inputs);
    const Inputs& in = report.inputs;
    // Every worker that is not the broadcast one counts towards ssdp, so a new worker kind would
    // be added there unless it is given its own branch.
    for (const auto& w : in.vWorkers)
        AddWorker(w.kind == SEARCHDEVICE_WORKER_BROADCAST ? report.broadcast : report.ssdp, w);

    std::vector<Finding>& v = report.findings;
    // The order of the calls is the order shown within one severity, so causes such as a missing
    // interface or a held port come before their effects, such as nothing having answered.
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
    // Greater enumerator values come first, so the numeric order of Severity is part of the
    // behaviour. The sort has to be stable: with a plain sort, findings of equal severity could
    // swap places.
    std::stable_sort(v.begin(), v.end(), [](const Finding& a, const Finding& b) {
        return static_cast<int>(a.severity) > static_cast<int>(b.severity);
    });
    return report;
}

// Gathering and judging are separate steps: Gather supplies the data for this search, and Analyse
// needs nothing beyond it.
Report Collect(const SearchContext& context) {
    return Analyse(Gather(context));
}

// For callers with no search of their own to describe; wording that depends on named interfaces,
// search time or targets then follows the default context.
Report Collect() {
    return Collect(SearchContext{});
}

} // namespace Diagnostics
