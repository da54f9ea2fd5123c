// DnsSdTxt.h - a DNS-SD TXT record in its wire form (length-prefixed strings, as DNS carries
// it and as Avahi serialises it), read into key=value pairs.
//
// Keys are compared without regard to case; a string without "=" is a key with no value;
// an empty string or one that begins with "=" is passed over; the first of two equal keys
// counts. Keys and values are cut to kMaxText bytes; at most kMaxTxtPairs are kept.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace AllStorage {

inline constexpr std::size_t kMaxTxtPairs = 64;

using TxtPairs = std::vector<std::pair<std::string, std::string>>;

// False when a string's length runs past the end; pairs is set only when true.
bool ParseTxtRecord(const unsigned char* pData, std::size_t nSize, TxtPairs& pairs);

// The value of the key ("" when there is none).
std::string TxtValue(const TxtPairs& pairs, const std::string& strKey);

} // namespace AllStorage
