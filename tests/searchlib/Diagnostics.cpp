// Findings from made-up inputs (one healthy search, changed one way per case), the readers of
// /proc on a tree the test writes, and the tally of records. No sockets, no library calls.
#include "Diagnostics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Diagnostics;

// A worker in good order: running, on the port it asked for, with probes sent and no errors. Cases
// then spoil single fields; changing port but not requested_port, for example, makes a worker that
// had to move.
searchdevice_worker_status Worker(int nKind, int nPort, const char* strIP = "",
                                  const char* strInterface = "") {
    // The braces set every field to zero, which gives error numbers of 0, empty error texts, and
    // ended strings after the strncpy calls below.
    searchdevice_worker_status w{};
    w.kind = nKind;
    w.state = SEARCHDEVICE_STATE_RUNNING;
    w.port = nPort;
    w.requested_port = nPort;
    std::strncpy(w.local_ip, strIP, sizeof w.local_ip - 1);
    std::strncpy(w.interface_name, strInterface, sizeof w.interface_name - 1);
    w.sends = 2;
    w.received = 3;
    w.handed_on = 1;
    return w;
}

// Turns a worker into one that never got its socket. The receive counters go back to 0 to agree
// with that, but sends stays at 2, so a case can add FailSends to show what became of the probes.
void Fail(searchdevice_worker_status& w, int nErrno) {
    w.state = SEARCHDEVICE_STATE_SETUP_FAILED;
    w.setup_errno = nErrno;
    std::strncpy(w.setup_error, std::strerror(nErrno), sizeof w.setup_error - 1);
    w.received = 0;
    w.handed_on = 0;
}

// Makes all sends fail, 2 of 2 for a worker from Worker(). The state is left alone: a worker can
// be running and receiving while its sends are refused.
void FailSends(searchdevice_worker_status& w, int nErrno) {
    w.send_failures = w.sends;
    w.send_errno = nErrno;
    std::strncpy(w.send_error, std::strerror(nErrno), sizeof w.send_error - 1);
}

// The sender is set to the device's own address, as for a device that answers for itself. The JSON
// report shows it as "from".
DeviceEntry Listed(const char* strHost, const char* strIP, const char* strVendor) {
    DeviceEntry e;
    std::strncpy(e.record.host, strHost, sizeof e.record.host - 1);
    std::strncpy(e.record.ip, strIP, sizeof e.record.ip - 1);
    std::strncpy(e.record.factory, strVendor, sizeof e.record.factory - 1);
    e.record.type = 1;
    e.origin.strSender = strIP;
    return e;
}

// Loopback gets prefix 8 and no multicast, another interface prefix 24 and multicast. Both are up
// and running, so a case about a missing connection has to remove the entry.
InterfaceAddress Interface(const char* strName, const char* strAddress, bool bLoopback = false) {
    InterfaceAddress a;
    a.strName = strName;
    a.strAddress = strAddress;
    a.nPrefix = bLoopback ? 8 : 24;
    a.bUp = a.bRunning = true;
    a.bMulticast = !bLoopback;
    a.bLoopback = bLoopback;
    return a;
}

// A search that went well: every worker up and sending, one device listed, nothing held.
Inputs Healthy() {
    Inputs in;
    in.context.nSearchSeconds = 11;
    in.bWorkerStatus = true;
    // The interface worker carries the name and address of lan1 in vInterfaces below. The two must
    // stay in step, as the report uses them to tell which interfaces were searched.
    in.vWorkers = {Worker(SEARCHDEVICE_WORKER_BROADCAST, 67),
                   Worker(SEARCHDEVICE_WORKER_MULTICAST, 1900),
                   Worker(SEARCHDEVICE_WORKER_INTERFACE, 1530, "10.77.1.1", "lan1")};
    in.vListed = {Listed("qnas", "10.77.1.10", "QEV")};
    // Three records were accepted for one device on the list, since a device may answer more than
    // once. nTallyRecords below says the same 3, so the two counts do not contradict each other.
    in.registry.nAccepted = 3;
    in.registry.nSize = 1;
    in.registry.nCapacity = 4096;
    in.bTally = true;
    in.nTallyRecords = 3;
    in.vInterfaces = {Interface("lo", "127.0.0.1", true), Interface("lan1", "10.77.1.1")};
    in.vInterfaceNames = {"lan1", "lo"};
    in.bMulticastRoute = true;
    in.strMulticastSource = "10.77.1.1";
    in.bPort67Allowed = true;
    in.strPort67How = "root";
    in.strProgramPath = "/usr/bin/nasscout-cli";
    return in;
}

// Gives a reference into in.vWorkers, so a change to the result changes the input. It finds the
// first worker of the kind, and Healthy() has one of each. It throws when there is none, so it
// must not be called after a case has cleared the workers.
searchdevice_worker_status& Kind(Inputs& in, int nKind) {
    for (auto& w : in.vWorkers) {
        if (w.kind == nKind)
            return w;
    }
    throw std::runtime_error("no such worker");
}

// Empties the list and sets the counters that go with it to 0, so the input does not claim
// accepted records without a device. Sends and received stay: the search ran, and what came in was
// no use. It has the signature of a case's change and is also used as one directly.
void NothingFound(Inputs& in) {
    in.vListed.clear();
    in.registry.nAccepted = 0;
    in.registry.nSize = 0;
    in.nTallyRecords = 0;
    for (auto& w : in.vWorkers)
        w.handed_on = 0;
}

OtherVendorDevice Other(const char* strHost, const char* strIP, const char* strVendor) {
    OtherVendorDevice d;
    d.strId = std::string("id-") + strHost;
    d.strHost = strHost;
    d.strIp = strIP;
    d.strVendor = strVendor;
    d.nRecords = 1;
    return d;
}

// With no words given, only the presence of the code and its severity are checked.
struct Expected {
    std::string strCode;
    Severity severity;
    std::vector<std::string> vWords; // in the summary or the detail
};

struct Case {
    const char* strName;
    // Applied to a fresh Healthy(), so a case states only what differs from a good search.
    std::function<void(Inputs&)> change;
    std::vector<Expected> vFindings; // exactly these codes, in any order
};

// The text with every run of blanks and line ends made one blank: what wrapping does not change.
std::string Words(const std::string& strText) {
    // The text report may break a summary over several lines. Extraction by >> skips blanks and
    // line ends alike, so "a  b\n   c" becomes "a b c" and both sides can be compared.
    std::istringstream in(strText);
    std::string strWord, out;
    while (in >> strWord)
        out += (out.empty() ? "" : " ") + strWord;
    return out;
}

// Sorted, so that the order of the report does not matter here. Doubles are kept, so a finding
// reported twice fails the comparison.
std::vector<std::string> Codes(const Report& r) {
    std::vector<std::string> v;
    for (const Finding& f : r.findings)
        v.push_back(f.code);
    std::sort(v.begin(), v.end());
    return v;
}

TEST(DiagnosticsTest, FindingsNameTheCauseAndTheFix) {
    const Case cases[] = {
        {"healthy", [](Inputs&) {}, {}},
        {"no privilege for port 67",
         [](Inputs& in) {
             // The missing right and the failed set-up are given together, as they occur together
             // on a real system.
             in.bPort67Allowed = false;
             Fail(Kind(in, SEARCHDEVICE_WORKER_BROADCAST), EACCES);
             // Its probes then fail for want of a socket: no finding of their own.
             FailSends(Kind(in, SEARCHDEVICE_WORKER_BROADCAST), EBADF);
         },
         {{"no-port-67-privilege",
           Severity::Problem,
           {"Broadcast search unavailable: no permission for port 67",
            "sudo setcap cap_net_bind_service=+ep /usr/bin/nasscout-cli\n", "SSDP-style search"}}}},
        {"no privilege, and the library says nothing",
         [](Inputs& in) {
             // Without worker status there is no set-up error to go by; the missing right alone
             // must lead to the finding, beside a note that the status is absent.
             in.bPort67Allowed = false;
             in.bWorkerStatus = false;
             in.vWorkers.clear();
         },
         {{"no-port-67-privilege", Severity::Problem, {"setcap"}},
          {"no-worker-status", Severity::Info, {}}}},
        {"the setcap path is one shell word",
         [](Inputs& in) {
             // The command is meant to be pasted into a shell, so a path with a blank or a quote
             // has to be quoted. Inside single quotes a quote cannot be escaped: the text is
             // closed, an escaped quote added and the text opened again, which turns it's into
             // it'\''s.
             in.strProgramPath = "/opt/my nas/it's/cli";
             // EPERM leads to the same finding as EACCES, even though bPort67Allowed still says
             // true here.
             Fail(Kind(in, SEARCHDEVICE_WORKER_BROADCAST), EPERM);
         },
         {{"no-port-67-privilege", Severity::Problem, {"+ep '/opt/my nas/it'\\''s/cli'\n"}}}},
        {"port 67 held by a DHCP server",
         [](Inputs& in) {
             Fail(Kind(in, SEARCHDEVICE_WORKER_BROADCAST), EADDRINUSE);
             // The fields are port, local address, uid, pid and program: here uid 0 and pid 812.
             in.vPortHolders = {{67, "0.0.0.0", 0, 812, "dnsmasq"}};
         },
         {{"port-67-in-use",
           Severity::Problem,
           {"port 67 is held by dnsmasq (pid 812)", "sudo systemctl stop dnsmasq"}}}},
        {"port 67 held by a process this user may not see",
         [](Inputs& in) {
             Fail(Kind(in, SEARCHDEVICE_WORKER_BROADCAST), EADDRINUSE);
             // Pid 0 and an empty name mean that the owner could not be found. The uid is still
             // known, so the finding names that and gives a command that shows the rest.
             in.vPortHolders = {{67, "10.77.1.1", 105, 0, ""}};
         },
         {{"port-67-in-use",
           Severity::Problem,
           {"held by another program (uid 105)", "may not see which program",
            "sudo ss -ulpn 'sport = :67'"}}}},
        {"port 67 held while the library could not say",
         [](Inputs& in) {
             // With no worker to ask, a holder of the port is enough for the finding. When the
             // worker is known to run, as in the next case, the same holder gives none: several
             // sockets can share a UDP port.
             in.bWorkerStatus = false;
             in.vWorkers.clear();
             in.vPortHolders = {{67, "0.0.0.0", 0, 812, "dnsmasq"}};
         },
         {{"port-67-in-use", Severity::Problem, {"dnsmasq"}},
          {"no-worker-status", Severity::Info, {}}}},
        {"port 67 shared with a program while the worker runs",
         [](Inputs& in) {
             in.vPortHolders = {{67, "0.0.0.0", 0, 812, "dnsmasq"}};
         },
         {}},
        {"port 1900 held: only announcements are lost",
         [](Inputs& in) {
             // Only a warning, unlike port 67: the other workers still bring in answers to the
             // search, and just the unasked announcements are lost.
             Fail(Kind(in, SEARCHDEVICE_WORKER_MULTICAST), EADDRINUSE);
             in.vPortHolders = {{1900, "0.0.0.0", 0, 4242, "python3"}};
         },
         {{"port-1900-in-use",
           Severity::Warning,
           {"Announcements missed: port 1900 is held by python3 (pid 4242)",
            "Answers to the search still arrive through the other workers",
            "only the announcements"}}}},
        {"multicast worker moved off 1900",
         [](Inputs& in) {
             // The worker still runs and requested_port is still 1900, so nothing has failed. The
             // difference between the two ports is what shows that it had to move.
             Kind(in, SEARCHDEVICE_WORKER_MULTICAST).port = 1901;
             in.vPortHolders = {{1900, "0.0.0.0", 0, 4242, "python3"}};
         },
         {{"port-1900-in-use", Severity::Warning, {"moved to port 1901"}}}},
        {"port 1900 shared while the worker has it too",
         [](Inputs& in) {
             // The worker has its port 1900, so a holder beside it is no finding, just as for port
             // 67.
             in.vPortHolders = {{1900, "::", 0, 0, ""}};
         },
         {}},
        {"port 1900 held while the library could not say",
         [](Inputs& in) {
             in.bWorkerStatus = false;
             in.vWorkers.clear();
             in.vPortHolders = {{1900, "::", 0, 0, ""}};
         },
         {{"port-1900-in-use", Severity::Warning, {"sudo ss -ulpn 'sport = :1900'"}},
          {"no-worker-status", Severity::Info, {}}}},
        {"firewall drops outgoing UDP",
         [](Inputs& in) {
             // A refusal with EPERM on the sends of all workers points to the firewall rather than
             // to one interface. It gets a code of its own, send-refused; other errors, as in the
             // next case, are reported as send-failed.
             for (auto& w : in.vWorkers)
                 FailSends(w, EPERM);
             NothingFound(in);
         },
         {{"send-refused",
           Severity::Problem,
           {"Search blocked: the firewall refuses outgoing UDP", "Operation not permitted",
            "broadcast (port 67)", "lan1 10.77.1.1 (port 1530)", "sudo nft insert rule"}},
          {"nothing-answered", Severity::Warning, {}}}},
        {"another send error",
         [](Inputs& in) { FailSends(Kind(in, SEARCHDEVICE_WORKER_INTERFACE), EADDRNOTAVAIL); },
         {{"send-failed", Severity::Warning, {"lan1 10.77.1.1 (port 1530)", "address"}}}},
        {"no multicast route, sends still go out",
         [](Inputs& in) {
             // The route is missing but no send failed, so this is a warning. In the next case the
             // sends fail with ENETUNREACH as well, and the same code becomes a problem.
             in.bMulticastRoute = false;
             in.strMulticastError = "Network is unreachable";
         },
         {{"no-multicast-route",
           Severity::Warning,
           {"no route for multicast", "sudo ip route add 224.0.0.0/4 dev lan1"}}}},
        {"no multicast route, and the SSDP-style sends fail for it",
         [](Inputs& in) {
             in.bMulticastRoute = false;
             FailSends(Kind(in, SEARCHDEVICE_WORKER_MULTICAST), ENETUNREACH);
             FailSends(Kind(in, SEARCHDEVICE_WORKER_INTERFACE), ENETUNREACH);
         },
         {{"no-multicast-route", Severity::Problem, {}},
          {"send-failed", Severity::Warning, {"unreachable"}}}},
        {"only devices of other vendors answered",
         [](Inputs& in) {
             NothingFound(in);
             // Four records from three devices: the summary counts devices, not records. ACMENAS
             // appears twice among them but is named once, and qevx is shown in the case it was
             // sent in.
             in.nTallyRecords = 4;
             in.nTallyOtherVendorRecords = 4;
             in.vOtherVendors = {Other("onas", "10.77.1.20", "ACMENAS"),
                                 Other("nnas", "10.77.1.21", "qevx"),
                                 Other("n2", "10.77.1.22", "ACMENAS")};
         },
         {{"vendor-not-accepted",
           Severity::Warning,
           {"3 devices answered but of a vendor not supported: ACMENAS, qevx",
            "onas at 10.77.1.20 (vendor ACMENAS)", "nnas at 10.77.1.21 (vendor qevx)",
            "QEV, TANDO5, BREMU, KOLDA, LINTERO", "--raw"}}}},
        {"other vendors beside listed devices are a note",
         [](Inputs& in) { in.vOtherVendors = {Other("onas", "10.77.1.20", "ACMENAS")}; },
         {{"vendor-not-accepted", Severity::Info, {"1 device answered", "ACMENAS"}}}},
        {"other vendors known from the registry's counters only",
         [](Inputs& in) {
             NothingFound(in);
             // Without the tally no devices are known, only the registry's refusals per vendor, so
             // the finding counts answers instead: 2 of ACMENAS and 1 with an empty vendor, which
             // is shown as "(none)".
             in.bTally = false;
             in.registry.nRejectedVendor = 3;
             in.registry.vRejectedVendors = {{"ACMENAS", 2}, {"", 1}};
         },
         {{"vendor-not-accepted",
           Severity::Warning,
           {"vendors not supported: ACMENAS, (none)", "2 answers of vendor ACMENAS"}}}},
        {"text from devices is escaped",
         [](Inputs& in) {
             // A device chooses its own name and vendor, so both could carry terminal sequences.
             // Each such byte must come out as visible text: the byte 0x1B becomes the four
             // characters \x1B.
             in.vOtherVendors = {Other("h\x1b[2J", "10.77.1.20",
                                       "EVIL\xe2\x80\xae"
                                       "gnp")};
         },
         {{"vendor-not-accepted",
           Severity::Info,
           {"EVIL\\xE2\\x80\\xAEgnp", "h\\x1B[2J at 10.77.1.20"}}}},
        {"nothing answered",
         NothingFound,
         {{"nothing-answered",
           Severity::Warning,
           {"No storage device answered", "during the 11 s search", "client isolation",
            "nasscout-cli --target ADDRESS", "--target 192.168.2.0/24"}}}},
        {"nothing answered, the targets neither",
         [](Inputs& in) {
             NothingFound(in);
             // Given targets change the advice: the finding then says that they stayed silent too,
             // with their number.
             in.context.nTargetAddresses = 254;
         },
         {{"nothing-answered", Severity::Warning, {"the 254 target addresses did not answer"}}}},
        {"no interface but loopback",
         [](Inputs& in) {
             NothingFound(in);
             // Keeps only the first entry, so Healthy() has to list loopback first.
             in.vInterfaces.resize(1);
         },
         {{"no-ipv4-interface", Severity::Problem, {"No network connection", "ip address show"}},
          {"nothing-answered", Severity::Warning, {}}}},
        {"the interface asked for has no address",
         [](Inputs& in) { in.context.vInterfaces = {"wlan0"}; },
         {{"no-ipv4-interface", Severity::Problem, {"(wlan0)"}}}},
        {"a per-interface worker could not start",
         [](Inputs& in) { Fail(Kind(in, SEARCHDEVICE_WORKER_INTERFACE), EADDRNOTAVAIL); },
         {{"worker-failed", Severity::Warning, {"lan1 10.77.1.1 could not start"}}}},
        {"a receive thread ended",
         [](Inputs& in) {
             // Not the same as a failed set-up: the worker did start and its counters stand, but
             // it no longer receives. The code is shared, and the words tell the two apart.
             Kind(in, SEARCHDEVICE_WORKER_MULTICAST).state = SEARCHDEVICE_STATE_RECEIVE_ENDED;
         },
         {{"worker-failed", Severity::Warning, {"multicast stopped receiving"}}}},
        {"answers lost to a full receive buffer",
         [](Inputs& in) { Kind(in, SEARCHDEVICE_WORKER_MULTICAST).dropped_overflow = 7; },
         {{"receive-overflow", Severity::Info, {"7 answers were lost", "rmem_max"}}}},
        {"a flood fills the list and hits the sender limit",
         [](Inputs& in) {
             // Two separate limits. The list can be full for everyone, which names its capacity of
             // 4096, or one sender can hold its full share of 8 while others still get in.
             in.registry.nRefusedFull = 12;
             in.registry.nRefusedSenderLimit = 40000;
             in.registry.nSenderLimit = 8;
             in.registry.vLimitedSenders = {{"10.77.1.66", 40000}};
         },
         {{"list-full", Severity::Warning, {"12 new devices were refused", "at most 4096"}},
          {"sender-limit",
           Severity::Warning,
           {"Sender 10.77.1.66 claims too many devices: 40000 were refused",
            "10.77.1.66 (40000 refused) announced", "beyond the 8 one sender may hold"}}}},
        {"addresses left without a worker are named with the reason",
         [](Inputs& in) {
             searchdevice_unsearched u{};
             std::snprintf(u.local_ip, sizeof u.local_ip, "10.77.5.1");
             std::snprintf(u.interface_name, sizeof u.interface_name, "lan5");
             u.reason_errno = EMFILE;
             std::snprintf(u.reason, sizeof u.reason, "out of file descriptors");
             // Both entries start as the same record, and the two lines below give the second its
             // own name and address. Since the reason is shared, the summary states it once,
             // followed by both names.
             in.vUnsearched = {u, u};
             std::snprintf(in.vUnsearched[1].local_ip, 16, "10.77.6.1");
             std::snprintf(in.vUnsearched[1].interface_name, 16, "lan6");
         },
         {{"interfaces-not-searched",
           Severity::Problem,
           {"2 local addresses were not searched (out of file descriptors): lan5, lan6\n",
            "from lan5 (10.77.5.1), lan6 (10.77.6.1): out of file descriptors.", "ulimit -n"}}}},
        {"forged byes and senders beyond the subnets are refused and said",
         [](Inputs& in) {
             // Refusals of this kind are the protection at work, so they are notes and not
             // warnings. The two counters lead to two findings.
             in.registry.nRefusedBye = 40;
             in.nRefusedSenders = 20000;
         },
         {{"byes-refused", Severity::Info, {"40 byes were refused", "listed from"}},
          {"senders-off-subnet",
           Severity::Info,
           {"20000 datagrams were refused from senders on no local subnet", "--target"}}}},
        {"a sender over its limit, not named",
         [](Inputs& in) { in.registry.nRefusedSenderLimit = 1; },
         {{"sender-limit",
           Severity::Warning,
           {"One sender claims too many devices: 1 was refused", "beyond its limit"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        // Made anew for each case, so that no change carries over to the next.
        Inputs in = Healthy();
        c.change(in);
        const Report r = Analyse(in);

        std::vector<std::string> vWanted;
        for (const Expected& e : c.vFindings)
            vWanted.push_back(e.strCode);
        std::sort(vWanted.begin(), vWanted.end());
        // The codes must match exactly: a finding too many fails just as a missing one does, and
        // "healthy" expects none.
        EXPECT_EQ(Codes(r), vWanted);
        for (const Expected& e : c.vFindings) {
            const Finding* f = r.Find(e.strCode);
            // The comparison of codes has already reported the missing finding; going on would
            // read through a null pointer.
            if (f == nullptr)
                continue;
            EXPECT_EQ(f->severity, e.severity) << e.strCode;
            EXPECT_EQ(f->summary.find('\n'), std::string::npos) << f->summary;
            EXPECT_FALSE(f->detail.empty());
            // Summary and detail are joined by a line end, so an expected text that ends in \n can
            // pin the end of the summary: "lan5, lan6\n" fails if anything follows the last name.
            for (const std::string& strWord : e.vWords)
                EXPECT_NE((f->summary + "\n" + f->detail).find(strWord), std::string::npos)
                    << e.strCode << ": " << strWord << "\n"
                    << f->summary << "\n"
                    << f->detail;
        }
        // Only a finding of severity Problem counts here; a report with nothing but warnings and
        // notes has to say false.
        EXPECT_EQ(r.HasProblem(),
                  std::any_of(c.vFindings.begin(), c.vFindings.end(),
                              [](const Expected& e) { return e.severity == Severity::Problem; }));
        // The comparison is by the enumerators' numbers, so it needs Problem to have the highest
        // one. Findings of equal severity may stand in either order.
        EXPECT_TRUE(std::is_sorted(r.findings.begin(), r.findings.end(),
                                   [](const Finding& a, const Finding& b) {
                                       return static_cast<int>(a.severity) >
                                              static_cast<int>(b.severity);
                                   }))
            << "problems come first";

        // Both formats carry every finding; the text shows no raw control byte.
        const std::string strText = FormatText(r);
        // The parser throws on malformed text, so this line also checks that quotes, backslashes
        // and line ends in the findings are escaped properly.
        const nlohmann::json json = nlohmann::json::parse(FormatJson(r));
        // An ASSERT, as the loop below indexes both lists by the same number.
        ASSERT_EQ(json["findings"].size(), r.findings.size());
        for (std::size_t i = 0; i < r.findings.size(); ++i) {
            EXPECT_EQ(json["findings"][i]["code"], r.findings[i].code);
            EXPECT_EQ(json["findings"][i]["severity"], SeverityName(r.findings[i].severity));
            // JSON carries the summary unchanged, so it is compared as it is. The text report
            // wraps it, so there both sides go through Words() first.
            EXPECT_EQ(json["findings"][i]["summary"], r.findings[i].summary);
            EXPECT_NE(Words(strText).find(Words(r.findings[i].summary)), std::string::npos)
                << r.findings[i].summary;
        }
        // Lines fit 80 columns, but for commands, which are kept whole to be copied.
        std::istringstream lines(strText);
        // A command line is known by its indent of 13 blanks; rfind from position 0 tests whether
        // the line starts with them. If the indent in FormatText changes, this number must follow.
        for (std::string strLine; std::getline(lines, strLine);)
            EXPECT_TRUE(strLine.size() <= 80 || strLine.rfind(std::string(13, ' '), 0) == 0)
                << strLine;
        // Counts bytes below 0x20 other than the line end, and those from 0x7F up. The casts keep
        // both limits the same whether or not char is signed.
        EXPECT_EQ(std::count_if(strText.begin(), strText.end(),
                                [](char ch) {
                                    return (static_cast<unsigned char>(ch) < 0x20 && ch != '\n') ||
                                           static_cast<unsigned char>(ch) >= 0x7F;
                                }),
                  0);
    }
}

TEST(DiagnosticsTest, JsonHoldsTheDataBehindTheFindings) {
    Inputs in = Healthy();
    // Only the multicast worker fails. The interface worker also speaks the SSDP-style protocol,
    // so further down "ssdp" still has two workers and is still listening.
    Fail(Kind(in, SEARCHDEVICE_WORKER_MULTICAST), EADDRINUSE);
    in.vPortHolders = {{1900, "0.0.0.0", 0, 4242, "python3"}};
    in.context.vTargets = {"10.77.3.0/24"};
    in.context.nTargetAddresses = 254;
    const nlohmann::json j = nlohmann::json::parse(FormatJson(Analyse(in)));
    EXPECT_EQ(j["search_seconds"], 11);
    EXPECT_EQ(j["program"], "/usr/bin/nasscout-cli");
    EXPECT_EQ(j["interfaces"][1]["name"], "lan1");
    // lan1 counts as searched because a worker carries its address. Loopback, first in the list,
    // has none.
    EXPECT_EQ(j["interfaces"][1]["searched"], true);
    EXPECT_EQ(j["interfaces"][0]["searched"], false);
    EXPECT_EQ(j["multicast_route"]["source"], "10.77.1.1");
    EXPECT_EQ(j["targets"]["addresses"], 254);
    EXPECT_EQ(j["port_holders"][0]["program"], "python3");
    EXPECT_EQ(j["port_holders"][0]["pid"], 4242);
    EXPECT_EQ(j["workers"].size(), 3U);
    // Index 1 is the multicast worker: the workers keep the order in which Healthy() lists them.
    EXPECT_EQ(j["workers"][1]["state"], "set-up failed");
    EXPECT_EQ(j["workers"][1]["setup_error"], std::strerror(EADDRINUSE));
    EXPECT_EQ(j["protocols"]["broadcast"]["listening"], true);
    EXPECT_EQ(j["protocols"]["ssdp"]["listening"], true); // the per-interface worker
    EXPECT_EQ(j["protocols"]["ssdp"]["workers"], 2);
    EXPECT_EQ(j["registry"]["capacity"], 4096);
    EXPECT_EQ(j["devices"][0]["from"], "10.77.1.10");
    EXPECT_EQ(j["findings"][0]["code"], "port-1900-in-use");

    // Without worker status the protocols and workers are null, not made up.
    in.bWorkerStatus = false;
    // Cleared together with the flag, as the input is when the library gives no status.
    in.vWorkers.clear();
    const nlohmann::json k = nlohmann::json::parse(FormatJson(Analyse(in)));
    EXPECT_TRUE(k["workers"].is_null());
    EXPECT_TRUE(k["protocols"]["broadcast"].is_null());
}

TEST(DiagnosticsTest, TallyKeepsDevicesOfOtherVendorsOnce) {
    RecordTally tally;
    // The address is the same for all records, so the devices differ by id and vendor only.
    const auto record = [](const char* strID, const char* strVendor, int nType) {
        deviceinfo d;
        std::strncpy(d.id, strID, sizeof d.id - 1);
        std::strncpy(d.ip, "10.77.1.20", sizeof d.ip - 1);
        std::strncpy(d.factory, strVendor, sizeof d.factory - 1);
        d.type = nType;
        return d;
    };
    // Passed only with the records of device c. The others pass a null pointer, which Observe
    // takes to mean that the sender is not known.
    searchdevice_origin origin{};
    std::strncpy(origin.sender, "10.77.1.2", sizeof origin.sender - 1);
    tally.Observe(record("a", "QEV", 1), nullptr);
    tally.Observe(record("b", "qev", 2), nullptr); // accepted whatever its case
    tally.Observe(record("c", "ACMENAS", 1), &origin);
    tally.Observe(record("c", "ACMENAS", 2), &origin); // the same device again
    tally.Observe(record("d", "ACMENAS", 4), nullptr); // a bye is no device
    tally.Observe(record("e", "QEVX", 0), nullptr);    // neither is another announcement
    tally.Observe(record("f", "", 1), nullptr);
    // Every call counts here, whatever the vendor or type.
    EXPECT_EQ(tally.Records(), 7U);
    // These are the two records of c and the one of f. The bye and the record of type 0 are left
    // out although their vendors are not accepted either.
    EXPECT_EQ(tally.OtherVendorRecords(), 3U);
    const auto v = tally.OtherVendors();
    ASSERT_EQ(v.size(), 2U);
    EXPECT_EQ(v[0].strId, "c");
    EXPECT_EQ(v[0].strVendor, "ACMENAS");
    EXPECT_EQ(v[0].strSender, "10.77.1.2");
    // The second record of c raised the count of the existing entry instead of adding another.
    EXPECT_EQ(v[0].nRecords, 2U);
    EXPECT_EQ(v[1].strId, "f");

    // A flood of made-up devices is counted, but only the first few are kept.
    for (int i = 0; i < 100; ++i)
        tally.Observe(record(("x" + std::to_string(i)).c_str(), "ACMENAS", 2), nullptr);
    // By now 102 different devices have been seen. The list stops at its limit, so a sender cannot
    // make it grow without end, while the record count goes on: 3 + 100 = 103.
    EXPECT_EQ(tally.OtherVendors().size(), RecordTally::kMaxDevices);
    EXPECT_EQ(tally.OtherVendorRecords(), 103U);
}

// A /proc of the test's own making.
class FakeProc : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be an array that may be written and
        // not a pointer to a literal.
        char strTemplate[] = "/tmp/diagnostics-proc-XXXXXX";
        ASSERT_NE(mkdtemp(strTemplate), nullptr);
        m_Root = strTemplate;
    }
    // Removes the links themselves and does not follow them, so a target such as /dev/null is not
    // touched.
    void TearDown() override { fs::remove_all(m_Root); }

    void Write(const std::string& strPath, const std::string& strText) {
        fs::create_directories((m_Root / strPath).parent_path());
        std::ofstream(m_Root / strPath) << strText;
    }
    // The target need not exist. "socket:[1001]" is just the text that reading the link gives
    // back, which is how /proc shows a socket. Creating a link where one already stands throws, so
    // it has to be removed first.
    void Link(const std::string& strPath, const std::string& strTarget) {
        fs::create_directories((m_Root / strPath).parent_path());
        fs::create_symlink(strTarget, m_Root / strPath);
    }
    // A line of /proc/net/udp for address:port, with the address words as the kernel prints
    // them (as they lie in memory).
    static std::string UdpLine(const char* strAddress, int nPort, unsigned nUid,
                               unsigned long nInode) {
        in_addr addr{};
        inet_pton(AF_INET, strAddress, &addr);
        std::uint32_t nWord = 0;
        std::memcpy(&nWord, &addr, 4);
        char line[256];
        std::snprintf(line, sizeof line,
                      "  12: %08X:%04X 00000000:0000 07 00000000:00000000 00:00000000 00000000 "
                      "%5u        0 %lu 2 0000000000000000 0\n",
                      nWord, nPort, nUid, nInode);
        return line;
    }
    std::string Root() const { return m_Root.string(); }

private:
    fs::path m_Root;
};

TEST_F(FakeProc, PortHoldersAreNamedWhereProcTells) {
    const std::string strHeader = "   sl  local_address rem_address   st tx_queue rx_queue tr "
                                  "tm->when retrnsmt   uid  timeout inode ref pointer drops\n";
    // The last number tells the sockets apart: it is the inode that the fd links below refer to.
    // Ports 1530 and 1901 are not asked for later, and the garbage line must be skipped without
    // spoiling the rest.
    Write("net/udp", strHeader + UdpLine("0.0.0.0", 67, 0, 1001) +
                         UdpLine("127.0.0.1", 1900, 0, 1002) + UdpLine("0.0.0.0", 1530, 0, 1003) +
                         UdpLine("0.0.0.0", 1900, 0, 1004) + UdpLine("10.77.1.1", 1901, 0, 1006) +
                         "  garbage line\n");
    // An IPv6 socket on [::]:1900, whose owner this user may not see.
    Write("net/udp6", strHeader +
                          "   3: 00000000000000000000000000000000:076C "
                          "00000000000000000000000000000000:0000 07 00000000:00000000 "
                          "00:00000000 00000000   105        0 1005 2 0000000000000000 0\n");
    // Inode 1001 belongs to port 67, so this link makes pid 812 its holder, and the comm file
    // gives the name. The line end in comm is not part of the name.
    Link("812/fd/3", "socket:[1001]");
    Link("812/fd/4", "/dev/null");
    Write("812/comm", "dnsmasq\n");
    Link("4242/fd/5", "socket:[1002]");
    Write("4242/comm", "python3\n");
    Link("100/fd/7", "socket:[1004]"); // this process's own socket
    Link("100/fd/8", "socket:[1003]");
    Link("self", "100"); // not a pid: skipped, or its sockets would count as another's

    // The last argument is the pid to leave out, so that the program does not report its own
    // sockets as a conflict.
    const std::vector<PortHolder> v = ReadPortHolders(Root(), {67, 1900}, 100);
    // Five sockets use the two ports asked for, counting the IPv6 one, less inode 1004 of pid 100;
    // what is left is 1001, 1002 and 1005, with the IPv4 entries first.
    ASSERT_EQ(v.size(), 3U);
    EXPECT_EQ(v[0].nPort, 67);
    EXPECT_EQ(v[0].strLocalAddress, "0.0.0.0");
    EXPECT_EQ(v[0].nPid, 812);
    EXPECT_EQ(v[0].strProgram, "dnsmasq");
    EXPECT_EQ(v[1].nPort, 1900);
    EXPECT_EQ(v[1].strLocalAddress, "127.0.0.1");
    EXPECT_EQ(v[1].nPid, 4242);
    EXPECT_EQ(v[1].strProgram, "python3");
    EXPECT_EQ(v[2].nPort, 1900);
    EXPECT_EQ(v[2].strLocalAddress, "::");
    // No fd link refers to inode 1005, so the holder stays without a pid, but the uid from the
    // table is still reported.
    EXPECT_EQ(v[2].nPid, 0);
    EXPECT_EQ(v[2].nUid, 105U);

    EXPECT_TRUE(ReadPortHolders(Root(), {1530}, 100).empty()) << "held by this process only";
    // A tree that cannot be read gives an empty result, not an exception.
    EXPECT_TRUE(ReadPortHolders(Root() + "/missing", {67}, 100).empty());
}

TEST_F(FakeProc, Port67RightComesFromCapabilitiesOrTheSysctl) {
    struct Case {
        const char* strName;
        const char* strCapEff; // null: no status file
        const char* strStart;  // null: no sysctl file
        unsigned nEuid;
        bool bAllowed;
        std::string strHow;
    };
    // The capability is bit 10, so 0x400 has it and 0x3000, bits 12 and 13, does not. Root without
    // that bit is refused, as the capabilities count and not the uid. The sysctl names the first
    // free port: 67 allows port 67, 68 does not. Only when there is nothing to read does the uid
    // decide.
    const Case cases[] = {
        {"root with every capability", "000001ffffffffff", "1024", 0, true, "root"},
        {"root without the capability", "0000000000000000", "1024", 0, false, ""},
        {"a user given the capability", "0000000000000400", "1024", 1000, true,
         "cap_net_bind_service"},
        {"a user with other capabilities", "0000000000003000", "1024", 1000, false, ""},
        {"a user where low ports are free", "0000000000000000", "0", 1000, true,
         "ports from 0 are unprivileged here"},
        {"a user where ports from 67 are free", "0000000000000000", "67", 1000, true,
         "ports from 67 are unprivileged here"},
        {"a user where ports from 68 are free", "0000000000000000", "68", 1000, false, ""},
        {"no /proc to read, root", nullptr, nullptr, 0, true, "root"},
        {"no /proc to read, a user", nullptr, nullptr, 1000, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        // Both are removed for each case: a null means no file, and one left from the case before
        // would be read in its place.
        fs::remove_all(Root() + "/self");
        fs::remove_all(Root() + "/sys");
        if (c.strCapEff != nullptr)
            Write("self/status", std::string("Name:\tcli\nCapInh:\t0000000000000000\nCapPrm:\t") +
                                     c.strCapEff + "\nCapEff:\t" + c.strCapEff + "\n");
        if (c.strStart != nullptr)
            Write("sys/net/ipv4/ip_unprivileged_port_start", std::string(c.strStart) + "\n");
        // A value no result has, so the refused cases show that the text is emptied and not just
        // left alone.
        std::string strHow = "?";
        EXPECT_EQ(ReadPort67Allowed(Root(), c.nEuid, strHow), c.bAllowed);
        EXPECT_EQ(strHow, c.strHow);
    }
}

TEST_F(FakeProc, ProgramPathIsTheRealOne) {
    // The kernel adds " (deleted)" to the link when the file has been removed or replaced while
    // the program runs. The path goes into a command for the user, so the addition must be cut
    // off.
    Link("self/exe", "/opt/ns/bin/nasscout-cli (deleted)");
    EXPECT_EQ(ReadProgramPath(Root()), "/opt/ns/bin/nasscout-cli");
    fs::remove(Root() + "/self/exe");
    Link("self/exe", "/usr/bin/nasscout-cli");
    EXPECT_EQ(ReadProgramPath(Root()), "/usr/bin/nasscout-cli");
    // With no link to read the result is an empty path, not an error.
    fs::remove(Root() + "/self/exe");
    EXPECT_EQ(ReadProgramPath(Root()), "");
}

} // namespace
