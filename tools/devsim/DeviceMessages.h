// DeviceMessages.h - the datagrams a simulated device sends, and the tests on what it receives.
//
// Threads: plain functions over values; safe from any thread.
#pragma once

#include "DeviceProfile.h"

#include <cstddef>
#include <string>
#include <vector>

namespace devsim {

// A 148-byte probe with op 11. Anything else on UDP 68 is not answered.
bool IsProbe(const char* data, std::size_t length);

// The 148-byte answer to a probe: op 12, the device's kind byte, the probe's xid, and
// "id=...&host=...&vendor=...&product=..." in the 128-byte text field, NUL-padded (a longer
// text is cut at 128 bytes and then has no NUL, as a careless device would send it).
std::string ProbeAnswer(const DeviceProfile& device, const char* probe, std::size_t length);

// An M-SEARCH with an ST header. On true, target holds the ST value (surrounding blanks
// removed) and mx its MX value in seconds (3 when absent or unreadable, at most 120).
bool ReadSearch(const char* data, std::size_t length, std::string& target, int& mx);

// An M-SEARCH for our device type (or ssdp:all), as the finder sends it; mx as ReadSearch.
bool IsSearch(const char* data, std::size_t length, int& mx);

// The search targets a root device of our type answers for target, one answer each, in the
// order sent (UPnP Device Architecture 1.1): ssdp:all gives upnp:rootdevice, uuid:<id> and the
// device type; each of those three gives itself; anything else gives none.
std::vector<std::string> AnsweredTargets(const DeviceProfile& device, const std::string& target);

// "HTTP/1.1 200 OK" answer with LOCATION, SERVER: ZEPH/<os>, UPnP/1.0, <vendor>/<host>/
// <product>/<firmware>, ST and USN: uuid:<id>::<ST> (for ST uuid:<id>, USN uuid:<id> alone).
std::string SearchAnswer(const DeviceProfile& device);
std::string SearchAnswer(const DeviceProfile& device, const std::string& target);

// How header lines are written: upper-case names with CR LF (what the finder itself expects),
// names in mixed or lower case, LF-only line ends, or SERVER folded onto a second line. Other
// SSDP stacks send all of these.
enum class HeaderStyle { Upper, Mixed, Lower, Lf, Folded };

// "upper", "mixed", "lower", "lf", "folded"; throws ProfileError on any other word.
HeaderStyle ParseHeaderStyle(const std::string& text);

// message (CR LF line ends, upper-case names) rewritten in style; the start line stays.
std::string ApplyHeaderStyle(const std::string& message, HeaderStyle style);

// The device description served at the device's LOCATION: a minimal UPnP root device
// description of our device type, identity in its elements (XML-escaped).
std::string DeviceDescription(const DeviceProfile& device);

// Where the description is served: true when the device's LOCATION is an http:// URL on its
// own address; port (80 when the URL has none) and path (/ when it has none) are then set.
bool DescriptionAddress(const DeviceProfile& device, unsigned short& port, std::string& path);

// The answer to one HTTP request for the description at path: 200 with the description for a
// GET (headers only for a HEAD) of path, 404 for another path, 405 for another method, 400
// when request holds no request line.
std::string DescriptionResponse(const DeviceProfile& device, const std::string& path,
                                const std::string& request);

// NOTIFY for upnp:rootdevice with NTS ssdp:alive (alive) or ssdp:byebye. The bye has no
// LOCATION, as in SSDP, but keeps SERVER, which carries the ZEPH marker the finder needs.
std::string Notify(const DeviceProfile& device, bool alive);

// Lower-case hex of the bytes, for the capture files.
std::string Hex(const char* data, std::size_t length);

} // namespace devsim
