// SsdpReply.h - a tolerant reader of standard SSDP messages: search answers
// ("HTTP/1.1 200 OK") and announcements ("NOTIFY * HTTP/1.1").
//
// Header names in any case, CRLF or bare LF line ends, blanks around the colon and the value;
// lines without a colon are passed over; the headers end at the first empty line or at the end
// of the datagram. Searches (M-SEARCH) and anything else are rejected.
//
// Threads: a plain function over its arguments; safe from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace AllStorage {

struct SsdpReply {
    bool bNotify = false;    // an announcement, not an answer
    bool bByebye = false;    // NTS: ssdp:byebye
    std::string strLocation; // the device description's URL
    std::string strUsn;
    std::string strTarget; // ST of an answer, NT of an announcement
    std::string strServer;
};

// True when [pData, pData + nSize) is an answer or announcement; reply is set only then.
bool ParseSsdpReply(const char* pData, std::size_t nSize, SsdpReply& reply);

// The "uuid:..." part of a USN ("uuid:x::urn:..." gives "uuid:x"); the whole USN otherwise.
std::string UsnDevice(const std::string& strUsn);

} // namespace AllStorage
