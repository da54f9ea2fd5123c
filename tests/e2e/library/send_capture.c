/*
 * send_capture.c - host program for the sandbox test of what the library puts on the wire:
 * a default probe asked for before search_dll_init must not go out at all, and a caller's
 * packet with op 5 must go out byte for byte as given. Single-interface mode, no log.
 *
 * usage: library_send_capture SECONDS
 */
#define _POSIX_C_SOURCE 200809L

#include "SearchDeviceOpt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int on_record(void* info, int port) {
    (void)info;
    (void)port;
    return 0;
}

int main(int argc, char** argv) {
    long seconds = argc > 1 ? strtol(argv[1], NULL, 10) : 2;

    /* No worker yet: this default probe must never reach the wire. */
    if (SendMessageToDevice(NULL) != 0)
        return 1;

    search_dll_init(on_record, false, NULL, false);

    /* Not a valid probe (op 5); the library passes it on as it is. */
    dhcppacket packet;
    memset(&packet, 0, sizeof packet);
    packet.op = 5;
    packet.type = 7;
    packet.hlen = 1;
    packet.hops = 2;
    memset(packet.xid, 0xA5, sizeof packet.xid);
    memcpy(packet.options, "marker=op5-unchanged", sizeof "marker=op5-unchanged" - 1);
    int status = 0;
    if (SendMessageToDevice(&packet) != 0) {
        status = 1;
    } else {
        struct timespec pause = {seconds, 0};
        nanosleep(&pause, NULL);
    }
    search_dll_exit();

    /* The receive threads may still be in the library after search_dll_exit; returning from
     * main would run static destructors (the hand-off's mutex among them) under them. End the
     * process without them, flushing stdout by hand. */
    fflush(stdout);
    _exit(status);
}
