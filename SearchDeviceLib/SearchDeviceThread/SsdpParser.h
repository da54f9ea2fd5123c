// SsdpParser.h - the SSDP-style answer and announcement grammar of the multicast and
// per-interface workers, as a pure function over (pointer, length): no socket, no log, no
// allocation. The workers, their tests and the fuzzer all call it.
//
// Threads: reentrant; callers own all buffers.
#pragma once

#include "CommonStruct.h"

#include <cstddef>

namespace DiscoveryParser {

// The SSDP-style grammar: a ZEPH answer ("HTTP...") or root-device announcement ("NOTIFY...").
// The text ends at its first zero byte or after length bytes. true when a record was built
// (kind in record.type); false when the message is dropped, record then untouched.
bool ParseSsdpMessage(const char* data, std::size_t length, const char* sender,
                      deviceinfo& record);

} // namespace DiscoveryParser
