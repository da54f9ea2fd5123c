// DiagnosticsGather.cpp - reading the data behind a search: the library's workers, the
// registry, the interfaces, the multicast route, /proc. Nothing here judges or formats.
#include "Diagnostics.h"
#include "DiagnosticsText.h"
#include "LocalIpv4.h"

#include "SearchProtocol.h"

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

using namespace detail;

// Both ports are taken from the protocol's own constants, so the holders and the bind right are
// checked for the ports the search uses.
constexpr int kBroadcastPort = SearchProtocol::kBroadcastLocalPort;
constexpr int kMulticastPort = SearchProtocol::kMulticastPort;
// Capability number of CAP_NET_BIND_SERVICE in the kernel's capability sets.
constexpr int kCapNetBindService = 10;

// ---- /proc ----

bool ReadWholeFile(const std::string& strPath, std::string& strText) {
    // Read through the stream to its end and not by file size, since files in /proc report a size
    // of 0. An empty file counts as success with an empty text; strText is left alone when the
    // file cannot be opened.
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
    // readlink adds no terminating zero and cuts off a longer target without an error. A result
    // that fills the buffer may be such a cut, so it is refused; the longest target accepted is
    // 4095 bytes.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return false;
    strTarget.assign(buf, static_cast<std::size_t>(n));
    return true;
}

// Picks the process directories out of /proc and the descriptors out of an fd directory, leaving
// out "self", "net", "." and "..". An empty name is not a number.
bool AllDigits(const char* strText) {
    if (*strText == '\0')
        return false;
    for (; *strText != '\0'; ++strText) {
        if (*strText < '0' || *strText > '9')
            return false;
    }
    return true;
}

// One row of a UDP table. The inode is the key that ReadPortHolders uses to find the process, as
// the table itself names only the user.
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
    // The length test also guards the array below: 8 digits fill 4 of its bytes and 32 digits fill
    // all 16. Four hex digits at most keep the port within 65535.
    if (strHex.size() != (bV6 ? 32U : 8U) || strPort.empty() || strPort.size() > 4)
        return false;
    unsigned char bytes[16] = {};
    // One word for IPv4, four for IPv6. On a little-endian machine "0100007F:0043" reads as the
    // number 0x0100007F, whose bytes in memory are 7F 00 00 01, giving 127.0.0.1. The port is
    // printed as an ordinary number, so 0043 is 67 without any swapping.
    for (std::size_t w = 0; w < strHex.size() / 8; ++w) {
        std::uint32_t nWord = 0;
        try {
            nWord = static_cast<std::uint32_t>(std::stoul(strHex.substr(w * 8, 8), nullptr, 16));
            nPort = static_cast<int>(std::stoul(strPort, nullptr, 16));
        } catch (const std::exception&) {
            // std::stoul throws when the text does not start with a number or is out of range; the
            // row is then dropped by the caller and the rest of the table is still read.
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
    // When the file is missing, as udp6 is without IPv6, this read and the loop's first one fail
    // and the result is an empty list.
    std::getline(in, strLine); // the header
    while (std::getline(in, strLine)) {
        std::istringstream fields(strLine);
        std::string strSl, strLocal, strRemote, strState, strQueues, strTimer, strRetr;
        UdpSocketLine line;
        unsigned long nTimeout = 0;
        // Only the local address, the user id and the inode are used, but the fields between them
        // have to be read to get there. Whatever follows the inode is ignored, and a row with too
        // few fields is skipped.
        if (!(fields >> strSl >> strLocal >> strRemote >> strState >> strQueues >> strTimer >>
              strRetr >> line.nUid >> nTimeout >> line.nInode))
            continue;
        if (!ParseLocalAddress(strLocal, bV6, line.strLocalAddress, line.nPort))
            continue;
        vLines.push_back(line);
    }
    return vLines;
}

bool IsVendorAccepted(const std::string& strVendor) {
    // Only a to z are changed, independent of the locale, and the comparison is exact. A name in
    // the whitelist must therefore be in upper case to match at all.
    std::string strUpper = strVendor;
    for (char& c : strUpper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    return std::any_of(std::begin(SearchProtocol::kVendorWhitelist),
                       std::end(SearchProtocol::kVendorWhitelist),
                       [&](const char* strName) { return strUpper == strName; });
}

} // namespace

// ---- RecordTally ----

void RecordTally::Observe(const deviceinfo& record, const searchdevice_origin* pOrigin) {
    // Records of other types add to the total but never to the other vendors, whatever their
    // factory field holds.
    const bool bDevice =
        record.type == SearchProtocol::kTypeAnswer || record.type == SearchProtocol::kTypeAlive;
    const std::string strVendor = FieldText(record.factory);
    const bool bOther = bDevice && !IsVendorAccepted(strVendor);
    // The vendor check above works on the caller's record alone and stays outside the lock, so
    // receive threads hold each other up only while the counters and the list change.
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_nRecords;
    if (!bOther)
        return;
    ++m_nOtherVendorRecords;
    const std::string strId = FieldText(record.id);
    const std::string strIp = FieldText(record.ip);
    // A device is the pair of id and address: the same id at a second address gets an entry of its
    // own. For a known pair only the count goes up, so host, vendor and sender stay those of its
    // first record. The search is linear, which kMaxDevices keeps short.
    for (OtherVendorDevice& d : m_vOther) {
        if (d.strId == strId && d.strIp == strIp) {
            ++d.nRecords;
            return;
        }
    }
    // The record was counted before this test, so OtherVendorRecords stays complete when the list
    // is full. A 33rd device raises that number but gets no entry.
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
    // The list is copied under the lock, so the caller can go through it while records keep
    // arriving.
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_vOther;
}

// ---- Reading the system ----

std::vector<InterfaceAddress> ReadInterfaces() {
    std::vector<InterfaceAddress> v;
    std::vector<LocalIpv4::Address> vLocal;
    // A failed read gives the same empty list as a machine without IPv4 addresses; the caller
    // cannot tell the two apart.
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
    // The list ends with an entry whose index is 0 and whose name is null. It was allocated by
    // if_nameindex and has to be given back with if_freenameindex, after the names are copied.
    for (const struct if_nameindex* p = pList; p->if_index != 0 && p->if_name != nullptr; ++p)
        v.emplace_back(p->if_name);
    if_freenameindex(pList);
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<PortHolder> ReadPortHolders(const std::string& strProcRoot,
                                        const std::vector<int>& vPorts, int nSelfPid) {
    std::vector<UdpSocketLine> vSockets;
    // Both tables are needed: a socket bound to "::" can hold the port for IPv4 too, yet it
    // appears only in udp6.
    for (bool bV6 : {false, true}) {
        for (const UdpSocketLine& s :
             ReadUdpTable(strProcRoot + (bV6 ? "/net/udp6" : "/net/udp"), bV6)) {
            // An inode of 0 belongs to no open descriptor and could not be matched to a process
            // below.
            if (s.nInode != 0 && std::find(vPorts.begin(), vPorts.end(), s.nPort) != vPorts.end())
                vSockets.push_back(s);
        }
    }
    // Without a socket on these ports there is no need to walk through every descriptor of every
    // process.
    if (vSockets.empty())
        return {};

    // Which process has each socket open: the links "socket:[INODE]" in /proc/PID/fd.
    std::vector<int> vOwner(vSockets.size(), 0);
    // Kept apart from vOwner, where 0 means that no process was seen. A socket shared with a child
    // process is open in both, and it must count as our own whichever of the two is found first.
    std::vector<bool> vOwn(vSockets.size(), false);
    if (DIR* pProc = opendir(strProcRoot.c_str())) {
        while (const dirent* pEntry = readdir(pProc)) {
            if (!AllDigits(pEntry->d_name))
                continue;
            const int nPid = std::atoi(pEntry->d_name);
            const std::string strFdDir = strProcRoot + "/" + pEntry->d_name + "/fd";
            // Fails for processes of other users unless this one has the right to look, and for a
            // process that has just ended. The socket stays in the list all the same and is
            // reported with a process id of 0.
            DIR* pFds = opendir(strFdDir.c_str());
            if (pFds == nullptr)
                continue;
            while (const dirent* pFd = readdir(pFds)) {
                std::string strTarget;
                // A descriptor may be closed between the listing and this read, so a link that
                // cannot be read is passed over.
                if (!AllDigits(pFd->d_name) || !ReadLink(strFdDir + "/" + pFd->d_name, strTarget))
                    continue;
                if (strTarget.rfind("socket:[", 0) != 0)
                    continue;
                // "socket:[" has 8 characters, so "socket:[12345]" is read from its first digit
                // and the number ends at the bracket.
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
                // The kernel ends the name with a newline, which would break the line of the
                // report.
                while (!strComm.empty() && (strComm.back() == '\n' || strComm.back() == '\r'))
                    strComm.pop_back();
                h.strProgram = strComm;
            }
            // The process may have ended since its descriptors were read. A placeholder is used
            // because an empty strProgram means that the holder is not visible, and here its
            // process id is known.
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
            // The setting names the first port that needs no privilege. A value of 0 or 67 allows
            // port 67 to anyone; with 1024 the capability decides.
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
        // The newline in front ties the match to the start of a line. The 8 characters skipped
        // below are that newline and "CapEff:", and std::stoull passes over the tab that follows.
        const std::size_t nAt = strStatus.find("\nCapEff:");
        if (nAt != std::string::npos) {
            unsigned long long nCaps = 0;
            try {
                nCaps = std::stoull(strStatus.substr(nAt + 8), nullptr, 16);
            } catch (const std::exception&) {
                // A value that cannot be read counts as no capability, so the answer is no.
                nCaps = 0;
            }
            // Bit 10 is 0x400 in the hex mask. The bit is tested before the user id, because root
            // can lack the capability, for example in a container; such a process ends in the
            // refusal below even with nEuid 0.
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
    // The path is empty when the link cannot be read.
    if (!ReadLink(strProcRoot + "/self/exe", strPath))
        return "";
    // The kernel adds this to the link once the program's file has been removed or replaced while
    // it runs. Without the cut, the path would name a file that does not exist even when a new one
    // lies in its place.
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
        // The system fills in the local address when it connects the socket. If it cannot be read,
        // strSource stays as the caller passed it, and the result is still true because the route
        // exists.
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
    // The inputs are kept in the report and may outlive the front end's tally, so the copy drops
    // the pointer. The tally is read below through the caller's context.
    in.context.pTally = nullptr;

    // Asked twice: first for the number, then for the data. The number can change in between, so
    // the second answer is clamped: with 3 at first and 5 later the 3 entries that had room stay,
    // with 2 later the list shrinks to 2, and a negative answer leaves none. The unsearched
    // addresses are read the same way.
    const int nWorkers = search_dll_worker_status(nullptr, 0);
    if (nWorkers > 0) {
        in.vWorkers.resize(static_cast<std::size_t>(nWorkers));
        const int nNow = search_dll_worker_status(in.vWorkers.data(), nWorkers);
        in.vWorkers.resize(static_cast<std::size_t>(std::clamp(nNow, 0, nWorkers)));
    }
    // Set from what was really read, so it is false as well when the workers were gone by the
    // second call.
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

    // Each getter takes the lock for itself. While a search is still running, records may arrive
    // between the calls, so the list can be slightly newer than the two counts.
    if (context.pTally != nullptr) {
        in.bTally = true;
        in.nTallyRecords = context.pTally->Records();
        in.nTallyOtherVendorRecords = context.pTally->OtherVendorRecords();
        in.vOtherVendors = context.pTally->OtherVendors();
    }

    in.vInterfaces = ReadInterfaces();
    in.vInterfaceNames = ReadInterfaceNames();
    in.bMulticastRoute = ReadMulticastRoute(in.strMulticastSource, in.strMulticastError);
    // Our own process id is passed so that the sockets the library holds in this process are not
    // taken for a conflict.
    in.vPortHolders = ReadPortHolders("/proc", {kBroadcastPort, kMulticastPort}, getpid());
    // The effective user counts and not the real one, as the right to bind goes by the effective
    // identity.
    in.bPort67Allowed = ReadPort67Allowed("/proc", geteuid(), in.strPort67How);
    in.strProgramPath = ReadProgramPath("/proc");
    return in;
}

} // namespace Diagnostics
