// ClientTestSupport.cpp - sockets in /proc/net/udp, the log file, and the capture socket.
#include "ClientTestSupport.h"

#include "ShowLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace clienttest {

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
    // mkdtemp overwrites the XXXXXX in place, so it needs this writable string, which afterwards
    // holds the real directory name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "client-log.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    m_path = tmpl + "/";
}

LogDir::~LogDir() {
    // The error_code overload reports a failed removal without a filesystem exception, which must
    // not leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string LogDir::Content() const {
    // Messages still buffered by the log must reach the file before it is read.
    SearchDeviceShowLog::io_log_flush();
    // Returns during the first iteration, so the result relies on the directory holding a single
    // file; iteration order is unspecified.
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
        // A last line without "\r\n" runs to the end of the content; pos then passes the size and
        // the loop ends.
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(pos, end - pos);
        // Searching from the right keeps an earlier "*[" in the message text:
        // "a*[b*[01::10:20:30]" becomes "a*[b".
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
    // An absent marker and a marker in last place both give an empty result.
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i] == marker)
            return std::vector<std::string>(messages.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                            messages.end());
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
        // Saved first because close may change errno. The close is needed here, since the
        // destructor does not run when the constructor throws.
        const int err = errno;
        ::close(m_fd);
        throw std::system_error(err, std::generic_category(), "bind capture socket");
    }
}

CaptureSocket::~CaptureSocket() {
    ::close(m_fd);
}

std::optional<CaptureSocket::Datagram> CaptureSocket::Receive(std::chrono::milliseconds deadline) {
    const std::optional<udptest::Datagram> d = udptest::ReceiveDatagram(m_fd, deadline);
    if (!d)
        return std::nullopt;
    return Datagram{std::vector<unsigned char>(d->bytes.begin(), d->bytes.end()), d->port};
}

} // namespace clienttest
