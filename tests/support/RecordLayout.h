/* RecordLayout.h - the sizes and offsets of the shared records as a C host sees them; a
 * translation unit that includes this header fails to compile when they differ. Included by
 * relative path where a program is built against the installed header alone. */
#ifndef NASSCOUT_TEST_RECORD_LAYOUT_H
#define NASSCOUT_TEST_RECORD_LAYOUT_H

#include "SearchDeviceOpt.h"

#include <stddef.h>

_Static_assert(sizeof(deviceinfo) == 240, "deviceinfo is 240 bytes in C");
_Static_assert(offsetof(deviceinfo, id) == 0, "id at 0");
_Static_assert(offsetof(deviceinfo, ip) == 32, "ip at 32");
_Static_assert(offsetof(deviceinfo, host) == 64, "host at 64");
_Static_assert(offsetof(deviceinfo, product) == 96, "product at 96");
_Static_assert(offsetof(deviceinfo, firmware) == 128, "firmware at 128");
_Static_assert(offsetof(deviceinfo, os_version) == 160, "os_version at 160");
_Static_assert(offsetof(deviceinfo, factory) == 192, "factory at 192");
_Static_assert(offsetof(deviceinfo, type) == 224, "type at 224");
_Static_assert(offsetof(deviceinfo, reserved) == 228, "reserved at 228");
_Static_assert(offsetof(deviceinfo, lifetime) == 232, "lifetime at 232");
_Static_assert(sizeof(((deviceinfo*)0)->lifetime) == 8, "lifetime is 8 bytes");

_Static_assert(sizeof(dhcppacket) == 148, "dhcppacket is 148 bytes in C");
_Static_assert(offsetof(dhcppacket, op) == 0, "op at 0");
_Static_assert(offsetof(dhcppacket, type) == 1, "type at 1");
_Static_assert(offsetof(dhcppacket, hlen) == 2, "hlen at 2");
_Static_assert(offsetof(dhcppacket, hops) == 3, "hops at 3");
_Static_assert(offsetof(dhcppacket, xid) == 4, "xid at 4");
_Static_assert(offsetof(dhcppacket, ciaddr) == 8, "ciaddr at 8");
_Static_assert(offsetof(dhcppacket, yiaddr) == 12, "yiaddr at 12");
_Static_assert(offsetof(dhcppacket, siaddr) == 16, "siaddr at 16");
_Static_assert(offsetof(dhcppacket, options) == 20, "options at 20");

#endif
