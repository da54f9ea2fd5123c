/*
 * SearchDeviceOpt.h - public interface of the NAS Scout discovery library (libSearchDevice.so).
 *
 * The library finds network storage devices with a broadcast probe (UDP 67 -> 68) and an
 * SSDP-style search on 239.143.255.250:1900, and hands every record it accepts to one
 * result callback, on the library's own receive threads, one call at a time.
 *
 * Compiles as C (C11) and as C++17; needs nothing but standard headers.
 *
 * Threads: the three functions are called from one host thread at a time. The callback runs
 * on the library's receive threads, never twice at once, and never after search_dll_exit has
 * returned.
 */
#ifndef SEARCHDEVICEOPT_H
#define SEARCHDEVICEOPT_H

#include <stdint.h>
#ifdef __cplusplus
#include <cstring>
#else
#include <stdbool.h>
#endif

#if defined(SEARCHDEVICE_BUILDING_LIBRARY)
#define SEARCHDEVICE_API __attribute__((visibility("default")))
#else
#define SEARCHDEVICE_API
#endif

/*
 * deviceinfo: one device as one discovery worker saw it in one message. 240 bytes.
 *
 *   offset  size  field
 *        0    32  id          NUL-terminated text, at most 31 characters, NUL-padded
 *       32    32  ip          dotted IPv4 text
 *       64    32  host
 *       96    32  product
 *      128    32  firmware    (SSDP-style messages only)
 *      160    32  os_version  (SSDP-style messages only)
 *      192    32  factory     vendor name
 *      224     4  type        1 answer, 2 alive, 4 bye, 0 other root-device announcement
 *      228     4  reserved    carries nothing; never read, compared or copied
 *      232     8  lifetime    seconds left; 60 when made
 */
typedef struct deviceinfo {
    char id[32];
    char ip[32];
    char host[32];
    char product[32];
    char firmware[32];
    char os_version[32];
    char factory[32];
    int32_t type;
    unsigned char reserved[4];
    int64_t lifetime;

#ifdef __cplusplus
    /* Seven empty slots, type 0, lifetime 60; the reserved bytes are left as they are. */
    deviceinfo() {
        clear();
    }

    void clear() {
        std::memset(id, 0, sizeof id);
        std::memset(ip, 0, sizeof ip);
        std::memset(host, 0, sizeof host);
        std::memset(product, 0, sizeof product);
        std::memset(firmware, 0, sizeof firmware);
        std::memset(os_version, 0, sizeof os_version);
        std::memset(factory, 0, sizeof factory);
        type = 0;
        lifetime = 60;
    }

    /* Same device state: the seven slots (strncmp over 32 bytes each) and type. */
    bool compare(deviceinfo other) const {
        return std::strncmp(id, other.id, 32) == 0 && std::strncmp(ip, other.ip, 32) == 0 &&
               std::strncmp(host, other.host, 32) == 0 &&
               std::strncmp(product, other.product, 32) == 0 &&
               std::strncmp(firmware, other.firmware, 32) == 0 &&
               std::strncmp(os_version, other.os_version, 32) == 0 &&
               std::strncmp(factory, other.factory, 32) == 0 && type == other.type;
    }

    /* Overwrite the slots (strncpy over 32 bytes each), lifetime and type; reserved untouched. */
    void alterValue(deviceinfo other) {
        std::strncpy(id, other.id, 32);
        std::strncpy(ip, other.ip, 32);
        std::strncpy(host, other.host, 32);
        std::strncpy(product, other.product, 32);
        std::strncpy(firmware, other.firmware, 32);
        std::strncpy(os_version, other.os_version, 32);
        std::strncpy(factory, other.factory, 32);
        lifetime = other.lifetime;
        type = other.type;
    }
#endif
} deviceinfo;

/*
 * dhcppacket: the broadcast probe and its answer, exactly one 148-byte datagram.
 * Shaped like the head of a BOOTP message, but the text field follows at offset 20.
 *
 *   offset  size  field
 *        0     1  op       11 probe, 12 answer
 *        1     1  type     message kind of an answer
 *        2     1  hlen
 *        3     1  hops
 *        4     4  xid      FF FF FF FF in the probe
 *        8     4  ciaddr
 *       12     4  yiaddr
 *       16     4  siaddr
 *       20   128  options  NUL-padded "key=value&key=value..." text, not always terminated
 */
typedef struct dhcppacket {
    unsigned char op;
    unsigned char type;
    unsigned char hlen;
    unsigned char hops;
    unsigned char xid[4];
    unsigned char ciaddr[4];
    unsigned char yiaddr[4];
    unsigned char siaddr[4];
    char options[128];
} dhcppacket;

/*
 * Result callback: the address of a 240-byte deviceinfo copy, valid only during the call,
 * and the local port of the worker that received the message (67, 1900, 1530 + 20k, or a
 * higher port a worker moved to). The result is ignored.
 */
typedef int (*SearchDeviceCallBack)(void* deviceInfo, int port);

/*
 * Where a record came from, for the host that wants more than the record itself
 * (search_dll_record_origin). Texts are NUL-terminated; an unknown one is "".
 */
#define SEARCHDEVICE_PROTOCOL_BROADCAST 1 /* the 148-byte probe and its answer */
#define SEARCHDEVICE_PROTOCOL_SSDP 2      /* the SSDP-style search, answer or announcement */

typedef struct searchdevice_origin {
    char sender[16];         /* source address of the datagram, dotted IPv4 */
    char local_ip[16];       /* local address it arrived on */
    char interface_name[16]; /* interface it arrived on */
    int32_t interface_index; /* kernel index of that interface; 0 when not known */
    int32_t port;            /* the worker's port, as passed to the callback */
    int32_t protocol;        /* SEARCHDEVICE_PROTOCOL_BROADCAST or SEARCHDEVICE_PROTOCOL_SSDP */
    uint16_t flags;          /* SEARCHDEVICE_ORIGIN_* bits */
    uint16_t location_port;  /* SSDP-style: the port of its LOCATION URL; 0 when none */
} searchdevice_origin;

/* The sender is on a directly attached subnet of this host (not beyond a router). */
#define SEARCHDEVICE_ORIGIN_ON_SUBNET 1

/*
 * What one discovery worker has done so far: the data behind "why was a device missed".
 * Counters only grow; the error texts are the system's own words for the errno beside them.
 */
#define SEARCHDEVICE_WORKER_BROADCAST 1 /* port 67, the broadcast probe */
#define SEARCHDEVICE_WORKER_MULTICAST 2 /* port 1900, group member: answers and announcements */
#define SEARCHDEVICE_WORKER_INTERFACE 3 /* one local address, ports 1530 + 20k: answers */

#define SEARCHDEVICE_STATE_NEW 0           /* not set up yet */
#define SEARCHDEVICE_STATE_RUNNING 1       /* bound, receive thread running */
#define SEARCHDEVICE_STATE_SETUP_FAILED 2  /* no socket: see setup_errno */
#define SEARCHDEVICE_STATE_RECEIVE_ENDED 3 /* socket open, receive thread ended on an error */
#define SEARCHDEVICE_STATE_STOPPED 4       /* stopped by search_dll_exit or by the library */

typedef struct searchdevice_worker_status {
    int32_t kind;            /* SEARCHDEVICE_WORKER_* */
    int32_t state;           /* SEARCHDEVICE_STATE_* */
    int32_t port;            /* the port it is bound to (its number in the log), or last tried */
    int32_t requested_port;  /* the port it was started with */
    char local_ip[16];       /* "" for the wildcard workers */
    char interface_name[16]; /* "" for the wildcard workers */
    int32_t setup_errno;     /* errno of the last failed set-up step; 0 none */
    char setup_error[96];
    int32_t groups_joined; /* interfaces on which the group is joined (multicast worker) */
    int32_t group_errno;   /* errno of the last failed join; 0 none */
    int32_t rcvbuf_bytes;  /* receive buffer the kernel granted; 0 not known */
    int32_t send_errno;    /* errno of the last failed send; 0 none */
    char send_error[96];
    uint64_t sends;              /* datagrams sent */
    uint64_t send_failures;      /* sends that failed */
    uint64_t received;           /* datagrams received (non-empty) */
    uint64_t receive_errors;     /* failed receives */
    uint64_t handed_on;          /* records handed to the callback */
    uint64_t dropped_not_device; /* not this protocol: wrong size, not an answer, no marker */
    uint64_t dropped_malformed;  /* this protocol, but the grammar failed */
    uint64_t dropped_duplicate;  /* the same record as the one handed on last */
    uint64_t dropped_overflow;   /* lost by the kernel: the receive buffer was full */
} searchdevice_worker_status;

/* A local address the search has no per-interface worker for, and why (search_dll_unsearched). */
typedef struct searchdevice_unsearched {
    char local_ip[16];       /* the local address */
    char interface_name[16]; /* its interface; "" when not known */
    int32_t reason_errno;    /* EMFILE: out of file descriptors; EADDRINUSE: no port left */
    char reason[96];         /* the reason in words */
} searchdevice_unsearched;

/* What search_dll_check_target says of one target text. */
#define SEARCHDEVICE_TARGET_OK 0
#define SEARCHDEVICE_TARGET_NOT_ADDRESS 1      /* not dotted IPv4 */
#define SEARCHDEVICE_TARGET_THIS_NETWORK 2     /* 0.0.0.0/8 */
#define SEARCHDEVICE_TARGET_MULTICAST 3        /* 224.0.0.0/4 */
#define SEARCHDEVICE_TARGET_RESERVED 4         /* 240.0.0.0/4, 255.255.255.255 included */
#define SEARCHDEVICE_TARGET_SUBNET_BROADCAST 5 /* the broadcast address of a local subnet */

/* The unicast targets of search_dll_set_targets: at most this many, swept at this rate. */
#define SEARCHDEVICE_MAX_TARGETS 4096
#define SEARCHDEVICE_TARGET_RATE 200 /* addresses per second, two datagrams each */

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the library: switches the log (file "<logPath>YYYY-MM-DD-SearchDeviceLog.txt"; the
 * directory text needs its trailing "/"), stores the callback and starts the workers. With
 * bMultiIP the search uses every local IPv4 interface that is up (loopback excepted) and follows
 * them from probe to probe: one extra SSDP-style worker runs per local address and sends its
 * search out of its own interface, the broadcast probe leaves once by each interface, and the
 * group is joined on each. Without it the system's routes choose one interface. Always 0. */
SEARCHDEVICE_API int search_dll_init(SearchDeviceCallBack callback, bool bLog, const char* logPath,
                                     bool bMultiIP);

/* Stops every worker and the target sweep, waits for the library's threads and writes the
 * log's exit banner. Once it has returned no callback runs and none is running, so the host
 * may free what its callback uses. Not to be called from the callback: it cannot wait for the
 * thread it runs on (the callback's own thread and the others then end on their own). */
SEARCHDEVICE_API void search_dll_exit(void);

/* Sends a probe through every worker; NULL sends the default probe
 * (0B 01 00 00 FF FF FF FF and 140 zero bytes). Always 0. */
SEARCHDEVICE_API int SendMessageToDevice(dhcppacket* pdhcp);

/* ---- Added functions, beside the three above. ---- */

/* Inside a call of the result callback, on the thread that runs it: fills *origin with where
 * the record being handed on came from and returns 1. Anywhere else: returns 0 and leaves
 * *origin untouched. */
SEARCHDEVICE_API int search_dll_record_origin(searchdevice_origin* origin);

/* Copies the status of up to max workers into out (out may be NULL when max is 0), in the
 * library's worker order, and returns how many workers there are (which may be more than
 * max). Any thread, any time; each entry is a consistent snapshot of its worker. */
SEARCHDEVICE_API int search_dll_worker_status(searchdevice_worker_status* out, int max);

/* Before search_dll_init: search only on the interfaces named (as "ip link" names them);
 * count 0 means every interface, which is the default. The per-interface workers, the
 * interfaces the broadcast probe and the group worker's search leave by, and the group's
 * memberships are then those of the named interfaces alone, also without bMultiIP. A name that
 * is not (or not yet) an interface gives nothing. Returns 0, or -1 when the library is already
 * running or a name is empty or too long. */
SEARCHDEVICE_API int search_dll_set_interfaces(const char* const* names, int count);

/* Any time: the unicast targets, dotted IPv4 addresses, that every later probe round also
 * sends to (the SSDP-style search to ADDRESS:1900, the broadcast-format probe to ADDRESS:68
 * from port 67), paced at SEARCHDEVICE_TARGET_RATE addresses per second on a library thread;
 * answers reach the callback as all others do. A round that comes while the sweep of the last
 * one is under way is swept after it. The list holds at most SEARCHDEVICE_MAX_TARGETS
 * addresses (the rest is cut off) and each address once; names and blocks are the host's to
 * expand. Replaces the previous list; count 0 clears it. Returns how many addresses the list
 * now holds, or -1 when one is not a dotted IPv4 host address (0.0.0.0/8, groups, 240.0.0.0/4
 * and the broadcast address of a local subnet are refused, as search_dll_check_target says;
 * the list is then left as it was). Answers from the targets are heard wherever they are;
 * other senders on no local subnet are refused. search_dll_exit ends the sweep. */
SEARCHDEVICE_API int search_dll_set_targets(const char* const* addresses, int count);

/* Any time, for the probe rounds that follow: with on non-zero, the spaced retry. Each round
 * then sends one SSDP-style search per interface at once (from the per-interface workers, or
 * from the group worker when there are none), and 300 to 600 ms later (a random wait) searches
 * again only where no answer has come since: out of each silent interface from the group
 * worker's port 1900, or from the silent worker itself. A LAN that answers gets one search
 * per round instead of two, so every device answers once; but where the LAN loses datagrams,
 * a device whose one answer was lost waits for the next round. With 0 (the default) the group
 * worker and every per-interface worker search at once. The broadcast probe is the same in
 * both. Returns 0. */
SEARCHDEVICE_API int search_dll_set_spaced_retry(int on);

/* Any time: SEARCHDEVICE_TARGET_OK when address (dotted IPv4) may be a unicast target, else
 * the SEARCHDEVICE_TARGET_* reason why search_dll_set_targets refuses it. */
SEARCHDEVICE_API int search_dll_check_target(const char* address);

/* Any thread, any time: the local addresses that the last probe round could not give a
 * per-interface worker (out of descriptors, no port left), up to max of them into out (NULL
 * when max is 0); returns how many there are. 0 when every address is searched. */
SEARCHDEVICE_API int search_dll_unsearched(searchdevice_unsearched* out, int max);

/* Any thread, any time: datagrams the workers refused so far because their sender is on no
 * directly attached subnet and is not a target. */
SEARCHDEVICE_API uint64_t search_dll_refused_senders(void);

#ifdef __cplusplus
}
#endif

#endif /* SEARCHDEVICEOPT_H */
