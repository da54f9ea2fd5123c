// DeviceMessages.h - the datagrams a simulated device sends, and the tests on what it receives.
//
// Threads: plain functions over values; safe from any thread.
#pragma once

#include "DeviceProfile.h"

#include <cstddef>
#include <string>

namespace devsim {

// A 148-byte probe with op 11. Anything else on UDP 68 is not answered.
bool IsProbe(const char* data, std::size_t length);

// The 148-byte answer to a probe: op 12, the device's kind byte, the probe's xid, and
// "id=...&host=...&vendor=...&product=..." in the 128-byte text field, NUL-padded (a longer
// text is cut at 128 bytes and then has no NUL, as a careless device would send it).
std::string ProbeAnswer(const DeviceProfile& device, const char* probe, std::size_t length);

// An M-SEARCH for our device type (or ssdp:all). On true, mx holds its MX value in seconds
// (3 when absent or unreadable, at most 120).
bool IsSearch(const char* data, std::size_t length, int& mx);

// "HTTP/1.1 200 OK" answer with LOCATION, SERVER: ZEPH/<os>, UPnP/1.0, <vendor>/<host>/
// <product>/<firmware>, ST and USN: uuid:<id>::<ST>.
std::string SearchAnswer(const DeviceProfile& device);

// NOTIFY for upnp:rootdevice with NTS ssdp:alive (alive) or ssdp:byebye. The bye has no
// LOCATION, as in SSDP, but keeps SERVER, which carries the ZEPH marker the finder needs.
std::string Notify(const DeviceProfile& device, bool alive);

// Lower-case hex of the bytes, for the capture files.
std::string Hex(const char* data, std::size_t length);

} // namespace devsim
