// DiagnosticsFormat.cpp - a report in words: the text for a person and the JSON line.
#include "Diagnostics.h"
#include "DiagnosticsText.h"

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>

namespace Diagnostics {

namespace {

using namespace detail;

// Width of the text report; details are wrapped to it.
constexpr std::size_t kTextWidth = 78;

// ---- Text layout ----

// Wraps one paragraph to the width, every line indented; lines of the text that start with
// two blanks (commands) are kept whole.
std::string Wrap(const std::string& strText, const std::string& strIndent) {
    // Empty lines of the text vanish, because a line without words leaves strCurrent empty and
    // nothing is written for it. An empty text gives an empty string, not a blank line, and the
    // findings loop in FormatText depends on knowing that. Every line written ends in a newline,
    // the last one included.
    std::string out;
    std::istringstream lines(strText);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        // A command must stay on one line to be copied into a shell, so it may run past
        // kTextWidth. Its own leading blanks are kept on top of the indent.
        if (strLine.rfind("  ", 0) == 0) {
            out += strIndent + strLine + "\n";
            continue;
        }
        std::istringstream words(strLine);
        std::string strWord, strCurrent;
        while (words >> strWord) {
            // The 1 is the blank between two words. With an indent of 11, 60 characters gathered
            // and a word of 6, the sum is 11 + 60 + 1 + 6 = 78 and the word still fits; a word of
            // 7 starts a new line. The test for an empty strCurrent lets a word wider than the
            // whole line stand alone, too long, instead of writing an empty line before it.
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

// The result ends in at least one blank unless the text is exactly filled up by the caller's next
// column, so neighbouring columns cannot run together: a text as long as the width, or longer,
// gets one blank and pushes the rest of the row to the right. Pad("broadcast", 12) adds three
// blanks. Lengths are counted in bytes, which equals columns only for ASCII, so texts from outside
// go through SafeText first.
std::string Pad(const std::string& strText, std::size_t nWidth) {
    return strText.size() >= nWidth ? strText + " "
                                    : strText + std::string(nWidth - strText.size(), ' ');
}

// Gives two lines for a reported protocol and one for an unreported one. The second line is
// indented by 2 + 12 blanks, so that "sending" stands right under "listening"; both numbers must
// change together with the Pad width below.
std::string ProtocolLine(const char* strName, const ProtocolStatus& p) {
    const std::string strIndent = "  " + std::string(12, ' ');
    std::string s = "  " + Pad(strName, 12);
    if (!p.bKnown)
        return s + "not reported by the library\n";
    s += "listening: ";
    s += p.bListening ? "yes" : "no";
    // The error appears only when no worker listens. With several workers behind one protocol, one
    // may have failed while another is bound, and "yes" followed by an error would read as a
    // contradiction.
    if (!p.strListenError.empty() && !p.bListening)
        s += " (" + p.strListenError + ")";
    s += "\n" + strIndent + "sending: ";
    s += p.bSending ? "yes" : "no";
    s += " (" + std::to_string(p.nSends) + " sent, " + std::to_string(p.nSendFailures) + " failed";
    // Unlike the listen error, this one is shown next to a "yes" as well: the failed count stands
    // just before it, and the text explains that count even if other sends went out.
    if (!p.strSendError.empty())
        s += ": " + p.strSendError;
    s += ")\n";
    return s;
}

// An unreported protocol becomes null rather than an object full of zeros, so a reader of the JSON
// can tell "no data" from "nothing sent and nothing received". The texts of the two errors follow
// the same rule: null when there is none, never an empty string.
nlohmann::ordered_json ProtocolJson(const ProtocolStatus& p) {
    using json = nlohmann::ordered_json;
    if (!p.bKnown)
        return nullptr;
    // The library turns a braced list into an object when every element is a pair that starts with
    // a string, and into an array otherwise. Adding an element of another shape here would
    // silently change the whole value to an array. The ordered type writes the keys in the order
    // given.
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
    // A named selection wins over bMultiInterface, which is looked at only when no interface was
    // named.
    if (!in.context.vInterfaces.empty())
        return "only " + SafeText(JoinWords(in.context.vInterfaces, ", "));
    return in.context.bMultiInterface ? "every interface"
                                      : "every interface (no per-interface workers)";
}

} // namespace

// ---- Formats ----

std::string FormatText(const Report& report) {
    // This must stay a reference. SearchedInterfaces gives pointers to elements of in.vInterfaces,
    // and the loop below compares them with the addresses of its own elements, so a copy of the
    // inputs or a loop by value would mark every interface "not searched".
    const Inputs& in = report.inputs;
    std::ostringstream out;
    out << "NAS Scout diagnostics";
    if (in.context.nSearchSeconds > 0)
        out << ", after a search of " << in.context.nSearchSeconds << " s";
    out << "\n\nInterfaces (searched: " << SearchedText(in) << ")\n";
    const auto vSearched = SearchedInterfaces(in);
    // Starts at 4 so that short names such as "lo" still get a readable column. The width is
    // measured on the SafeText form because that is the form printed, and its length may differ
    // from the raw name's. The extra 1 at the Pad call keeps a blank after the longest name.
    std::size_t nNameWidth = 4;
    for (const InterfaceAddress& a : in.vInterfaces)
        nNameWidth = std::max(nNameWidth, SafeText(a.strName).size());
    for (const InterfaceAddress& a : in.vInterfaces) {
        std::vector<std::string> vFlags;
        vFlags.emplace_back(a.bUp ? "up" : "down");
        // A missing carrier is mentioned only for an interface that is up; for one that is down,
        // "down" already says enough.
        if (a.bUp && !a.bRunning)
            vFlags.emplace_back("no carrier");
        // Loopback hides the multicast flag, so an address that has both is shown as "loopback"
        // alone. The JSON report gives the two separately.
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
    // The number of addresses decides, not the list of targets as given: targets that came to no
    // address are printed as "none".
    if (in.context.nTargetAddresses == 0)
        out << "none\n";
    else
        out << Plural(in.context.nTargetAddresses, "address", "addresses") << " ("
            << SafeText(JoinWords(in.context.vTargets, ", ")) << ")\n";
    // The right is printed only when the port may be used, since strPort67How explains a
    // permission and not a refusal.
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
        // Right-aligns a number, and puts one blank before a number that fills its column, so that
        // it cannot touch its neighbour. Right(7, 4) gives three blanks and "7"; Right(1234, 4)
        // gives a blank and "1234", which moves the rest of the row by one. The widths 5, 4, 7, 9
        // and 7 match the header's words with the blank before them, so header and row must be
        // changed together.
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
    // One reported protocol is enough to print the sums, because the counters of ProtocolStatus
    // start at zero and an unreported one adds nothing. With neither reported the lines are left
    // out, as zeros would look like measured values.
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
    // A capacity of 0 leaves the note out, and a sender limit of 0 further down likewise prints no
    // number.
    if (r.nCapacity > 0)
        out << " (at most " << r.nCapacity << ")";
    out << "; accepted " << r.nAccepted << ", other vendors " << r.nRejectedVendor;
    // The names and sender texts come from outside this program, so each passes SafeText before it
    // reaches a terminal.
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
            // Pad leaves blanks at the end of a row when the sender is not known; they are cut off
            // so that the report has no trailing blanks.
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
    // The order of the findings is taken as it stands in the report; nothing is sorted here.
    for (const Finding& f : report.findings) {
        std::string strTag = SeverityName(f.severity);
        // Upper case without a branch or the locale: the comparison gives 1 for a lower-case
        // letter and 0 for anything else, so 'i' (105) becomes 'I' (73) and other characters stay
        // as they are.
        for (char& c : strTag)
            c = static_cast<char>(c - 32 * (c >= 'a' && c <= 'z'));
        // The summary wrapped like the detail, the tag standing in the first line's indent.
        std::string strSummary = Wrap(f.summary, "           ");
        // The 11 characters replaced are the indent passed to Wrap, and the new text has the same
        // length: 2 blanks and a tag padded to 9. "WARNING" and "PROBLEM" have 7 letters and fit;
        // a severity name of 9 or more would push the first line out of step. The summary must not
        // be empty, since Wrap would then return nothing and the detail would start on the tag's
        // line.
        strSummary.replace(0, 11, "  " + Pad(strTag, 9));
        out << strSummary << Wrap(f.detail, "           ");
    }
    return out.str();
}

// Line breaks inside a detail are escaped by dump, so the result really is one line and a reader
// may split the output at newlines. Bytes that are not valid UTF-8 are replaced when the document
// is written; without that handler dump would throw. Null stands for "not known" or "does not
// apply" throughout.
std::string FormatJson(const Report& report) {
    using json = nlohmann::ordered_json;
    const Inputs& in = report.inputs;
    // Pointers into in.vInterfaces, compared by address below just as in FormatText, so the loop
    // has to go by reference.
    const auto vSearched = SearchedInterfaces(in);

    // Each list starts as json::array() and not as a plain json value, which would be null: an
    // empty list is then written as [] and a reader can loop over it without a special case.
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
    // An empty list here means that no interface was picked by name, not that none was searched;
    // the "searched" flag of each interface gives the outcome.
    json asked = json::array();
    for (const std::string& s : in.context.vInterfaces)
        asked.push_back(SafeText(s));
    json targets = json::array();
    for (const std::string& s : in.context.vTargets)
        targets.push_back(SafeText(s));

    // A process id of 0 marks a holder that this process cannot see, so both the id and the
    // program become null. The port, address and user id are known even then.
    json holders = json::array();
    for (const PortHolder& h : in.vPortHolders)
        holders.push_back(
            {{"port", h.nPort},
             {"address", h.strLocalAddress},
             {"uid", h.nUid},
             {"pid", h.nPid == 0 ? json(nullptr) : json(h.nPid)},
             {"program", h.nPid == 0 ? json(nullptr) : json(SafeText(h.strProgram))}});

    // Built in any case, but the document below writes null in its place when the library reported
    // no workers.
    json workers = json::array();
    // The two errors are chosen differently: setup_error by its error number, send_error by the
    // count of failures. A worker without a failed send therefore shows null whatever its
    // send_errno holds.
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
    // A list of name and count pairs, not an object with the vendor names as keys: the names come
    // from devices, and two that look the same after SafeText would collapse into one key.
    json rejected = json::array();
    for (const auto& [strName, nCount] : r.vRejectedVendors)
        rejected.push_back({{"vendor", SafeText(strName)}, {"count", nCount}});
    json limited = json::array();
    for (const auto& [strSender, nCount] : r.vLimitedSenders)
        limited.push_back({{"sender", SafeText(strSender)}, {"count", nCount}});
    // An unknown sender is written as null, while an unknown interface stays an empty string.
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

    // The same brace rule as in ProtocolJson: each entry is a pair of key and value, which makes
    // the whole an object. A value that depends on a flag is wrapped in json(...) on both sides of
    // the conditional, because the two sides must have one common type.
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
             // The lambda runs at once and exists only to build the list in place. It always
             // yields an array, empty when no address was left out, unlike "workers", which may be
             // null.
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
