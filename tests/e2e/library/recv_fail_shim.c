/*
 * recv_fail_shim.c - an LD_PRELOAD shim that makes every receive on chosen UDP ports fail, for
 * the fault tests of the discovery library. Nothing else is touched.
 *
 *   NASSCOUT_FAIL_PORTS  comma-separated local ports whose sockets fail every recvmsg/recvfrom
 *   NASSCOUT_FAIL_ERRNO  the errno they fail with (a number)
 *   NASSCOUT_FAIL_COUNT  a file; its first 8 bytes count the failed calls (shared, atomic), so
 *                        the count survives a process that ends with _exit
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kMaxPorts = 16 };
static int g_ports[kMaxPorts];
static int g_portCount = 0;
static int g_errno = EIO;
static _Atomic uint64_t* g_count = NULL;

__attribute__((constructor)) static void shim_init(void) {
    const char* ports = getenv("NASSCOUT_FAIL_PORTS");
    for (const char* p = ports; p != NULL && *p != '\0' && g_portCount < kMaxPorts;) {
        char* end = NULL;
        const long port = strtol(p, &end, 10);
        if (end == p)
            break;
        g_ports[g_portCount++] = (int)port;
        p = *end == ',' ? end + 1 : end;
    }
    const char* error = getenv("NASSCOUT_FAIL_ERRNO");
    if (error != NULL)
        g_errno = atoi(error);
    const char* count = getenv("NASSCOUT_FAIL_COUNT");
    if (count != NULL) {
        const int fd = open(count, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0 && ftruncate(fd, 8) == 0) {
            void* shared = mmap(NULL, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (shared != MAP_FAILED)
                g_count = (_Atomic uint64_t*)shared;
        }
        if (fd >= 0)
            close(fd);
    }
}

/* True when fd is a socket bound to one of the failing ports. */
static int failing(int fd) {
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    socklen_t length = sizeof local;
    if (g_portCount == 0 || getsockname(fd, (struct sockaddr*)&local, &length) != 0 ||
        local.sin_family != AF_INET)
        return 0;
    for (int i = 0; i < g_portCount; ++i)
        if (ntohs(local.sin_port) == g_ports[i])
            return 1;
    return 0;
}

static ssize_t fail(void) {
    if (g_count != NULL)
        atomic_fetch_add(g_count, 1);
    errno = g_errno;
    return -1;
}

ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
    static ssize_t (*real)(int, struct msghdr*, int) = NULL;
    if (real == NULL)
        real = (ssize_t(*)(int, struct msghdr*, int))dlsym(RTLD_NEXT, "recvmsg");
    if (failing(fd))
        return fail();
    return real(fd, message, flags);
}

ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, struct sockaddr* from,
                 socklen_t* fromLength) {
    static ssize_t (*real)(int, void*, size_t, int, struct sockaddr*, socklen_t*) = NULL;
    if (real == NULL)
        real = (ssize_t(*)(int, void*, size_t, int, struct sockaddr*, socklen_t*))dlsym(RTLD_NEXT,
                                                                                        "recvfrom");
    if (failing(fd))
        return fail();
    return real(fd, buffer, length, flags, from, fromLength);
}
