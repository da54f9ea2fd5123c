// MapWatch.cpp - map-watch SECONDS COMMAND [ARG...]
//
// Starts COMMAND on the X display ($DISPLAY, no window manager) and reports, on one line,
// how long after its start its first top-level window was mapped (the first frame follows at
// once: with no window manager the server maps and exposes it), and its resident memory
// SECONDS after the start (VmRSS, and the peak VmHWM), then ends it:
//   map_ms=123.4 rss_kb=40500 hwm_kb=41200
// Exit status 1 when no window was mapped within SECONDS.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long StatusKb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: map-watch SECONDS COMMAND [ARG...]\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "map-watch: no X display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror("map-watch: exec");
        _exit(127);
    }
    double mapMs = -1;
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    while (Clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (mapMs < 0)
            poll(&p, 1, static_cast<int>(left.count()) + 1);
        else
            usleep(static_cast<useconds_t>(std::min<long>(left.count(), 100) * 1000));
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7F) == XCB_MAP_NOTIFY && mapMs < 0) {
                auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (!map->override_redirect)
                    mapMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }
            std::free(e);
        }
    }
    const long rss = StatusKb(pid, "VmRSS");
    const long hwm = StatusKb(pid, "VmHWM");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    xcb_disconnect(c);
    if (mapMs < 0) {
        std::fprintf(stderr, "map-watch: no window mapped\n");
        return 1;
    }
    std::printf("map_ms=%.1f rss_kb=%ld hwm_kb=%ld\n", mapMs, rss, hwm);
    return 0;
}
