// BroadcastParser.h - the broadcast answer grammar of the discovery workers, as pure functions
// over (pointer, length): no socket, no log, no allocation. The broadcast worker, its tests and
// the fuzzer all call these.
//
// Threads: every function is reentrant; callers own all buffers.
#pragma once

#include "CommonStruct.h"

#include <cstddef>

namespace DiscoveryParser {

// What a datagram on the broadcast port turned out to be.
enum class BroadcastResult {
    WrongLength, // not exactly one dhcppacket: dropped without a line
    NotDevice,   // 148 bytes, but op is not an answer
    Record,      // an answer; the record is filled
};

// Copies the value of the first occurrence of key[0, keyLength) in text (a plain substring
// search, so "id=" also matches inside "uid=") into dest. The text ends at its first zero byte
// or after textLength bytes, whichever comes first. A value closed by "&" writes exactly its
// first min(length, maxCount) characters and nothing after them, so dest must start zeroed for
// the result to be terminated; a value that runs to the end of the text writes at most
// maxCount characters and then zeros up to maxCount. dest[maxCount] is never written.
// 1 when the key was found, 0 otherwise (dest untouched).
int FindStringValue(const char* text, std::size_t textLength, char* dest, int maxCount,
                    const char* key, int keyLength);

// Fills type, id, host, factory and product of record from an answer's type byte and its
// options field; the options text ends at its first zero byte or at the end of the field.
// The text slots must start zeroed (a value closed by "&" writes no terminator). The other
// fields of record are left as they are.
void FillBroadcastRecord(const dhcppacket& packet, deviceinfo& record);

// The whole broadcast answer: length and op tests, then a fresh record (all bytes zero,
// lifetime 60) with ip from sender (a NUL-terminated text, cut to 31 characters).
// record is written only for BroadcastResult::Record.
BroadcastResult ParseBroadcastAnswer(const char* data, std::size_t length, const char* sender,
                                     deviceinfo& record);

} // namespace DiscoveryParser
