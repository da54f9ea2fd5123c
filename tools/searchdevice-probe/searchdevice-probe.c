/*
 * searchdevice-probe - starts the discovery library, sends the default probe once and prints
 * every record that reaches the result callback, one line per record, for a given number of
 * seconds; then stops the library.
 *
 * Output line (values percent-encoded: bytes outside "!".."~", "%" and "=" as %XX):
 *   port=1900 type=1 id=... ip=... host=... product=... firmware=... os_version=... factory=...
 *
 * Threads: main() runs on the host thread; on_record runs on the library's receive threads,
 * one call at a time.
 */
#define _POSIX_C_SOURCE 200809L

#include "SearchDeviceOpt.h"

#include <errno.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Set once the waiting time is over: records that arrive while the library stops are dropped. */
static atomic_bool g_stopped = false;
/* SIGINT or SIGTERM: end the wait early, still stopping the library in order. */
static volatile sig_atomic_t g_interrupted = 0;

static void on_signal(int signo) {
    (void)signo;
    g_interrupted = 1;
}

/* Writes " name=value" with the slot text percent-encoded; the slot ends at its first NUL or
 * after 32 bytes, whichever comes first. */
static void put_slot(FILE* out, const char* name, const char* slot) {
    static const char hex[] = "0123456789ABCDEF";
    fprintf(out, " %s=", name);
    for (size_t i = 0; i < 32 && slot[i] != '\0'; ++i) {
        unsigned char c = (unsigned char)slot[i];
        if (c <= ' ' || c >= 0x7F || c == '%' || c == '=') {
            fputc('%', out);
            fputc(hex[c >> 4], out);
            fputc(hex[c & 0x0F], out);
        } else {
            fputc(c, out);
        }
    }
}

static int on_record(void* info, int port) {
    if (atomic_load(&g_stopped))
        return 0;
    deviceinfo record;
    memcpy(&record, info, sizeof record);

    flockfile(stdout);
    printf("port=%d type=%d", port, (int)record.type);
    put_slot(stdout, "id", record.id);
    put_slot(stdout, "ip", record.ip);
    put_slot(stdout, "host", record.host);
    put_slot(stdout, "product", record.product);
    put_slot(stdout, "firmware", record.firmware);
    put_slot(stdout, "os_version", record.os_version);
    put_slot(stdout, "factory", record.factory);
    putchar('\n');
    fflush(stdout);
    funlockfile(stdout);
    return 0;
}

static void usage(FILE* out) {
    fprintf(out, "usage: searchdevice-probe [-t SECONDS] [-l LOGDIR] [-s] [-n] [-r SECONDS]\n"
                 "                          [-T ADDRESS]... [-i INTERFACE]...\n"
                 "  -t SECONDS    how long to print records after the probe (default 5)\n"
                 "  -l LOGDIR     switch the library's log on; the file goes to LOGDIR/\n"
                 "  -s            single interface: no per-interface searches\n"
                 "  -n            start the library but send no probe (announcements only)\n"
                 "  -r SECONDS    probe again every SECONDS (default: once)\n"
                 "  -T ADDRESS    also probe this IPv4 address by unicast (repeatable)\n"
                 "  -i INTERFACE  search only on this interface (repeatable)\n");
}

/* Waits until the deadline or a signal; the receive threads do the work meanwhile. With a
 * repeat interval, sends the default probe again every that many seconds. */
static void wait_seconds(long seconds, long repeat) {
    struct timespec now, end, next;
    clock_gettime(CLOCK_MONOTONIC, &end);
    next = end;
    end.tv_sec += seconds;
    next.tv_sec += repeat;
    while (!g_interrupted) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec))
            return;
        if (repeat > 0 && (now.tv_sec > next.tv_sec ||
                           (now.tv_sec == next.tv_sec && now.tv_nsec >= next.tv_nsec))) {
            SendMessageToDevice(NULL);
            next.tv_sec += repeat;
        }
        struct timespec step = {0, 100L * 1000 * 1000};
        nanosleep(&step, NULL);
    }
}

/* A number of seconds from an option's text, 0-86400; -1 when it is not one. */
static long parse_seconds(const char* text) {
    char* end = NULL;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 86400)
        return -1;
    return value;
}

enum { kMaxListed = 1024 };

int main(int argc, char** argv) {
    long seconds = 5;
    long repeat = 0;
    const char* logDir = NULL;
    bool multiIP = true;
    bool probe = true;
    const char* targets[kMaxListed];
    int targetCount = 0;
    const char* interfaces[kMaxListed];
    int interfaceCount = 0;

    int opt;
    while ((opt = getopt(argc, argv, "t:l:snr:T:i:h")) != -1) {
        switch (opt) {
        case 't':
            seconds = parse_seconds(optarg);
            if (seconds < 0) {
                fprintf(stderr, "searchdevice-probe: -t wants a number of seconds (0-86400)\n");
                return 2;
            }
            break;
        case 'r':
            repeat = parse_seconds(optarg);
            if (repeat <= 0) {
                fprintf(stderr, "searchdevice-probe: -r wants a number of seconds (1-86400)\n");
                return 2;
            }
            break;
        case 'T':
        case 'i': {
            const char** list = opt == 'T' ? targets : interfaces;
            int* count = opt == 'T' ? &targetCount : &interfaceCount;
            if (*count >= kMaxListed) {
                fprintf(stderr, "searchdevice-probe: at most %d of -%c\n", kMaxListed, opt);
                return 2;
            }
            list[(*count)++] = optarg;
            break;
        }
        case 'l':
            logDir = optarg;
            break;
        case 's':
            multiIP = false;
            break;
        case 'n':
            probe = false;
            break;
        case 'h':
            usage(stdout);
            return 0;
        default:
            usage(stderr);
            return 2;
        }
    }
    if (optind != argc) {
        usage(stderr);
        return 2;
    }

    /* The log joins the directory and the file name without a separator: add the "/". */
    char logPath[4096];
    if (logDir != NULL) {
        size_t n = strlen(logDir);
        const char* sep = (n > 0 && logDir[n - 1] == '/') ? "" : "/";
        if (n + 2 > sizeof logPath) {
            fprintf(stderr, "searchdevice-probe: log directory name too long\n");
            return 2;
        }
        snprintf(logPath, sizeof logPath, "%s%s", logDir, sep);
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);

    if (interfaceCount > 0 && search_dll_set_interfaces(interfaces, interfaceCount) != 0) {
        fprintf(stderr, "searchdevice-probe: an interface name is empty or too long\n");
        return 2;
    }
    if (targetCount > 0 && search_dll_set_targets(targets, targetCount) < 0) {
        fprintf(stderr, "searchdevice-probe: -T wants dotted IPv4 host addresses\n");
        return 2;
    }

    search_dll_init(on_record, logDir != NULL, logDir != NULL ? logPath : NULL, multiIP);
    if (probe)
        SendMessageToDevice(NULL);
    wait_seconds(seconds, probe ? repeat : 0);
    atomic_store(&g_stopped, true);
    search_dll_exit();

    /* search_dll_exit has waited for the receive threads: no record comes any more. The
     * process still ends without the static destructors, as a host that cannot be sure of its
     * library's version would; the buffer is flushed by hand, as exit() would have. */
    flockfile(stdout);
    fflush(stdout);
    _exit(0);
}
