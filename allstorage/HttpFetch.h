// HttpFetch.h - fetches a small document (a UPnP description) by HTTP GET from the box that
// announced it, bounded in size and time.
//
// Only from the sender's own address: the URL's host must be the numeric address the
// announcement came from (a name or another address is refused, so an answer cannot make the
// finder connect anywhere else), and the connection goes to that sender, with its interface
// for a link-local IPv6 address.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace AllStorage {

// Largest document fetched; a longer one is refused.
inline constexpr std::size_t kMaxDocumentBytes = 64 * 1024;
// Longest time one fetch may take.
inline constexpr std::chrono::milliseconds kFetchTimeout{2000};

struct HttpUrl {
    std::string strHost; // as written, without brackets or zone
    unsigned nPort = 80;
    std::string strPath; // from "/" on; "/" when none
};

// "http://HOST[:PORT][/PATH]" with a numeric IPv4 host or a bracketed IPv6 one (a zone after
// %25 or % is allowed and ignored); false for anything else (https, names, user info, blanks).
bool ParseHttpUrl(const std::string& strUrl, HttpUrl& url);

// True when the URL's host is the sender's address.
bool UrlHostIsSender(const HttpUrl& url, const sockaddr_storage& sender);

// The body of a complete HTTP/1.x response with status 200, at most nMaxBytes: up to
// Content-Length, or to the end when there is none. False for other statuses, a chunked
// body, a body that is cut short or too long.
bool HttpResponseBody(const std::string& strResponse, std::size_t nMaxBytes, std::string& body);

// GET strUrl from sender, within the deadline; false with a reason in strError.
bool FetchFromSender(const std::string& strUrl, const sockaddr_storage& sender,
                     std::chrono::steady_clock::time_point deadline, std::string& body,
                     std::string& strError);

// The same with a POST of strPost (of the content type) instead of the GET.
bool PostToSender(const std::string& strUrl, const sockaddr_storage& sender,
                  const std::string& strPost, const char* strContentType,
                  std::chrono::steady_clock::time_point deadline, std::string& body,
                  std::string& strError);

} // namespace AllStorage
