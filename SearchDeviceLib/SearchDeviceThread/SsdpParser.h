// SsdpParser.h - the SSDP-style answer and announcement grammar of the multicast and
// per-interface workers, as a pure function over (pointer, length): no socket, no log, no
// allocation. The workers, their tests and the fuzzer all call it.
//
// Threads: reentrant; callers own all buffers.
#pragma once

#include "CommonStruct.h"

#include <cstddef>

namespace DiscoveryParser {

// What a datagram on an SSDP-style worker turned out to be.
enum class SsdpResult {
    NotDevice, // no ZEPH marker: not a device of ours (a search request, another system's text)
    Malformed, // the marker, but the grammar failed: dropped
    Record,    // an answer or a root-device announcement; the record is filled
};

// The SSDP-style grammar: a ZEPH answer ("HTTP...") or root-device announcement ("NOTIFY...").
// The text ends at its first zero byte or after length bytes, whichever comes first; nothing
// beyond it is read. sender (a NUL-terminated dotted address) gives ip when the message has no
// "LOCATION:" header. true when a record was built (kind in record.type, lifetime 60, reserved
// bytes zero); false when the message is dropped, record then untouched.
bool ParseSsdpMessage(const char* data, std::size_t length, const char* sender, deviceinfo& record);
// The same grammar, telling why a message was dropped.
SsdpResult ClassifySsdpMessage(const char* data, std::size_t length, const char* sender,
                               deviceinfo& record);

// The same grammar with the header lines read as HTTP reads them; what the workers use. The
// first line decides the kind ("HTTP/1.x 200" an answer, "NOTIFY * HTTP/1.x" an announcement,
// anything else is malformed); header names are matched without regard to case, values without
// their surrounding blanks, obsolete line folding joined with one blank, LF-only line ends taken
// beside CR LF. The ZEPH grammar applies to the SERVER value, the slot cuts are those above.
// ip is the LOCATION URL's host when that is a dotted IPv4 address, otherwise the sender (which
// must itself be one); nothing else ever reaches it. An ssdp:byebye root-device announcement
// without SERVER and without the marker (the standard byebye) is a bye record with id and ip
// only. Reads nothing beyond the text; allocates nothing. With locationPort, a record also
// gives the port of its LOCATION URL there, as LocationPort reads it (0 when none), from the
// same reading of the header.
SsdpResult ClassifySsdpHttpMessage(const char* data, std::size_t length, const char* sender,
                                   deviceinfo& record, int* locationPort = nullptr);
bool ParseSsdpHttpMessage(const char* data, std::size_t length, const char* sender,
                          deviceinfo& record);

// True when text[0, length) is an IPv4 address in canonical dotted form: four decimal parts of
// 0 to 255, no leading zeros, nothing else.
bool IsDottedIPv4(const char* text, std::size_t length);

// The port of the message's "LOCATION:" URL ("LOCATION: http://10.0.0.5:5000/desc.xml" gives
// 5000), read with the same bounds; 0 when there is no LOCATION, no port or no valid one.
int LocationPort(const char* data, std::size_t length);

// The bounded form of the workers' str_ltrim: the offset of the first byte of text[from, length)
// that is neither a blank nor a tab; length when there is none.
std::size_t SkipBlanksAndTabs(const char* text, std::size_t length, std::size_t from);

} // namespace DiscoveryParser
