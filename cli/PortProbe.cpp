// PortProbe.cpp - a trial bind of the library's fixed ports.
#include "PortProbe.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Tests whether UDP ports can be bound and words the result as advice for the user. ProbeUdpPort
// makes a trial bind and sorts a failure by its errno. BindHint takes the states of the broadcast
// and the multicast port, has Describe make a sentence for each one that is not free, and joins
// them into one line. A program path goes through ShellQuote first, because it ends up in a
// command meant for pasting. Nothing stays open or stored, so a state holds only for the moment of
// the probe.
PortState ProbeUdpPort(std::uint16_t nPort) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return PortState::Failed;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    PortState state = PortState::Free;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is sorted before close runs, since close may overwrite it.
        if (errno == EACCES || errno == EPERM)
            state = PortState::NoPrivilege;
        else if (errno == EADDRINUSE)
            state = PortState::InUse;
        else
            state = PortState::Failed;
    }
    close(fd);
    return state;
}

namespace {

// What a port's state costs the search and what to do about it, as one sentence or "".
std::string Describe(std::uint16_t nPort, PortState state, bool bBroadcast,
                     const std::string& strSetcap) {
    if (state == PortState::Free)
        return "";
    std::string text = "UDP port " + std::to_string(nPort) +
                       (bBroadcast ? " (broadcast search) " : " (multicast search) ");
    switch (state) {
    case PortState::NoPrivilege:
        text += "needs privilege";
        break;
    case PortState::InUse:
        text += "is in use by another program";
        break;
    // Free has already returned above; it is listed here so that the switch names every PortState.
    case PortState::Failed:
    case PortState::Free:
        text += "cannot be bound";
        break;
    }
    // Without port 67 nothing receives the answers to the broadcast probe. Without port 1900
    // the answers to the search still come to the other workers' own ports.
    text += bBroadcast ? ", so devices that answer only the broadcast probe are missed."
                       : ": answers to the search still arrive through the other workers; only "
                         "the announcements of devices that come and go are lost.";
    // Failed gets no advice, because its cause is not known here.
    if (state == PortState::NoPrivilege)
        text += " Allow low ports with: sudo setcap cap_net_bind_service=+ep " + strSetcap + ".";
    else if (state == PortState::InUse)
        text += bBroadcast ? " Stop the other program that holds the port."
                           : " Stop the other program that holds the port to receive them.";
    return text;
}

} // namespace

std::string ShellQuote(const std::string& strText) {
    // An empty text has to be quoted too: unquoted, it would vanish from the command line instead
    // of being an empty word.
    const bool bSafe =
        !strText.empty() &&
        strText.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                  "0123456789/._+-:@%,=") == std::string::npos;
    if (bSafe)
        return strText;
    std::string strQuoted = "'";
    for (char c : strText) {
        // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
        // added and the quoting opened again: it's becomes 'it'\''s'.
        if (c == '\'')
            strQuoted += "'\\''";
        else
            strQuoted += c;
    }
    return strQuoted + "'";
}

std::string BindHint(std::uint16_t nBroadcastPort, PortState broadcastState,
                     std::uint16_t nMulticastPort, PortState multicastState,
                     const std::string& strProgramPath) {
    // The fallback skips ShellQuote on purpose: in single quotes the shell would take $(...) as
    // plain text and not run it.
    const std::string strSetcap = strProgramPath.empty() ? std::string("$(command -v nasscout-cli)")
                                                         : ShellQuote(strProgramPath);
    const std::string strBroadcast = Describe(nBroadcastPort, broadcastState, true, strSetcap);
    const std::string strMulticast = Describe(nMulticastPort, multicastState, false, strSetcap);
    if (strBroadcast.empty() && strMulticast.empty())
        return "";
    std::string strHint = "nasscout-cli: " + strBroadcast;
    // The space is needed only between two sentences; with one port free, its empty string adds
    // nothing.
    if (!strBroadcast.empty() && !strMulticast.empty())
        strHint += " ";
    return strHint + strMulticast + "\n";
}
