// PortProbe.cpp - a trial bind of the library's fixed ports.
#include "PortProbe.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

std::string Describe(std::uint16_t nPort, PortState state, const char* strWhat) {
    std::string text = "UDP port " + std::to_string(nPort) + " (" + strWhat + ") ";
    switch (state) {
    case PortState::NoPrivilege:
        return text + "needs privilege";
    case PortState::InUse:
        return text + "is in use by another program";
    case PortState::Failed:
        return text + "cannot be bound";
    case PortState::Free:
        break;
    }
    return "";
}

} // namespace

std::string ShellQuote(const std::string& strText) {
    const bool bSafe =
        !strText.empty() &&
        strText.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                  "0123456789/._+-:@%,=") == std::string::npos;
    if (bSafe)
        return strText;
    std::string strQuoted = "'";
    for (char c : strText) {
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
    std::string strProblems;
    if (broadcastState != PortState::Free)
        strProblems = Describe(nBroadcastPort, broadcastState, "broadcast search");
    if (multicastState != PortState::Free) {
        if (!strProblems.empty())
            strProblems += "; ";
        strProblems += Describe(nMulticastPort, multicastState, "multicast search");
    }
    if (strProblems.empty())
        return "";

    std::string strHint = "nasscout-cli: " + strProblems + ", so that search runs without it.";
    const bool bPrivilege =
        broadcastState == PortState::NoPrivilege || multicastState == PortState::NoPrivilege;
    const bool bInUse = broadcastState == PortState::InUse || multicastState == PortState::InUse;
    if (bPrivilege)
        strHint += " Allow low ports with: sudo setcap cap_net_bind_service=+ep " +
                   (strProgramPath.empty() ? std::string("$(command -v nasscout-cli)")
                                           : ShellQuote(strProgramPath));
    if (bPrivilege && bInUse)
        strHint += ";";
    if (bInUse)
        strHint += " Stop the other program that holds the port";
    if (bPrivilege || bInUse)
        strHint += ".";
    return strHint + "\n";
}
