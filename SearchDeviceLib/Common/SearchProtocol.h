// SearchProtocol.h - every constant of the two discovery protocols, in one place.
//
// Ports, addresses, the request text, record sizes and the vendor whitelist are fixed by the
// devices we talk to; nothing here is configurable.
#pragma once

#include <cstddef>

// The SSDP search target, written once: the request below and whoever answers it (devsim)
// take it from here. A literal, so that the request can be joined from it at compile time.
#define SEARCHPROTOCOL_SEARCH_TARGET "urn:schemas-upnp-org:device:HomeNasDevice:1"

namespace SearchProtocol {

// --- Broadcast exchange: a 148-byte probe from local port 67 to 255.255.255.255:68. ---
constexpr unsigned short kBroadcastLocalPort = 67;
constexpr unsigned short kBroadcastDevicePort = 68;
constexpr const char* kBroadcastAddress = "255.255.255.255";
constexpr std::size_t kDhcpPacketSize = 148;
constexpr std::size_t kDhcpOptionsSize = 128;
constexpr unsigned char kOpProbe = 11;
constexpr unsigned char kOpAnswer = 12;
constexpr unsigned char kProbeType = 1;
constexpr const char* kKeyId = "id=";
constexpr const char* kKeyHost = "host=";
constexpr const char* kKeyVendor = "vendor=";
constexpr const char* kKeyProduct = "product=";

// --- SSDP-style exchange on 239.143.255.250:1900. ---
constexpr const char* kMulticastGroup = "239.143.255.250";
constexpr unsigned short kMulticastPort = 1900;
constexpr const char kSearchTarget[] = SEARCHPROTOCOL_SEARCH_TARGET;
constexpr std::size_t kSearchTargetLength = sizeof(kSearchTarget) - 1;
static_assert(kSearchTargetLength == 43, "the search target is 43 bytes: the request is 129");
constexpr const char* kDeviceOsMarker = "ZEPH";

// The search request: six CR LF lines, the last one empty. 129 bytes are sent, without the NUL.
constexpr char upnp_searchfmt[130] = "M-SEARCH * HTTP/1.1\r\n"
                                     "HOST: 239.143.255.250:1900\r\n"
                                     "ST: " SEARCHPROTOCOL_SEARCH_TARGET "\r\n"
                                     "MAN: \"ssdp:discover\"\r\n"
                                     "MX: 3\r\n"
                                     "\r\n";
static_assert(sizeof(upnp_searchfmt) == 130, "request text is 129 bytes and its NUL");
static_assert(
    [] {
        std::size_t n = 0;
        while (upnp_searchfmt[n] != '\0')
            ++n;
        return n;
    }() == 129,
    "the request text itself is 129 bytes, not padded with zeros");
constexpr std::size_t kSearchRequestLength = sizeof(upnp_searchfmt) - 1;

// --- Workers. ---
constexpr int kFirstCommandPort = 1530;   // port of the first per-interface worker
constexpr int kCommandPortStep = 20;      // room for each worker's own set-up retries
constexpr int kMaxPortRetries = 20;       // retries on following ports over a worker's life
constexpr std::size_t kReceiveLimit = 1024;      // bytes received per datagram
constexpr std::size_t kReceiveBufferSize = 1025; // one zero byte always follows the data

// --- Records. ---
constexpr std::size_t kDeviceInfoSize = 240;
constexpr std::size_t kSlotSize = 32;
constexpr std::size_t kSlotTextMax = 31;          // every copy into a slot is cut to this
constexpr std::size_t kProductTokenMax = 63;      // SERVER product token, before it is split
constexpr int kTypeOther = 0;
constexpr int kTypeAnswer = 1;
constexpr int kTypeAlive = 2;
constexpr int kTypeBye = 4;
constexpr long long kInitialLifetime = 60;

// --- Device registry: the five accepted vendors, upper case. ---
constexpr const char* kVendorWhitelist[] = {"QEV", "TANDO5", "BREMU", "KOLDA", "LINTERO"};

} // namespace SearchProtocol
