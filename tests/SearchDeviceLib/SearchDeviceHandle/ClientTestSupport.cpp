// ClientTestSupport.cpp - sockets in /proc/net/udp, the log file, and the capture socket.
#include "ClientTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace clienttest {

std::vector<BoundSocket> BoundUdpSockets() {
    std::ifstream in("/proc/net/udp");
    std::vector<BoundSocket> sockets;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        // "  sl  local_address rem_address ...", local_address is "AAAAAAAA:PPPP" in hex: the
        // address as the kernel's 32-bit word in host order, the port in ordinary order.
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        const auto colon = local.find(':');
        if (colon == std::string::npos)
            continue;
        in_addr addr{};
        addr.s_addr = static_cast<in_addr_t>(std::stoul(local.substr(0, colon), nullptr, 16));
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr, text, sizeof text);
        sockets.push_back(
            {text, static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16))});
    }
    return sockets;
}

bool IsBound(const std::string& ip, int port) {
    for (const BoundSocket& s : BoundUdpSockets())
        if (s.ip == ip && s.port == port)
            return true;
    return false;
}

bool IsPortBound(int port) {
    for (const BoundSocket& s : BoundUdpSockets())
        if (s.port == port)
            return true;
    return false;
}

LogDir::LogDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "client-log.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    m_path = tmpl + "/";
}

LogDir::~LogDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string LogDir::Content() const {
    for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    return std::string();
}

std::vector<std::string> LogDir::Messages() const {
    const std::string content = Content();
    std::vector<std::string> messages;
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find("\r\n", pos);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(pos, end - pos);
        const std::size_t stamp = line.rfind("*[");
        if (stamp != std::string::npos && line.back() == ']')
            line.erase(stamp);
        messages.push_back(line);
        pos = end + 2;
    }
    return messages;
}

std::vector<std::string> MessagesAfter(const std::vector<std::string>& messages,
                                       const std::string& marker) {
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i] == marker)
            return std::vector<std::string>(messages.begin() + i + 1, messages.end());
    return {};
}

CaptureSocket::CaptureSocket(int port) : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(m_fd);
        throw std::system_error(err, std::generic_category(), "bind capture socket");
    }
}

CaptureSocket::~CaptureSocket() {
    ::close(m_fd);
}

std::optional<CaptureSocket::Datagram> CaptureSocket::Receive(std::chrono::milliseconds deadline) {
    pollfd pfd{m_fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(deadline.count())) <= 0)
        return std::nullopt;
    Datagram d;
    d.bytes.resize(2048);
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(m_fd, d.bytes.data(), d.bytes.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0)
        return std::nullopt;
    d.bytes.resize(static_cast<std::size_t>(n));
    d.sourcePort = ntohs(from.sin_port);
    return d;
}

} // namespace clienttest
