// Description URLs: only numeric hosts, so that the sender test means something; response
// bodies: whole, bounded, status 200.
#include "HttpFetch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using AllStorage::HttpUrl;
using AllStorage::ParseHttpUrl;

TEST(HttpFetch, ParsesNumericUrls) {
    struct Case {
        const char* strUrl;
        bool bOk;
        const char* strHost;
        unsigned nPort;
        const char* strPath;
    };
    // Accepted hosts lose their brackets and any zone, written "%eth0" or "%25eth0"; a missing
    // port becomes 80 and a missing path "/". Refused are names, user info, https, ports outside 1
    // to 65535 or with stray letters, a space in the path, and brackets left open or followed by
    // anything but a port or path.
    for (const Case& c : {
             Case{"http://10.0.0.2:8200/d.xml", true, "10.0.0.2", 8200, "/d.xml"},
             Case{"http://10.0.0.2", true, "10.0.0.2", 80, "/"},
             Case{"http://[fe80::2]:80/d", true, "fe80::2", 80, "/d"},
             Case{"http://[fe80::2%25eth0]/d", true, "fe80::2", 80, "/d"},
             Case{"http://[fe80::2%eth0]:1/", true, "fe80::2", 1, "/"},
             Case{"http://nas.local/d.xml", false, "", 0, ""},
             Case{"http://user@10.0.0.2/", false, "", 0, ""},
             Case{"https://10.0.0.2/", false, "", 0, ""},
             Case{"http://10.0.0.2:0/", false, "", 0, ""},
             Case{"http://10.0.0.2:65536/", false, "", 0, ""},
             Case{"http://10.0.0.2:8a/", false, "", 0, ""},
             Case{"http://10.0.0.2/a b", false, "", 0, ""},
             Case{"http://[fe80::2/", false, "", 0, ""},
             Case{"http://[fe80::2]x/", false, "", 0, ""},
         }) {
        HttpUrl url;
        // Stops at the first mismatch, since the fields below mean something only after a
        // successful parse.
        ASSERT_EQ(ParseHttpUrl(c.strUrl, url), c.bOk) << c.strUrl;
        if (!c.bOk)
            continue;
        EXPECT_EQ(url.strHost, c.strHost);
        EXPECT_EQ(url.nPort, c.nPort);
        EXPECT_EQ(url.strPath, c.strPath);
    }
}

TEST(HttpFetch, HostMustBeTheSender) {
    // Large enough for either address family. The port stays 0 while the URL's is 80, so the match
    // below rests on the address alone.
    sockaddr_storage sender{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(sender);
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "10.0.0.2", &v4.sin_addr);
    HttpUrl url;
    ASSERT_TRUE(ParseHttpUrl("http://10.0.0.2/", url));
    EXPECT_TRUE(AllStorage::UrlHostIsSender(url, sender));
    ASSERT_TRUE(ParseHttpUrl("http://10.0.0.3/", url));
    EXPECT_FALSE(AllStorage::UrlHostIsSender(url, sender));
    ASSERT_TRUE(ParseHttpUrl("http://[::ffff:10.0.0.2]/", url));
    EXPECT_FALSE(AllStorage::UrlHostIsSender(url, sender)); // another family is another host

    sockaddr_storage sender6{};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(sender6);
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fe80::2", &v6.sin6_addr);
    // Another spelling of fe80::2, which a plain comparison of the two texts would miss.
    ASSERT_TRUE(ParseHttpUrl("http://[fe80:0::2]/", url));
    EXPECT_TRUE(AllStorage::UrlHostIsSender(url, sender6));
    std::string strError, strBody;
    EXPECT_FALSE(AllStorage::FetchFromSender("http://10.0.0.9/", sender,
                                             std::chrono::steady_clock::now(), strBody, strError));
    // The message is checked too, because false alone would also fit a failed connection.
    EXPECT_EQ(strError, "the URL's host is not the sender's address");
}

TEST(HttpFetch, ResponseBody) {
    struct Case {
        std::string strResponse;
        bool bOk;
        const char* strBody;
    };
    // With the limit of 10 passed below, "to the end" just fits at ten bytes and the 11-byte body
    // is refused although it is complete. Content-Length cuts "abcdef" to "abc", but 9 announced
    // with 5 present fails. Without a length the body runs to the end of the input. Chunked bodies
    // are refused, not decoded.
    for (const Case& c : {
             Case{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", true, "abc"},
             Case{"HTTP/1.0 200 OK\r\ncontent-length:  2\r\n\r\nab", true, "ab"},
             Case{"HTTP/1.0 200 OK\r\nServer: x\r\n\r\nto the end", true, "to the end"},
             Case{"HTTP/1.0 200 OK\n\nbare lf", true, "bare lf"},
             Case{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", false, ""},
             Case{"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n01234567890", false, ""}, // > max
             Case{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                  false, ""},
             Case{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, ""},
             Case{"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", false, ""},
             Case{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", false, ""}, // headers cut
             Case{"ICY 200 OK\r\n\r\n", false, ""},
         }) {
        // Set beforehand so that the last check can show a refused response leaves the caller's
        // string as it was.
        std::string strBody = "untouched";
        ASSERT_EQ(AllStorage::HttpResponseBody(c.strResponse, 10, strBody), c.bOk) << c.strResponse;
        EXPECT_EQ(strBody, c.bOk ? c.strBody : "untouched");
    }
}

} // namespace
