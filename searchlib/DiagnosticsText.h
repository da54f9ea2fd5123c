// DiagnosticsText.h - the words the rules and the formats share: text from outside made safe,
// lists joined, workers and port holders named. Internal to the diagnostics.
#pragma once

#include "Diagnostics.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Diagnostics::detail {

// Printable ASCII stays; everything else, and the backslash, becomes \xHH: valid UTF-8 for
// JSON and harmless on a terminal (no control sequences, no reordering marks).
std::string SafeText(const std::string& strText);

template <std::size_t N> std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// A path as one shell word: as it is when it holds only safe characters, else single-quoted.
std::string ShellWord(const std::string& strPath);
std::string JoinWords(const std::vector<std::string>& vWords, const std::string& strSep);
// "a", "a and b", "a, b and c".
std::string JoinList(const std::vector<std::string>& vWords);
std::string Plural(std::uint64_t n, const char* strOne, const char* strMany);

const char* WorkerKindName(int nKind);
const char* WorkerStateName(int nState);
// "lan1 10.77.1.1" for a per-interface worker, else the kind.
std::string WorkerName(const searchdevice_worker_status& w);
std::string ErrorText(int nErrno, const char (&text)[96]);

// The interfaces the search used: the ones asked for, else every up, non-loopback one.
std::vector<const InterfaceAddress*> SearchedInterfaces(const Inputs& in);
// "dnsmasq (pid 812)", or for a process this user may not look into, "another program (uid
// 105)".
std::string HolderText(const PortHolder& h);

} // namespace Diagnostics::detail
