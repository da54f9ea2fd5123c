/*
 * Fetches a small document over a plain non-blocking socket, one request to a connection.
 * PostToSender does the work for both GET and POST: it parses the URL, checks that its host is the
 * sender, connects, sends, reads until the peer closes and hands the bytes to HttpResponseBody.
 * Each wait goes through WaitFor against the same deadline, so the limit covers the whole exchange
 * and not each step.
 */
#include "HttpFetch.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace AllStorage {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds down, so with less than a millisecond left it gives 0, which WaitFor takes as passed. The
// cap of 60000 keeps the value within an int; WaitFor simply polls again when a capped wait runs
// out.
int MillisLeft(Clock::time_point deadline) {
    const auto nLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return nLeft <= 0 ? 0 : static_cast<int>(std::min<long long>(nLeft, 60000));
}

// Waits for events on fd until the deadline; false when it passed.
bool WaitFor(int nFd, short nEvents, Clock::time_point deadline) {
    for (;;) {
        const int nMillis = MillisLeft(deadline);
        if (nMillis == 0)
            return false;
        pollfd p{nFd, nEvents, 0};
        const int n = poll(&p, 1, nMillis);
        // Errors and hang-ups also make poll return above 0, so true does not mean success; the
        // socket call that follows finds out.
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// Only the text is lowered, so strPrefix must be given in lower case.
bool IStartsWith(const std::string& strText, std::size_t nAt, const char* strPrefix) {
    const std::size_t nLen = std::strlen(strPrefix);
    if (strText.size() < nAt + nLen)
        return false;
    for (std::size_t i = 0; i < nLen; ++i) {
        if (std::tolower(static_cast<unsigned char>(strText[nAt + i])) != strPrefix[i])
            return false;
    }
    return true;
}

} // namespace

bool ParseHttpUrl(const std::string& strUrl, HttpUrl& url) {
    if (strUrl.rfind("http://", 0) != 0)
        return false;
    // The path goes into the request line as it stands, where a blank or a line break would end it
    // early.
    for (const char c : strUrl) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return false;
    }
    HttpUrl parsed;
    std::size_t nAt = 7;
    const std::size_t nPath = strUrl.find('/', nAt);
    const std::string strAuthority =
        strUrl.substr(nAt, nPath == std::string::npos ? std::string::npos : nPath - nAt);
    parsed.strPath = nPath == std::string::npos ? "/" : strUrl.substr(nPath);
    if (strAuthority.empty() || strAuthority.find('@') != std::string::npos)
        return false;
    std::string strPort;
    if (strAuthority.front() == '[') {
        const std::size_t nClose = strAuthority.find(']');
        if (nClose == std::string::npos)
            return false;
        std::string strHost = strAuthority.substr(1, nClose - 1);
        // "[fe80::1%25eth0]" becomes "fe80::1", which inet_pton can read. The zone is not needed,
        // since PostToSender takes the scope from the sender.
        const std::size_t nZone = strHost.find('%');
        if (nZone != std::string::npos)
            strHost.resize(nZone);
        in6_addr a{};
        if (inet_pton(AF_INET6, strHost.c_str(), &a) != 1)
            return false;
        parsed.strHost = strHost;
        const std::string strRest = strAuthority.substr(nClose + 1);
        if (!strRest.empty()) {
            if (strRest.front() != ':')
                return false;
            strPort = strRest.substr(1);
        }
    } else {
        const std::size_t nColon = strAuthority.find(':');
        parsed.strHost = strAuthority.substr(0, nColon);
        if (nColon != std::string::npos)
            strPort = strAuthority.substr(nColon + 1);
        in_addr a{};
        if (inet_pton(AF_INET, parsed.strHost.c_str(), &a) != 1)
            return false;
    }
    // An authority that ends in ":" keeps port 80. Five digits at most means stoul sees no more
    // than 99999, so it cannot overflow before the range check.
    if (!strPort.empty()) {
        if (strPort.size() > 5 || strPort.find_first_not_of("0123456789") != std::string::npos)
            return false;
        parsed.nPort = static_cast<unsigned>(std::stoul(strPort));
        if (parsed.nPort == 0 || parsed.nPort > 65535)
            return false;
    }
    url = std::move(parsed);
    return true;
}

// Compares the binary addresses, so different spellings of one IPv6 address match. The port and
// scope play no part, and a host of the other family fails in inet_pton.
bool UrlHostIsSender(const HttpUrl& url, const sockaddr_storage& sender) {
    if (sender.ss_family == AF_INET) {
        in_addr a{};
        return inet_pton(AF_INET, url.strHost.c_str(), &a) == 1 &&
               a.s_addr == reinterpret_cast<const sockaddr_in&>(sender).sin_addr.s_addr;
    }
    if (sender.ss_family == AF_INET6) {
        in6_addr a{};
        return inet_pton(AF_INET6, url.strHost.c_str(), &a) == 1 &&
               std::memcmp(&a, &reinterpret_cast<const sockaddr_in6&>(sender).sin6_addr,
                           sizeof a) == 0;
    }
    return false;
}

// Expects the whole response as read up to the close of the connection; body is set only when the
// result is true.
bool HttpResponseBody(const std::string& strResponse, std::size_t nMaxBytes, std::string& body) {
    if (!IStartsWith(strResponse, 0, "http/1."))
        return false;
    const std::size_t nStatus = strResponse.find(' ');
    if (nStatus == std::string::npos || strResponse.compare(nStatus + 1, 3, "200") != 0)
        return false;
    std::size_t nEnd = strResponse.find("\r\n\r\n");
    // When nothing was found this sum is meaningless, but then the branch below sets it again or
    // returns. That branch accepts headers that end in bare line feeds.
    std::size_t nBodyAt = nEnd + 4;
    if (nEnd == std::string::npos) {
        nEnd = strResponse.find("\n\n");
        if (nEnd == std::string::npos)
            return false;
        nBodyAt = nEnd + 2;
    }
    long long nLength = -1;
    // Each header starts after a line feed, so the search begins behind the status line; stopping
    // at nEnd keeps text in the body from being taken for a header.
    for (std::size_t nLine = strResponse.find('\n'); nLine != std::string::npos && nLine < nEnd;
         nLine = strResponse.find('\n', nLine + 1)) {
        const std::size_t nAt = nLine + 1;
        if (IStartsWith(strResponse, nAt, "content-length:")) {
            const std::size_t nDigits =
                strResponse.find_first_not_of(" \t", nAt + std::strlen("content-length:"));
            const std::size_t nStop = strResponse.find_first_not_of("0123456789", nDigits);
            // Up to nine digits fit stoll with room to spare; an empty or longer number refuses
            // the response.
            if (nDigits == std::string::npos || nStop == nDigits || nStop - nDigits > 9)
                return false;
            nLength = std::stoll(strResponse.substr(nDigits, nStop - nDigits));
        } else if (IStartsWith(strResponse, nAt, "transfer-encoding:")) {
            return false; // chunked bodies are not read: descriptions come whole
        }
    }
    const std::size_t nHave = strResponse.size() - nBodyAt;
    if (nLength >= 0) {
        // Bytes past Content-Length are dropped, while fewer than promised means the body was cut
        // short.
        if (static_cast<std::size_t>(nLength) > nMaxBytes ||
            nHave < static_cast<std::size_t>(nLength))
            return false;
        body = strResponse.substr(nBodyAt, static_cast<std::size_t>(nLength));
        return true;
    }
    if (nHave > nMaxBytes)
        return false;
    body = strResponse.substr(nBodyAt);
    return true;
}

bool FetchFromSender(const std::string& strUrl, const sockaddr_storage& sender,
                     Clock::time_point deadline, std::string& body, std::string& strError) {
    // The null content type is what selects GET.
    return PostToSender(strUrl, sender, "", nullptr, deadline, body, strError);
}

bool PostToSender(const std::string& strUrl, const sockaddr_storage& sender,
                  const std::string& strPost, const char* strContentType,
                  Clock::time_point deadline, std::string& body, std::string& strError) {
    HttpUrl url;
    if (!ParseHttpUrl(strUrl, url)) {
        strError = "not an http:// URL with a numeric address";
        return false;
    }
    if (!UrlHostIsSender(url, sender)) {
        strError = "the URL's host is not the sender's address";
        return false;
    }
    // Copying the sender keeps its scope id, without which a link-local IPv6 address cannot be
    // reached; only the port is replaced.
    sockaddr_storage target = sender;
    socklen_t nTargetSize = sizeof(sockaddr_in);
    if (target.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6&>(target).sin6_port = htons(static_cast<uint16_t>(url.nPort));
        nTargetSize = sizeof(sockaddr_in6);
    } else {
        reinterpret_cast<sockaddr_in&>(target).sin_port = htons(static_cast<uint16_t>(url.nPort));
    }
    const int nFd = socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (nFd < 0) {
        strError = std::strerror(errno);
        return false;
    }
    // Takes the reason as a std::string, so the text for errno is copied before close can change
    // it. Every failure while the socket is open must go through here, or the descriptor leaks.
    const auto fail = [nFd, &strError](const std::string& strWhy) {
        close(nFd);
        strError = strWhy;
        return false;
    };
    if (connect(nFd, reinterpret_cast<const sockaddr*>(&target), nTargetSize) != 0 &&
        errno != EINPROGRESS)
        return fail(std::strerror(errno));
    if (!WaitFor(nFd, POLLOUT, deadline))
        return fail("timed out connecting");
    // A connection that was refused also becomes writable, so SO_ERROR has to tell success from
    // failure.
    int nSocketError = 0;
    socklen_t nLen = sizeof nSocketError;
    getsockopt(nFd, SOL_SOCKET, SO_ERROR, &nSocketError, &nLen);
    if (nSocketError != 0)
        return fail(std::strerror(nSocketError));
    const std::string strHostHeader =
        sender.ss_family == AF_INET6 ? "[" + url.strHost + "]" : url.strHost;
    // HTTP/1.0 with "Connection: close" asks for a body that is not chunked and ends with the
    // connection, the form the read loop and HttpResponseBody rely on.
    std::string strRequest = std::string(strContentType == nullptr ? "GET " : "POST ") +
                             url.strPath + " HTTP/1.0\r\nHost: " + strHostHeader + ":" +
                             std::to_string(url.nPort) +
                             "\r\nConnection: close\r\nUser-Agent: nasscout\r\n";
    if (strContentType != nullptr)
        strRequest += std::string("Content-Type: ") + strContentType +
                      "\r\nContent-Length: " + std::to_string(strPost.size()) + "\r\n";
    strRequest += "\r\n" + strPost;
    std::size_t nSent = 0;
    while (nSent < strRequest.size()) {
        if (!WaitFor(nFd, POLLOUT, deadline))
            return fail("timed out sending");
        // send may take only part of the request, so nSent moves on by what went out. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE that would end the
        // process.
        const ssize_t n =
            send(nFd, strRequest.data() + nSent, strRequest.size() - nSent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return fail(std::strerror(errno));
        if (n > 0)
            nSent += static_cast<std::size_t>(n);
    }
    // Headers plus the largest body allowed; anything longer is refused.
    const std::size_t nMaxResponse = kMaxDocumentBytes + 8192;
    std::string strResponse;
    char buffer[4096];
    for (;;) {
        if (!WaitFor(nFd, POLLIN, deadline))
            return fail("timed out reading");
        const ssize_t n = recv(nFd, buffer, sizeof buffer, 0);
        // Zero means the peer has closed, the one way this loop ends well; a peer that keeps the
        // connection open runs into the deadline even if its body is complete.
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return fail(std::strerror(errno));
        }
        strResponse.append(buffer, static_cast<std::size_t>(n));
        if (strResponse.size() > nMaxResponse)
            return fail("the document is too long");
    }
    close(nFd);
    if (!HttpResponseBody(strResponse, kMaxDocumentBytes, body)) {
        strError = "no complete HTTP 200 answer of at most " + std::to_string(kMaxDocumentBytes) +
                   " bytes";
        return false;
    }
    return true;
}

} // namespace AllStorage
