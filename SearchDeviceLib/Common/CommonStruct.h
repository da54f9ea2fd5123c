// CommonStruct.h - the two fixed-size records shared by every layer, with their layout pinned.
//
// The records themselves are declared in the public header, so that a host program sees the
// same bytes the library builds; this header fixes their sizes and offsets at compile time.
#pragma once

#include "SearchDeviceOpt.h"

#include <cstddef>
#include <type_traits>

// Turns any drift in the two shared records into a build error and adds nothing at run time. For
// each record the checks go from the kind of type, to the total size, to where the members sit, so
// a reordered or resized member stops the compile.
static_assert(std::is_standard_layout<deviceinfo>::value, "deviceinfo must stay plain bytes");
// HandleDeviceMessage fills its private copy from a void pointer with memcpy; a member such as
// std::string would make that undefined.
static_assert(std::is_trivially_copyable<deviceinfo>::value, "deviceinfo is copied with memcpy");
static_assert(sizeof(deviceinfo) == 240, "deviceinfo is 240 bytes");
static_assert(offsetof(deviceinfo, id) == 0, "deviceinfo.id at 0");
// The seven text slots start 32 bytes apart, so they end at 7 * 32 = 224, where type begins.
static_assert(offsetof(deviceinfo, ip) == 32, "deviceinfo.ip at 32");
static_assert(offsetof(deviceinfo, host) == 64, "deviceinfo.host at 64");
static_assert(offsetof(deviceinfo, product) == 96, "deviceinfo.product at 96");
static_assert(offsetof(deviceinfo, firmware) == 128, "deviceinfo.firmware at 128");
static_assert(offsetof(deviceinfo, os_version) == 160, "deviceinfo.os_version at 160");
static_assert(offsetof(deviceinfo, factory) == 192, "deviceinfo.factory at 192");
static_assert(offsetof(deviceinfo, type) == 224 && sizeof(deviceinfo::type) == 4,
              "deviceinfo.type is 4 bytes at 224");
// These four bytes carry the offset from 228 to 232, a multiple of 8, so lifetime needs no hidden
// padding before it.
static_assert(offsetof(deviceinfo, reserved) == 228 && sizeof(deviceinfo::reserved) == 4,
              "deviceinfo reserved bytes at 228");
static_assert(offsetof(deviceinfo, lifetime) == 232 && sizeof(deviceinfo::lifetime) == 8,
              "deviceinfo.lifetime is 8 bytes at 232");

static_assert(std::is_standard_layout<dhcppacket>::value, "dhcppacket must stay plain bytes");
// SendMessageToDevice also clears a whole probe with memset, which needs a plain type like this.
static_assert(std::is_trivially_copyable<dhcppacket>::value, "dhcppacket is copied with memcpy");
static_assert(sizeof(dhcppacket) == 148, "dhcppacket is 148 bytes");
static_assert(offsetof(dhcppacket, op) == 0, "dhcppacket.op at 0");
static_assert(offsetof(dhcppacket, type) == 1, "dhcppacket.type at 1");
static_assert(offsetof(dhcppacket, hlen) == 2, "dhcppacket.hlen at 2");
static_assert(offsetof(dhcppacket, hops) == 3, "dhcppacket.hops at 3");
static_assert(offsetof(dhcppacket, xid) == 4 && sizeof(dhcppacket::xid) == 4, "xid at 4");
static_assert(offsetof(dhcppacket, ciaddr) == 8 && sizeof(dhcppacket::ciaddr) == 4, "ciaddr at 8");
static_assert(offsetof(dhcppacket, yiaddr) == 12 && sizeof(dhcppacket::yiaddr) == 4,
              "yiaddr at 12");
static_assert(offsetof(dhcppacket, siaddr) == 16 && sizeof(dhcppacket::siaddr) == 4,
              "siaddr at 16");
// 20 + 128 = 148, the full record size, so no padding follows options.
static_assert(offsetof(dhcppacket, options) == 20 && sizeof(dhcppacket::options) == 128,
              "options: 128 bytes at 20");
