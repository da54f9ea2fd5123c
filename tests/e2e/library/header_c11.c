/*
 * header_c11.c - the public header as a C11 program sees it: built with -std=c11 -Wall -Werror
 * (and -Wextra -Wpedantic), it checks the record layouts a host program relies on and that
 * the entry points answer 0 before the library is started. Opens no socket: before
 * search_dll_init there is no worker, so nothing is sent.
 */
#include "SearchDeviceOpt.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

_Static_assert(sizeof(deviceinfo) == 240, "deviceinfo is 240 bytes");
_Static_assert(offsetof(deviceinfo, id) == 0, "id at 0");
_Static_assert(offsetof(deviceinfo, ip) == 32, "ip at 32");
_Static_assert(offsetof(deviceinfo, host) == 64, "host at 64");
_Static_assert(offsetof(deviceinfo, product) == 96, "product at 96");
_Static_assert(offsetof(deviceinfo, firmware) == 128, "firmware at 128");
_Static_assert(offsetof(deviceinfo, os_version) == 160, "os_version at 160");
_Static_assert(offsetof(deviceinfo, factory) == 192, "factory at 192");
_Static_assert(offsetof(deviceinfo, type) == 224, "type at 224");
_Static_assert(offsetof(deviceinfo, lifetime) == 232, "lifetime at 232");
_Static_assert(sizeof(dhcppacket) == 148, "dhcppacket is 148 bytes");
_Static_assert(offsetof(dhcppacket, xid) == 4, "xid at 4");
_Static_assert(offsetof(dhcppacket, siaddr) == 16, "siaddr at 16");
_Static_assert(offsetof(dhcppacket, options) == 20, "options at 20");

/* The callback type takes a plain C function. */
static int on_record(void* info, int port) {
    (void)info;
    return port;
}

int main(void) {
    int failures = 0;
    SearchDeviceCallBack cb = on_record;
    if (cb(NULL, 67) != 67) {
        fprintf(stderr, "FAIL: callback type does not call through\n");
        ++failures;
    }

    if (SendMessageToDevice(NULL) != 0) {
        fprintf(stderr, "FAIL: SendMessageToDevice(NULL) before init is not 0\n");
        ++failures;
    }
    dhcppacket packet;
    memset(&packet, 0, sizeof packet);
    packet.op = 5;
    if (SendMessageToDevice(&packet) != 0) {
        fprintf(stderr, "FAIL: SendMessageToDevice(packet) before init is not 0\n");
        ++failures;
    }
    /* Stopping a library that never started stops nothing. */
    search_dll_exit();

    if (failures == 0)
        printf("ok: C11 view of the header\n");
    return failures == 0 ? 0 : 1;
}
