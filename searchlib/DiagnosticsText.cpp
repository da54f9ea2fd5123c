// DiagnosticsText.cpp - the words the rules and the formats share.
#include "DiagnosticsText.h"

#include <algorithm>

namespace Diagnostics::detail {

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

std::string JoinList(const std::vector<std::string>& vWords) {
    if (vWords.size() < 2)
        return JoinWords(vWords, "");
    const std::vector<std::string> vHead(vWords.begin(), vWords.end() - 1);
    return JoinWords(vHead, ", ") + " and " + vWords.back();
}

std::string Plural(std::uint64_t n, const char* strOne, const char* strMany) {
    return std::to_string(n) + " " + (n == 1 ? strOne : strMany);
}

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

std::string HolderText(const PortHolder& h) {
    if (h.nPid != 0)
        return SafeText(h.strProgram) + " (pid " + std::to_string(h.nPid) + ")";
    return "another program (uid " + std::to_string(h.nUid) + ")";
}

} // namespace Diagnostics::detail
