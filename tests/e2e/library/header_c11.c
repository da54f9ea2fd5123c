/*
 * header_c11.c - the public header as a C11 program sees it: built with -std=c11 -Wall -Werror
 * (and -Wextra -Wpedantic), it checks the record layouts a host program relies on and that
 * the entry points answer 0 before the library is started. Opens no socket: before
 * search_dll_init there is no worker, so nothing is sent.
 */
#include "SearchDeviceOpt.h"
/* By path from this file: the program is also built against the installed header alone, with
 * nothing from the source tree on the include path. */
#include "../../support/RecordLayout.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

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
